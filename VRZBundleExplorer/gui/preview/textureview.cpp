#include "textureview.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Steps a user can count on: halves and doubles, with the thirds and halves between them that
// image tools usually offer.
constexpr double kSteps[] = {1.0 / 64, 1.0 / 32, 1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 3, 1.0 / 2, 2.0 / 3,
                             1,        1.5,      2,        3,       4,       6,       8,       12,
                             16,       24,       32,       48,      64};

constexpr int kCheckerSquare = 8;

} // namespace

TextureView::TextureView(QWidget *parent)
    : QGraphicsView(parent)
{
    setDragMode(QGraphicsView::ScrollHandDrag);
    // The zoom keeps its own anchor (the pointer or the middle); Qt's would follow the last mouse move.
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setResizeAnchor(QGraphicsView::AnchorViewCenter);
    setAlignment(Qt::AlignCenter);
    setBackgroundBrush(QColor(0x5a, 0x5a, 0x5a));
    viewport()->setMouseTracking(true);
    // The zoom ladder goes up to sharp squares of 64 pixels: a full repaint is cheaper than working
    // out the exposed parts of a transformed picture.
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);

    m_Checker = QPixmap(2 * kCheckerSquare, 2 * kCheckerSquare);
    m_Checker.fill(QColor(0xcc, 0xcc, 0xcc));
    QPainter p(&m_Checker);
    const QColor dark(0x99, 0x99, 0x99);
    p.fillRect(0, 0, kCheckerSquare, kCheckerSquare, dark);
    p.fillRect(kCheckerSquare, kCheckerSquare, kCheckerSquare, kCheckerSquare, dark);
}

double TextureView::zoomStep(double zoom, bool up)
{
    constexpr double eps = 1e-6;
    if (up) {
        for (double s : kSteps) {
            if (s > zoom * (1 + eps))
                return s;
        }
        return kMaxZoom;
    }
    for (auto it = std::rbegin(kSteps); it != std::rend(kSteps); ++it) {
        if (*it < zoom * (1 - eps))
            return *it;
    }
    return kMinZoom;
}

double TextureView::fitZoom() const
{
    const QRectF picture = sceneRect();
    if (picture.isEmpty())
        return 1;
    // The room without scroll bars: a fitted picture never needs them.
    const QSize room = maximumViewportSize();
    const double z = std::min(room.width() / picture.width(), room.height() / picture.height());
    return std::clamp(z, kMinZoom, kMaxZoom);
}

void TextureView::showDefault()
{
    const QRectF picture = sceneRect();
    const QSize room = maximumViewportSize();
    if (picture.width() > room.width() || picture.height() > room.height())
        fitToView();
    else
        applyZoom(1, QPointF(viewport()->rect().center()), false);
}

void TextureView::fitToView()
{
    applyZoom(fitZoom(), QPointF(viewport()->rect().center()), true);
}

void TextureView::setZoomAt(double zoom, const QPointF &anchor)
{
    applyZoom(std::clamp(zoom, kMinZoom, kMaxZoom), anchor, false);
}

void TextureView::setZoom(double zoom)
{
    setZoomAt(zoom, QPointF(viewport()->rect().center()));
}

void TextureView::zoomIn()
{
    setZoom(zoomStep(m_Zoom, true));
}

void TextureView::zoomOut()
{
    setZoom(zoomStep(m_Zoom, false));
}

void TextureView::applyZoom(double zoom, const QPointF &anchor, bool fitted)
{
    const QPointF before = viewportTransform().inverted().map(anchor);
    // The shown zoom says whether it is a fit, so a change of either is news.
    const bool changed = !qFuzzyCompare(zoom, m_Zoom) || fitted != m_Fitted;
    m_Fitted = fitted;
    const Qt::ScrollBarPolicy policy = fitted ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    setHorizontalScrollBarPolicy(policy);
    setVerticalScrollBarPolicy(policy);
    m_Zoom = zoom;
    setTransform(QTransform::fromScale(zoom, zoom));
    // Scroll so that the picture's point that was under the anchor is under it again.
    const QPointF after = viewportTransform().map(before);
    const QPointF delta = after - anchor;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + qRound(delta.x()));
    verticalScrollBar()->setValue(verticalScrollBar()->value() + qRound(delta.y()));
    if (changed)
        emit zoomChanged(m_Zoom);
    refreshPointer();
}

