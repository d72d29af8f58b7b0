/*
 * Shows one 3D model at a time as a picture, with a list of what it holds beside it. Input on the
 * canvas goes through callbacks to the page, which changes the shared m_Options and calls
 * frameChanged; the cached picture is then out of date, and the next paint has renderFrame make a
 * new one. showModel turns the model into geometry, starts OpenGL on its first call, uploads the
 * lists and keeps only the figures that updateFacts prints. The shading comes from the model's
 * entry in m_Picks, or from m_LastMode without one. setTextureSource only marks the choices stale,
 * and the next showModel refills them.
 */
#include "modelview.h"

#include "container/bundleformat.h"
#include "content/model.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <utility>

// The surface the frames are painted on. It draws a frame only when it is painted and something
// changed, so a drag that moves faster than frames are made costs no more than the frames shown.
class ModelCanvas : public QWidget
{
public:
    // All four callbacks must be set before the canvas is painted or gets input, since calling an
    // empty std::function throws. The ModelView constructor sets them right after making the
    // canvas.
    std::function<QImage(const QSize &)> render;
    std::function<void(float, float)> turn;
    std::function<void(float)> zoom;
    std::function<void()> reset;

    explicit ModelCanvas(QWidget *parent) : QWidget(parent)
    {
        // Lets the canvas take the keyboard focus by Tab as well as by a click; without it
        // keyPressEvent would not be reached.
        setFocusPolicy(Qt::StrongFocus);
        setMinimumSize(64, 64);
        // Qt no longer clears the background before a paint, so paintEvent has to cover the whole
        // widget, with the clear colour where there is no picture.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setCursor(Qt::OpenHandCursor);
    }

    void invalidate()
    {
        // update() only schedules a paint, and several calls before that paint merge into one. The
        // flag carries the change until then.
        m_Stale = true;
        update();
    }

    QImage frame()
    {
        // Frames are made in device pixels: a canvas of 400 x 300 at a ratio of 1.5 asks for 600 x
        // 450. Setting the ratio on the image makes it draw at 400 x 300 again.
        const qreal ratio = devicePixelRatioF();
        const QSize pixels(qRound(width() * ratio), qRound(height() * ratio));
        // The size test catches a resize or a change of screen, which does not go through
        // invalidate(). A failed render leaves a null image of size 0 x 0, which does not match a
        // canvas with an area, so the next paint tries again.
        if (m_Stale || m_Frame.size() != pixels) {
            m_Frame = render(pixels);
            m_Frame.setDevicePixelRatio(ratio);
            m_Stale = false;
        }
        return m_Frame;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QImage image = frame();
        if (image.isNull())
            painter.fillRect(rect(), ModelRenderer::kClearColour);
        else
            painter.drawImage(QPoint(0, 0), image);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return QWidget::mousePressEvent(event);
        m_Dragging = true;
        m_Last = event->position();
        setCursor(Qt::ClosedHandCursor);
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        // Moves also arrive while another button is held; those are not a drag and go to the base
        // class.
        if (!m_Dragging)
            return QWidget::mouseMoveEvent(event);
        // Measured from the last move, not from the press, because turn() adds to the angles it
        // already has.
        const QPointF delta = event->position() - m_Last;
        m_Last = event->position();
        // Half a degree per pixel: a drag across the view turns the model about once around.
        turn(float(delta.x()) * 0.5f, float(delta.y()) * 0.5f);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Letting go of another button must not end a drag that the left one still holds.
        if (event->button() != Qt::LeftButton)
            return QWidget::mouseReleaseEvent(event);
        m_Dragging = false;
        setCursor(Qt::OpenHandCursor);
    }

    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        // Qt delivers the second press as this event and not as a mousePressEvent, so no drag
        // starts with it.
        if (event->button() == Qt::LeftButton)
            reset();
    }

    // zoom() takes parts of a step, so a touchpad's delta of 30 counts as a quarter notch. A
    // negative delta moves away.
    void wheelEvent(QWheelEvent *event) override
    {
        // 120 is one notch of a wheel; touchpads send smaller steps.
        zoom(float(event->angleDelta().y()) / 120.0f);
        // Accepted so that the wheel does not also scroll a widget around the view.
        event->accept();
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // One arrow press turns by 15 degrees, as much as a drag of 30 pixels. The equals key
        // counts as plus, because many keyboards have both on one key and plus would need Shift.
        switch (event->key()) {
        case Qt::Key_Left: turn(-15, 0); break;
        case Qt::Key_Right: turn(15, 0); break;
        case Qt::Key_Up: turn(0, -15); break;
        case Qt::Key_Down: turn(0, 15); break;
        case Qt::Key_Plus:
        case Qt::Key_Equal:
        case Qt::Key_PageUp: zoom(1); break;
        case Qt::Key_Minus:
        case Qt::Key_PageDown: zoom(-1); break;
        case Qt::Key_Home:
        case Qt::Key_0: reset(); break;
        // Returns before accept(), so that a key not used here can still reach the parent widgets.
        default: QWidget::keyPressEvent(event); return;
        }
        event->accept();
    }

