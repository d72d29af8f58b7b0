#ifndef VRZ_TEXTUREVIEW_H
#define VRZ_TEXTUREVIEW_H

#include <QGraphicsView>
#include <QPoint>

// The view of one picture: zoom as a view transform (fit, 100 %, steps about a point), a
// checkerboard behind the picture so that transparent pixels show as such, drag to pan, and the
// picture's pixel under the pointer. The picture is the scene's rectangle.
class TextureView : public QGraphicsView
{
    Q_OBJECT

public:
    explicit TextureView(QWidget *parent = nullptr);

    static constexpr double kMinZoom = 1.0 / 64;
    static constexpr double kMaxZoom = 64;
    // The step above (up) or below zoom on the ladder of zoom levels.
    static double zoomStep(double zoom, bool up);

    double zoom() const { return m_Zoom; }
    // Whether the picture follows the view's size (fit), rather than a zoom of its own.
    bool isFitted() const { return m_Fitted; }
    // The zoom at which the picture fills the view in one direction and fits in the other.
    double fitZoom() const;

    // Fit for a picture larger than the view, 100 % otherwise: how a new picture is first shown.
    void showDefault();
    void fitToView();
    // Sets the zoom keeping the picture's point under anchor (viewport coordinates) where it is.
    void setZoomAt(double zoom, const QPointF &anchor);
    // About the middle of the view.
    void setZoom(double zoom);
    void zoomIn();
    void zoomOut();
    // A picture of another size in place of the shown one (another mip level): the zoom stays, or
    // the fit, and the view stays on the same part of the picture.
    void pictureResized(const QSizeF &oldSize);

    // The picture's pixel at a viewport position, or (-1, -1) off the picture.
    QPoint pixelAt(const QPointF &viewportPos) const;
    // The pixel under the pointer, or (-1, -1) when the pointer is not over the picture.
    QPoint pointerPixel() const { return m_Pointer; }
    // Looks again at what lies under the pointer, after the picture changed beneath it.
    void refreshPointer();

signals:
    void zoomChanged(double zoom);
    // The pixel under the pointer, (-1, -1) when it is off the picture or gone.
    void pointerPixelChanged(QPoint pixel);
    void contextMenuWanted(QPoint globalPos);

protected:
    void drawBackground(QPainter *painter, const QRectF &rect) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void applyZoom(double zoom, const QPointF &anchor, bool fitted);
    void updatePointer(const QPointF &viewportPos);

    double m_Zoom = 1;
    bool m_Fitted = false;
    int m_WheelRemainder = 0;
    QPoint m_Pointer{-1, -1};
    QPixmap m_Checker;
};

#endif