void TextureView::pictureResized(const QSizeF &oldSize)
{
    const QPointF middle = viewportTransform().inverted().map(QPointF(viewport()->rect().center()));
    const QRectF picture = sceneRect();
    if (m_Fitted) {
        fitToView();
        return;
    }
    if (oldSize.width() > 0 && oldSize.height() > 0)
        centerOn(middle.x() * picture.width() / oldSize.width(), middle.y() * picture.height() / oldSize.height());
    refreshPointer();
}

QPoint TextureView::pixelAt(const QPointF &viewportPos) const
{
    // The pixel whose square holds the middle of the screen pixel under the pointer.
    const QPointF p = viewportTransform().inverted().map(viewportPos + QPointF(0.5, 0.5));
    const QRectF picture = sceneRect();
    if (!scene() || !picture.contains(p))
        return QPoint(-1, -1);
    const int x = int(std::floor(p.x() - picture.left()));
    const int y = int(std::floor(p.y() - picture.top()));
    if (x < 0 || y < 0 || x >= int(picture.width()) || y >= int(picture.height()))
        return QPoint(-1, -1);
    return QPoint(x, y);
}

void TextureView::refreshPointer()
{
    updatePointer(viewport()->mapFromGlobal(QCursor::pos()));
}

void TextureView::updatePointer(const QPointF &viewportPos)
{
    const QPoint pixel = viewport()->rect().contains(viewportPos.toPoint()) && viewport()->underMouse()
                             ? pixelAt(viewportPos)
                             : QPoint(-1, -1);
    if (pixel != m_Pointer) {
        m_Pointer = pixel;
        emit pointerPixelChanged(pixel);
    }
}

void TextureView::drawBackground(QPainter *painter, const QRectF &rect)
{
    QGraphicsView::drawBackground(painter, rect);
    if (!scene())
        return;
    // The checkerboard lies in screen pixels, fixed to the picture's corner: the same squares at
    // every zoom, moving with the picture when it is panned.
    const QRect area = painter->worldTransform().mapRect(sceneRect()).toAlignedRect();
    const QRect exposed = painter->worldTransform().mapRect(rect).toAlignedRect();
    painter->save();
    painter->resetTransform();
    painter->setBrushOrigin(area.topLeft());
    painter->fillRect(area.intersected(exposed), QBrush(m_Checker));
    painter->restore();
}

void TextureView::wheelEvent(QWheelEvent *event)
{
    m_WheelRemainder += event->angleDelta().y();
    double zoom = m_Zoom;
    while (m_WheelRemainder >= 120) {
        zoom = zoomStep(zoom, true);
        m_WheelRemainder -= 120;
    }
    while (m_WheelRemainder <= -120) {
        zoom = zoomStep(zoom, false);
        m_WheelRemainder += 120;
    }
    if (zoom != m_Zoom)
        setZoomAt(zoom, event->position());
    event->accept();
}

void TextureView::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    if (m_Fitted)
        fitToView();
}

void TextureView::mouseMoveEvent(QMouseEvent *event)
{
    QGraphicsView::mouseMoveEvent(event);
    const QPoint pixel = pixelAt(event->position());
    if (pixel != m_Pointer) {
        m_Pointer = pixel;
        emit pointerPixelChanged(pixel);
    }
}

void TextureView::leaveEvent(QEvent *event)
{
    QGraphicsView::leaveEvent(event);
    if (m_Pointer != QPoint(-1, -1)) {
        m_Pointer = QPoint(-1, -1);
        emit pointerPixelChanged(m_Pointer);
    }
}

void TextureView::contextMenuEvent(QContextMenuEvent *event)
{
    emit contextMenuWanted(event->globalPos());
    event->accept();
}