private:
    QImage m_Frame;
    // Starts true so that the first paint draws a frame.
    bool m_Stale = true;
    bool m_Dragging = false;
    // Holds a useful position only while m_Dragging is set.
    QPointF m_Last;
};

namespace {

// The first meshes are listed one by one; a model of hundreds would bury the totals.
constexpr int kMeshesListed = 16;

QString number(quint64 n)
{
    return QLocale().toString(n);
}

// one or many, each with %1 for the number: "1 triangle", "2 triangles".
QString counted(quint64 n, const QString &one, const QString &many)
{
    // Zero takes the plural form: "0 triangles".
    return (n == 1 ? one : many).arg(number(n));
}

// A length in the model's units, to four digits: what a modder compares, not the file's rounding.
QString length(float v)
{
    // Four significant digits, not four decimals: 0.123456 becomes 0.1235, and 12345.6 goes over
    // to the exponent form.
    return QLocale().toString(double(v), 'g', 4);
}

} // namespace

ModelView::ModelView(QWidget *parent) : QWidget(parent)
{
    m_Stack = new QStackedWidget(this);
    m_Canvas = new ModelCanvas(m_Stack);
    m_Canvas->setObjectName(QStringLiteral("modelCanvas"));
    m_Canvas->setToolTip(tr("Drag to turn, wheel to zoom, double-click to reset.\n"
                            "Keys: arrows turn, + and - zoom, Home resets."));
    m_Canvas->setAccessibleName(tr("Model view"));
    m_Canvas->render = [this](const QSize &size) { return renderFrame(size); };
    m_Canvas->turn = [this](float yaw, float pitch) { turn(yaw, pitch); };
    m_Canvas->zoom = [this](float steps) { zoom(steps); };
    m_Canvas->reset = [this] { resetView(); };
    m_NoOpenGL = new QLabel(noOpenGLText(), m_Stack);
    m_NoOpenGL->setObjectName(QStringLiteral("lblNoOpenGL"));
    m_NoOpenGL->setAlignment(Qt::AlignCenter);
    m_NoOpenGL->setWordWrap(true);
    // A model of nothing to draw says so, where a blank view would look like a fault of the view.
    m_Empty = new QLabel(m_Stack);
    m_Empty->setObjectName(QStringLiteral("lblEmptyModel"));
    m_Empty->setAlignment(Qt::AlignCenter);
    m_Empty->setWordWrap(true);
    // The first page added becomes the current one, so the canvas shows until showModel knows
    // whether OpenGL can be had.
    m_Stack->addWidget(m_Canvas);
    m_Stack->addWidget(m_NoOpenGL);
    m_Stack->addWidget(m_Empty);

    auto *side = new QWidget(this);
    auto *sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(6, 6, 6, 6);
    auto *shadingLabel = new QLabel(tr("&Shading:"), side);
    m_Shading = new QComboBox(side);
    m_Shading->setObjectName(QStringLiteral("cmbShading"));
    // Sizes the box by the 18 characters set below, not by its longest entry, so long texture
    // names do not widen it.
    m_Shading->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_Shading->setMinimumContentsLength(18);
    shadingLabel->setBuddy(m_Shading);
    m_Wireframe = new QCheckBox(tr("&Wireframe"), side);
    m_Wireframe->setObjectName(QStringLiteral("chbWireframe"));
    m_Grid = new QCheckBox(tr("&Grid"), side);
    m_Grid->setObjectName(QStringLiteral("chbGrid"));
    // Matches the default of Options::grid. It is set before the signal is connected, so m_Options
    // does not follow from here: change both together.
    m_Grid->setChecked(true);
    m_Grid->setToolTip(tr("The ground under the model in squares of its units, the x axis red and the z axis blue"));
    m_Reset = new QPushButton(tr("Reset v&iew"), side);
    m_Reset->setObjectName(QStringLiteral("btnResetView"));
    m_FactsLabel = new QLabel(side);
    m_FactsLabel->setObjectName(QStringLiteral("lblModelFacts"));
    m_FactsLabel->setWordWrap(true);
    m_FactsLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_FactsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    sideLayout->addWidget(shadingLabel);
    sideLayout->addWidget(m_Shading);
    sideLayout->addWidget(m_Wireframe);
    sideLayout->addWidget(m_Grid);
    sideLayout->addWidget(m_Reset);
    sideLayout->addSpacing(8);
    sideLayout->addWidget(m_FactsLabel, 1);

    // Its width follows the pane's, never the text's, so that a longer text beside the view never
    // shifts the model in it; in a small window both give way, the view keeping the larger part.
    const int letter = side->fontMetrics().horizontalAdvance(QLatin1Char('x'));
    side->setMinimumWidth(letter * 20);
    side->setMaximumWidth(letter * 36);
    // Ignored makes the layout disregard the size hint, which would grow with the text; only the
    // limits above and the stretch factors count.
    side->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_Stack->setMinimumSize(letter * 20, letter * 15);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The width is shared 3 to 2 until the side reaches its maximum; beyond that the view takes
    // the rest. With a letter 7 pixels wide the side stops at 252.
    layout->addWidget(m_Stack, 3);
    layout->addWidget(side, 2);
    setTabOrder(m_Canvas, m_Shading);
    setTabOrder(m_Shading, m_Wireframe);
    setTabOrder(m_Wireframe, m_Grid);
    setTabOrder(m_Grid, m_Reset);

    // activated is sent only for a choice by the user. selectChoice and fillShadingChoices change
    // the row from code, and with currentIndexChanged they would come back into
    // onShadingActivated.
    connect(m_Shading, QOverload<int>::of(&QComboBox::activated), this, &ModelView::onShadingActivated);
    connect(m_Wireframe, &QCheckBox::toggled, this, [this](bool on) {
        m_Options.wireframe = on;
        frameChanged();
    });
    connect(m_Grid, &QCheckBox::toggled, this, [this](bool on) {
        m_Options.grid = on;
        frameChanged();
    });
    connect(m_Reset, &QPushButton::clicked, this, &ModelView::resetView);
    // No texture is known yet, so this adds the two modes alone, with Plain as the current row.
    fillShadingChoices();
    updateFacts();
}

ModelView::~ModelView() = default;

QString ModelView::noOpenGLText()
{
    return tr("The 3D view needs OpenGL, which is not available here.");
}

void ModelView::setTextureSource(std::vector<int> textureIndices, TextureLoader loader)
{
    m_Textures = std::move(textureIndices);
    m_Loader = std::move(loader);
    // Picks are kept by resource index, and the same index means another model in a new bundle.
    m_Picks.clear();
    // Without this, a texture with the same index in the new bundle would pass for the one already
    // loaded, and applyTexture would not fetch it.
    m_TextureOnCard = -1;
    m_Renderer.clearTexture();
    // Filled when a model is next shown: a bundle of many textures would otherwise slow every open.
    m_ChoicesStale = true;
}

void ModelView::showModel(int index, const vrz::CVRZModel *model, const QString &error)
{
    m_ModelIndex = index;
    m_ModelError = model ? QString() : error;
    m_TextureNote.clear();
    m_HasModel = model != nullptr;
    // Each model starts from the default camera, while the wireframe and grid switches carry over.
    m_Options.camera = ModelRenderer::Camera();
    ModelGeometry geometry;
    m_MeshLines.clear();
    if (model) {
        geometry = makeModelGeometry(*model);
        // Named as the OBJ export names its groups, so the two can be compared.
        const int meshes = int(model->meshes.size());
        for (int m = 0; m < meshes && m < kMeshesListed; ++m) {
            const vrz::ModelMesh &mesh = model->meshes[size_t(m)];
            m_MeshLines << tr("Object_%1: %2, %3")
                               .arg(m)
                               .arg(counted(mesh.vertices.size(), tr("%1 vertex"), tr("%1 vertices")),
                                    counted(mesh.triangles.size(), tr("%1 triangle"), tr("%1 triangles")));
        }
        // A model of 20 meshes gives 16 lines and then "and 4 more meshes".
        if (meshes > kMeshesListed)
            m_MeshLines << tr("and %1 more meshes").arg(number(quint64(meshes - kMeshesListed)));
    }

    // Tried once, when a model is first shown, so a page that never shows one makes no context.
    // The outcome holds for the life of the page and decides which controls can be used.
    if (!m_OpenGLTried) {
        m_OpenGLTried = true;
        m_OpenGL = m_Renderer.initialize(&m_OpenGLFailure);
        m_NoOpenGL->setToolTip(m_OpenGLFailure);
        m_Wireframe->setEnabled(m_OpenGL && m_Renderer.canDrawWireframe());
        m_Grid->setEnabled(m_OpenGL);
        m_Reset->setEnabled(m_OpenGL);
    }
    // A model that could not be read does not count as empty: the canvas stays without geometry,
    // and the facts give the reason.
    const bool empty = model && geometry.indices.empty();
    m_Empty->setText(empty ? emptyModelText(geometry) : QString());
    m_Stack->setCurrentWidget(empty ? m_Empty : m_OpenGL ? static_cast<QWidget *>(m_Canvas) : m_NoOpenGL);
    // Also done with the empty geometry of a null model, so that the model shown before does not
    // stay on the card.
    if (m_OpenGL) {
        QString reason;
        if (!m_Renderer.setGeometry(geometry, &reason))
            m_ModelError = reason;
    }
    // Only the counts stay: the lists are on the card now.
    std::vector<float>().swap(geometry.vertices);
    // Swapping with a temporary gives the memory back, where clear() would keep the capacity. From
    // here on vertexCount() and triangleCount() are 0, so the facts must use modelVertices and
    // modelTriangles.
    std::vector<quint32>().swap(geometry.indices);
    m_Facts = std::move(geometry);

    // Must come before selectChoice, which looks for the texture among the rows.
    if (m_ChoicesStale)
        fillShadingChoices();
    // 0 is a valid texture index, so -1 stands for no pick.
    const int pick = m_Picks.value(index, -1);
    // Selected before applyTexture, which moves the row back to Plain when the texture fails; the
    // other way round, the box would name a texture that is not shown.
    selectChoice(pick >= 0 ? pick : m_LastMode);
    if (pick >= 0)
        applyTexture(pick);
    else
        m_Options.shading = m_LastMode == ChoiceChecker ? ModelRenderer::Shading::UVChecker
                                                        : ModelRenderer::Shading::Plain;
    m_Shading->setEnabled(m_OpenGL);
    updateFacts();
    frameChanged();
}

// The picks, the last mode and the texture list stay, so a model shown again gets its shading
// back.
void ModelView::clear()
{
    m_ModelIndex = -1;
    m_HasModel = false;
    m_Facts = ModelGeometry();
    m_MeshLines.clear();
    m_ModelError.clear();
    m_TextureNote.clear();
    if (m_OpenGL) {
        m_Renderer.clearGeometry();
        m_Renderer.clearTexture();
    }
    // Has to go with clearTexture(): a stale index would make applyTexture skip the load and draw
    // without the picture.
    m_TextureOnCard = -1;
    // Leaves the page that speaks of the old model. Before OpenGL has been tried this is the
    // canvas, as at the start.
    if (m_Stack->currentWidget() == m_Empty)
        m_Stack->setCurrentWidget(m_OpenGL || !m_OpenGLTried ? static_cast<QWidget *>(m_Canvas) : m_NoOpenGL);
    updateFacts();
    frameChanged();
}

QString ModelView::emptyModelText(const ModelGeometry &geometry) const
{
    // The cases below go from the narrowest to the widest, so the last one means that there are
    // triangles but none was kept for drawing.
    const QString name = vrz::resourceBaseName(m_ModelIndex);
    if (geometry.meshes == 0)
        return tr("%1 holds no mesh: there is nothing to draw.").arg(name);
    if (geometry.modelTriangles == 0)
        return tr("%1 holds no triangle: there is nothing to draw.").arg(name);
    return tr("None of the triangles of %1 can be drawn.").arg(name);
}

QImage ModelView::currentFrame()
{
    if (!m_OpenGL)
        return QImage();
    // A canvas without an area has no frame to give, so one of a fixed size is made, past the
    // canvas's cache.
    if (m_Canvas->size().isEmpty())
        return renderFrame(QSize(640, 480));
    return m_Canvas->frame();
}

void ModelView::resetView()
{
    m_Options.camera = ModelRenderer::Camera();
    frameChanged();
}

void ModelView::fillShadingChoices()
{
    // clear() also drops the selected row, so showModel selects one again after the refill.
    m_ChoicesStale = false;
    m_Shading->clear();
    // The modes are negative and texture indices are not, so one number per row tells them apart.
    m_Shading->addItem(tr("Plain"), int(ChoicePlain));
    m_Shading->addItem(tr("UV checker"), int(ChoiceChecker));
    const QString pattern = tr("with texture %1");
    for (const int texture : m_Textures)
        m_Shading->addItem(pattern.arg(vrz::resourceBaseName(texture)), texture);
}

void ModelView::selectChoice(int choice)
{
    // findData gives -1 for a choice that is not in the list; row 0, Plain, stands in for it.
    const int row = m_Shading->findData(choice);
    m_Shading->setCurrentIndex(row >= 0 ? row : 0);
}

void ModelView::onShadingActivated(int row)
{
    const int choice = m_Shading->itemData(row).toInt();
    m_TextureNote.clear();
    if (choice >= 0) {
        // Remembered before applyTexture, which takes the pick out again if the texture cannot be
        // shown.
        if (m_ModelIndex >= 0)
            m_Picks.insert(m_ModelIndex, choice);
        applyTexture(choice);
    } else {
        // Choosing a mode forgets this model's texture, and the mode then holds for every model
        // without a pick.
        if (m_ModelIndex >= 0)
            m_Picks.remove(m_ModelIndex);
        m_LastMode = choice;
        m_Options.shading =
            choice == ChoiceChecker ? ModelRenderer::Shading::UVChecker : ModelRenderer::Shading::Plain;
    }
    updateFacts();
    frameChanged();
}

void ModelView::applyTexture(int textureIndex)
{
    // Set before the early return, because the texture may still be on the card from before while
    // the shading was changed to a mode.
    m_Options.shading = ModelRenderer::Shading::Texture;
    if (!m_OpenGL || m_TextureOnCard == textureIndex)
        return;
    QString reason;
    QImage picture = m_Loader ? m_Loader(textureIndex, &reason) : QImage();
    // setTexture runs only with a picture, so reason comes from whichever step failed, the loader
    // or the upload.
    if (!picture.isNull() && m_Renderer.setTexture(picture, &reason)) {
        m_TextureOnCard = textureIndex;
        return;
    }
    m_Renderer.clearTexture();
    m_TextureOnCard = -1;
    // Shown plain, and said so: the choice must not name a texture the view does not show.
    m_Picks.remove(m_ModelIndex);
    // m_LastMode is left alone: the model is plain now, but when shown again without a pick it
    // follows the last mode.
    selectChoice(ChoicePlain);
    m_Options.shading = ModelRenderer::Shading::Plain;
    // Both values go into a single arg() call, so a percent sign with a digit in the reason is not
    // taken for a placeholder.
    m_TextureNote = tr("%1 could not be shown: %2")
                        .arg(vrz::resourceBaseName(textureIndex),
                             reason.isEmpty() ? tr("it could not be read") : reason);
}

// Writes the whole text anew from the stored state, so it has to run after everything that sets
// the error, the note or the figures.
void ModelView::updateFacts()
{
    QStringList lines;
    if (m_ModelIndex < 0) {
        m_FactsLabel->clear();
        return;
    }
    if (!m_HasModel || !m_ModelError.isEmpty()) {
        lines << tr("%1 cannot be shown: %2").arg(vrz::resourceBaseName(m_ModelIndex), m_ModelError);
        // Without a model there are no figures to list. If only the upload failed, m_HasModel is
        // still true and the figures follow the error.
        if (!m_HasModel) {
            m_FactsLabel->setText(lines.join(QLatin1Char('\n')));
            return;
        }
    }
    const ModelGeometry &g = m_Facts;
    lines << tr("Meshes: %1").arg(number(quint64(g.meshes)));
    lines << tr("Vertices: %1").arg(number(g.modelVertices));
    lines << tr("Triangles: %1").arg(number(g.modelTriangles));
    // In the model's own units: the view frames every model alike, so its size is said here and
    // shown by the grid under it.
    if (g.hasBounds) {
        const QVector3D size = g.boundsMax - g.boundsMin;
        lines << tr("Size: %1 x %2 x %3").arg(length(size.x()), length(size.y()), length(size.z()));
        lines << tr("From %1, %2, %3").arg(length(g.boundsMin.x()), length(g.boundsMin.y()), length(g.boundsMin.z()));
        lines << tr("To %1, %2, %3").arg(length(g.boundsMax.x()), length(g.boundsMax.y()), length(g.boundsMax.z()));
        lines << tr("Grid: squares of %1").arg(length(makeModelGrid(g).step));
    }
    if (g.meshesShown < g.meshes)
        lines << QString()
              << (g.meshesShown == 1 ? tr("Too large to draw whole: only the first mesh is drawn.")
                                     : tr("Too large to draw whole: the first %1 meshes are drawn.").arg(g.meshesShown));
    if (g.droppedTriangles != 0)
        lines << QString()
              << counted(g.droppedTriangles, tr("%1 triangle names vertices its mesh does not have and is not drawn."),
                         tr("%1 triangles name vertices their mesh does not have and are not drawn."));
    if (g.mendedNormals != 0)
        lines << QString()
              << counted(g.mendedNormals, tr("%1 normal is not usable; the faces around it are lit instead."),
                         tr("%1 normals are not usable; the faces around them are lit instead."));
    if (g.mendedTexCoords != 0)
        lines << QString()
              << counted(g.mendedTexCoords, tr("%1 texture coordinate is not a number; 0 is used."),
                         tr("%1 texture coordinates are not numbers; 0 is used."));
    if (g.mendedPositions != 0)
        lines << QString()
              << counted(g.mendedPositions, tr("%1 position value is not a number; 0 is used."),
                         tr("%1 position values are not numbers; 0 is used."));
    if (!m_TextureNote.isEmpty())
        lines << QString() << m_TextureNote;
    lines << QString();
    // Prepared in showModel, since the page keeps no pointer to the model to read them from later.
    lines << m_MeshLines;
    m_FactsLabel->setText(lines.join(QLatin1Char('\n')));
}

void ModelView::turn(float yawDegrees, float pitchDegrees)
{
    if (!m_HasModel)
        return;
    // fmod keeps the sign: 350 + 15 becomes 5, and -350 - 15 becomes -5. The angle stays small, so
    // a float does not lose precision over many turns.
    m_Options.camera.yaw = std::fmod(m_Options.camera.yaw + yawDegrees, 360.0f);
    // Pitch stops at the limit instead of wrapping: 80 + 15 gives 89.
    m_Options.camera.pitch = std::clamp(m_Options.camera.pitch + pitchDegrees, -89.0f, 89.0f);
    frameChanged();
}

// Steps multiply, so they undo each other: from 1, two notches in give 0.81 and two out lead back
// to 1, as long as no bound is met.
void ModelView::zoom(float steps)
{
    if (!m_HasModel)
        return;
    // Each notch moves a tenth closer; the bounds keep the model from vanishing either way.
    m_Options.camera.distance = std::clamp(m_Options.camera.distance * std::pow(0.9f, steps), 0.05f, 20.0f);
    frameChanged();
}

// Call this after every change to m_Options or to what is on the card; otherwise the canvas goes
// on showing its cached picture.
void ModelView::frameChanged()
{
    m_Canvas->invalidate();
}

QImage ModelView::renderFrame(const QSize &size)
{
    // False until the first showModel as well, so an earlier paint gets a null image and the
    // canvas fills itself with the clear colour.
    if (!m_OpenGL)
        return QImage();
    return m_Renderer.render(size, m_Options);
}
