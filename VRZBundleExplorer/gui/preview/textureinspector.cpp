#include "textureinspector.h"

#include "commands/previewtexts.h"
#include "content/ddstexture.h"
#include "textureview.h"

#include <QAction>
#include <QActionGroup>
#include <QBoxLayout>
#include <QComboBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QImage>
#include <QLabel>
#include <QToolBar>
#include <QToolButton>

using namespace vrz;

namespace {

// The image borrows the bytes without copying them, so pixels must outlive it; variantPixmap turns
// it into a pixmap at once.
QImage imageOf(const PreviewPixels &pixels)
{
    return QImage(pixels.bytes.data(), pixels.width, pixels.height, pixels.bytesPerLine,
                  pixels.format == PreviewFormat::RGB888 ? QImage::Format_RGB888 : QImage::Format_ARGB32);
}

// The buffer of a channel view, handed to the image that shows it. When the last picture made from
// it goes, the buffer goes back to its pool, if the pool is still there and short of spares.
struct PooledBuffer
{
    PixelBuffer bytes;
    // Weak, because a pixmap handed out by shownPixmap can outlive the inspector and its pool; the
    // buffer is then just freed.
    std::weak_ptr<std::vector<PixelBuffer>> pool;
};

constexpr size_t kSpareBuffers = 2;

// Qt calls this once, when the last QImage sharing the data is gone. The unique_ptr deletes the
// wrapper on every path, and with it the bytes unless they were moved to the pool.
void returnToPool(void *info)
{
    std::unique_ptr<PooledBuffer> buffer(static_cast<PooledBuffer *>(info));
    if (const auto pool = buffer->pool.lock()) {
        if (pool->size() < kSpareBuffers)
            pool->push_back(std::move(buffer->bytes));
    }
}

// The image takes the buffer over: already in the format pixmaps are drawn from, it becomes the
// pixmap without a copy.
QImage imageOwning(ChannelPixels &&pixels, const std::shared_ptr<std::vector<PixelBuffer>> &pool)
{
    // On the heap, because the image refers to these bytes until returnToPool runs. At 4 bytes a
    // pixel, a view 256 wide has lines of 1024 bytes.
    auto *buffer = new PooledBuffer{std::move(pixels.bytes), pool};
    return QImage(buffer->bytes.data(), pixels.width, pixels.height, qsizetype(pixels.width) * 4,
                  pixels.opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied, returnToPool, buffer);
}

QString withShortcut(const QString &tip, const QKeySequence &keys)
{
    return QStringLiteral("%1 (%2)").arg(tip, keys.toString(QKeySequence::NativeText));
}

} // namespace

TextureInspector::TextureInspector(QWidget *parent)
    : QWidget(parent)
{
    m_View = new TextureView(this);
    m_View->setObjectName(QStringLiteral("graphicsView"));

    m_ZoomIn = new QAction(tr("Zoom in"), this);
    m_ZoomIn->setIconText(QStringLiteral("+"));
    m_ZoomIn->setShortcuts({QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal), QKeySequence::ZoomIn});
    m_ZoomOut = new QAction(tr("Zoom out"), this);
    m_ZoomOut->setIconText(QStringLiteral("\u2212"));
    m_ZoomOut->setShortcuts({QKeySequence(Qt::Key_Minus), QKeySequence::ZoomOut});
    m_Fit = new QAction(tr("Fit to view"), this);
    m_Fit->setIconText(tr("Fit"));
    m_Fit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    m_ActualSize = new QAction(tr("Actual size (100 %)"), this);
    m_ActualSize->setIconText(tr("100 %"));
    m_ActualSize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
    for (QAction *a : {m_ZoomIn, m_ZoomOut, m_Fit, m_ActualSize}) {
        a->setToolTip(withShortcut(a->text(), a->shortcut()));
        addAction(a);
    }
    connect(m_ZoomIn, &QAction::triggered, m_View, &TextureView::zoomIn);
    connect(m_ZoomOut, &QAction::triggered, m_View, &TextureView::zoomOut);
    connect(m_Fit, &QAction::triggered, m_View, &TextureView::fitToView);
    connect(m_ActualSize, &QAction::triggered, m_View, [this] { m_View->setZoom(1); });

    m_Channels = new QActionGroup(this);
    const struct
    {
        PixelChannel channel;
        const char *text;
        const char *tip;
    } channels[] = {{PixelChannel::RGB, QT_TR_NOOP("RGB"), QT_TR_NOOP("The colours")},
                    {PixelChannel::Red, QT_TR_NOOP("R"), QT_TR_NOOP("The red channel as grey")},
                    {PixelChannel::Green, QT_TR_NOOP("G"), QT_TR_NOOP("The green channel as grey")},
                    {PixelChannel::Blue, QT_TR_NOOP("B"), QT_TR_NOOP("The blue channel as grey")},
                    {PixelChannel::Alpha, QT_TR_NOOP("A"), QT_TR_NOOP("The alpha channel as grey: white is opaque")}};
    // Single keys in the order of the buttons; they act only while the picture is shown, and digits
    // typed into a field stay text there. (B is the before / after flip.)
    const char *const channelKeys[] = {"1", "2", "3", "4", "5"};
    int key = 0;
    for (const auto &c : channels) {
        QAction *a = m_Channels->addAction(tr(c.text));
        a->setCheckable(true);
        a->setShortcut(QKeySequence(QLatin1String(channelKeys[key++])));
        a->setToolTip(withShortcut(tr(c.tip), a->shortcut()));
        addAction(a);
        a->setData(int(c.channel));
        a->setChecked(c.channel == PixelChannel::RGB);
    }
    connect(m_Channels, &QActionGroup::triggered, this,
            [this](QAction *a) { setChannel(PixelChannel(a->data().toInt())); });
    m_Alpha = new QAction(tr("Alpha"), this);
    m_Alpha->setCheckable(true);
    m_Alpha->setChecked(true);
    m_Alpha->setShortcut(QKeySequence(Qt::Key_T));
    m_Alpha->setToolTip(
        withShortcut(tr("Transparency over a checkerboard; off, every pixel is shown opaque"), m_Alpha->shortcut()));
    addAction(m_Alpha);
    connect(m_Alpha, &QAction::toggled, this, &TextureInspector::setAlphaShown);

    m_Before = new QAction(tr("Before"), this);
    m_Before->setObjectName(QStringLiteral("actionBefore"));
    m_Before->setCheckable(true);
    m_Before->setShortcut(QKeySequence(Qt::Key_B));
    m_Before->setVisible(false);
    addAction(m_Before);
    connect(m_Before, &QAction::toggled, this, &TextureInspector::beforeToggled);

    m_LevelBox = new QComboBox(this);
    m_LevelBox->setObjectName(QStringLiteral("cmbMipLevel"));
    m_LevelBox->setToolTip(tr("Mip level"));
    m_LevelBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(m_LevelBox, qOverload<int>(&QComboBox::activated), this, [this](int level) { setLevel(level); });

    m_ZoomLabel = new QLabel(this);
    m_ZoomLabel->setObjectName(QStringLiteral("lblZoom"));
    m_ZoomLabel->setAlignment(Qt::AlignCenter);
    m_ZoomLabel->setMinimumWidth(m_ZoomLabel->fontMetrics().horizontalAdvance(QStringLiteral("6400 % (fit)")));
    m_Facts = new QLabel(this);
    m_Facts->setObjectName(QStringLiteral("lblTextureFacts"));
    m_Facts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Long facts are cut at the pane's edge rather than widening the pane.
    m_Facts->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_Facts->setMinimumWidth(m_Facts->fontMetrics().horizontalAdvance(QStringLiteral("2048 x 2048, DXT5")));
    m_Pointer = new QLabel(this);
    m_Pointer->setObjectName(QStringLiteral("lblPointerPixel"));
    m_Pointer->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // Tool bars rather than a row of buttons: in a narrow pane or with a large font, what does not
    // fit goes behind the extension button instead of squeezing the resource list. The zoom controls
    // have a bar of their own that never shrinks: they are what a small window needs most.
    const auto toolBar = [this](const char *name) {
        auto *bar = new QToolBar(this);
        bar->setObjectName(QLatin1String(name));
        bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
        bar->setFloatable(false);
        bar->setMovable(false);
        return bar;
    };
    QToolBar *tools = toolBar("inspectorTools");
    tools->addAction(m_Before);
    m_BeforeSeparator = tools->addSeparator();
    m_BeforeSeparator->setVisible(false);
    tools->addActions(m_Channels->actions());
    tools->addAction(m_Alpha);
    tools->addSeparator();
    auto *levelLabel = new QLabel(tr("Level") + QLatin1Char(' '), tools);
    levelLabel->setBuddy(m_LevelBox);
    tools->addWidget(levelLabel);
    tools->addWidget(m_LevelBox);
    tools->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QToolBar *zoom = toolBar("inspectorZoom");
    zoom->addAction(m_Fit);
    zoom->addAction(m_ActualSize);
    zoom->addSeparator();
    zoom->addAction(m_ZoomOut);
    zoom->addWidget(m_ZoomLabel);
    zoom->addAction(m_ZoomIn);
    zoom->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    // Every control is reached with Tab, in the order it is shown, then the picture. A click on a
    // button leaves the keyboard where it was (on the list, mostly).
    QWidget *previous = nullptr;
    const auto chain = [&previous](QWidget *next) {
        if (qobject_cast<QToolButton *>(next))
            next->setFocusPolicy(Qt::TabFocus);
        if (previous)
            setTabOrder(previous, next);
        previous = next;
    };
    chain(tools->widgetForAction(m_Before));
    for (QAction *a : m_Channels->actions())
        chain(tools->widgetForAction(a));
    chain(tools->widgetForAction(m_Alpha));
    chain(m_LevelBox);
    for (QAction *a : {m_Fit, m_ActualSize, m_ZoomOut, m_ZoomIn}) {
        // Raised, so that they read as buttons beside the zoom readout, not as more text.
        if (auto *button = qobject_cast<QToolButton *>(zoom->widgetForAction(a)))
            button->setAutoRaise(false);
        chain(zoom->widgetForAction(a));
    }
    setTabOrder(previous, m_View);

    auto *bars = new QHBoxLayout;
    bars->setContentsMargins(0, 0, 0, 0);
    bars->setSpacing(0);
    bars->addWidget(tools, 1);
    bars->addWidget(zoom);

    auto *facts = new QHBoxLayout;
    facts->setContentsMargins(4, 2, 4, 2);
    facts->addWidget(m_Facts, 1);
    facts->addWidget(m_Pointer);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bars);
    layout->addWidget(m_View, 1);
    layout->addLayout(facts);

    connect(m_View, &TextureView::zoomChanged, this, &TextureInspector::onZoomChanged);
    connect(m_View, &TextureView::pointerPixelChanged, this, &TextureInspector::onPointerPixel);
    connect(m_View, &TextureView::contextMenuWanted, this, &TextureInspector::contextMenuWanted);
    updateControls();
}

// The scene has no parent, so it has to be deleted here. The labels that clear touches are still
// alive, since child widgets go later, in QWidget's destructor.
TextureInspector::~TextureInspector()
{
    clear();
}

QGraphicsScene *TextureInspector::scene() const
{
    return m_Scene;
}

void TextureInspector::clear()
{
    // Deleting the scene takes it out of the view.
    delete m_Scene;
    m_Scene = nullptr;
    m_Item = nullptr;
    m_Variants.clear();
    m_Recent.clear();
    // Comes after the scene and the variants: dropping their pixmaps sends buffers back to the
    // pool, which would otherwise keep them.
    m_SpareBuffers->clear();
    m_Texture.reset();
    m_Levels.clear();
    m_Pixels = PreviewPixels();
    m_Level = 0;
    m_Pointer->clear();
    updateControls();
}

// Clears first, so a failure leaves the page empty rather than showing the old texture. m_Texture
// is set only once the pixels are decoded, so the two agree.
bool TextureInspector::showTexture(std::unique_ptr<CDDSTexture> texture, QString *error)
{
    clear();
    if (!texture) {
        if (error)
            *error = tr("no texture");
        return false;
    }
    PreviewPixels pixels;
    if (!makePreviewPixels(*texture, pixels, error))
        return false;
    m_Texture = std::move(texture);
    m_Levels = textureLevels(*m_Texture);
    m_Pixels = std::move(pixels);

    m_Scene = new QGraphicsScene;
    m_Item = m_Scene->addPixmap(variantPixmap());
    m_Scene->setSceneRect(0, 0, m_Pixels.width, m_Pixels.height);
    m_View->resetCachedContent();
    m_View->setScene(m_Scene);
    m_View->show();
    updateControls();
    m_View->showDefault();
    // The view signals only when the zoom or the fit changes. Going from one texture at 100 % to
    // another at 100 % gives no signal, yet clear emptied the label and the new item needs its
    // transformation mode.
    onZoomChanged(m_View->zoom());
    return true;
}

bool TextureInspector::swapTexture(std::unique_ptr<CDDSTexture> texture, QString *error)
{
    const int level = m_Level;
    const bool fitted = m_View->isFitted();
    const double zoom = m_View->zoom();
    const QPointF centre = m_View->mapToScene(m_View->viewport()->rect().center());
    const QSize size(m_Pixels.width, m_Pixels.height);
    if (!showTexture(std::move(texture), error))
        return false;
    // Only a picture of the same size is shown at the same spot; another is shown afresh.
    if (QSize(m_Pixels.width, m_Pixels.height) != size)
        return true;
    if (level < levelCount())
        setLevel(level);
    if (!fitted) {
        m_View->setZoom(zoom);
        m_View->centerOn(centre);
    }
    return true;
}

void TextureInspector::setBeforeAvailable(bool available, const QString &what)
{
    if (!available) {
        const QSignalBlocker quiet(m_Before);
        m_Before->setChecked(false);
    }
    m_Before->setVisible(available);
    m_Before->setEnabled(available);
    m_BeforeSeparator->setVisible(available);
    m_Before->setToolTip(available ? tr("Show %1 instead (B)").arg(what) : QString());
}

bool TextureInspector::isBeforeAvailable() const
{
    return m_Before->isEnabled() && m_Before->isVisible();
}

bool TextureInspector::isShowingBefore() const
{
    return isBeforeAvailable() && m_Before->isChecked();
}

void TextureInspector::setFactsPrefix(const QString &prefix)
{
    m_FactsPrefix = prefix;
    updateControls();
}

bool TextureInspector::setLevel(int level, QString *error)
{
    if (!m_Texture || level == m_Level)
        return m_Texture && level == m_Level;
    PreviewPixels pixels;
    if (!makeLevelPixels(*m_Texture, level, pixels, error)) {
        // The level box has already moved to the user's pick, so this sets it back to the level
        // still shown.
        updateControls();
        return false;
    }
    // Taken before m_Pixels is replaced. The view reads the new size from the scene rectangle, so
    // showVariant has to run before pictureResized, which needs both sizes to place the centre.
    const QSizeF oldSize(m_Pixels.width, m_Pixels.height);
    m_Pixels = std::move(pixels);
    m_Level = level;
    // The cache keys do not include the level, so variants of the old one would be taken for the
    // new.
    m_Variants.clear();
    m_Recent.clear();
    showVariant();
    m_View->pictureResized(oldSize);
    updateControls();
    return true;
}

void TextureInspector::setChannel(PixelChannel channel)
{
    if (channel == m_Channel)
        return;
    m_Channel = channel;
    showVariant();
    updateControls();
}

void TextureInspector::setAlphaShown(bool shown)
{
    if (shown == m_AlphaShown)
        return;
    m_AlphaShown = shown;
    showVariant();
    updateControls();
}

// The cache holds at most two entries: with RGB and then red shown, asking for green drops RGB and
// keeps red. Eviction comes before the search for a spare buffer, so the memory of a dropped
// channel view can be reused in the same call.
QPixmap TextureInspector::variantPixmap()
{
    // Alpha means nothing to a picture without it, nor to the view of alpha itself.
    const bool alpha = m_AlphaShown && m_Channel != PixelChannel::Alpha && m_Pixels.format == PreviewFormat::ARGB32;
    // The decoded pixels serve as they are for RGB when alpha is wanted or absent. An ARGB32
    // picture with alpha switched off goes through makeChannelView instead.
    const bool colours = m_Channel == PixelChannel::RGB && (alpha || m_Pixels.format == PreviewFormat::RGB888);
    // Two keys per channel: a channel numbered 3 uses 6 without alpha and 7 with it. As alpha is
    // already false where it has no effect, both settings of the switch then share one entry.
    const int key = int(m_Channel) * 2 + (alpha ? 1 : 0);
    const auto cached = m_Variants.constFind(key);
    if (cached != m_Variants.constEnd()) {
        m_Recent.removeOne(key);
        m_Recent.append(key);
        return cached.value();
    }
    // The shown view and the one before it stay, so going back and forth between two costs nothing;
    // older ones give their memory to the new one.
    while (m_Variants.size() >= 2 && !m_Recent.isEmpty())
        m_Variants.remove(m_Recent.takeFirst());
    QPixmap pixmap;
    if (colours) {
        // The decoded level as it is, straight alpha: the picture the preview has always shown.
        pixmap = QPixmap::fromImage(imageOf(m_Pixels));
    } else {
        // Memory from a view given up before, where one of this size is spare.
        ChannelPixels view;
        // Four bytes a pixel: a 512 x 256 level needs 524288. Only a spare of exactly this size is
        // taken, and the casts come before the multiplication so that it is not done in int.
        const size_t size = size_t(m_Pixels.width) * size_t(m_Pixels.height) * 4;
        for (PixelBuffer &spare : *m_SpareBuffers) {
            if (spare.size() == size && view.bytes.empty())
                view.bytes = std::move(spare);
        }
        // Spares of another level's size would only hold memory.
        m_SpareBuffers->clear();
        if (makeChannelView(m_Pixels, m_Channel, alpha, view))
            pixmap = QPixmap::fromImage(imageOwning(std::move(view), m_SpareBuffers));
    }
    // When makeChannelView fails, the null pixmap is cached as well, so the same view is not tried
    // again while its entry lasts.
    m_Variants.insert(key, pixmap);
    m_Recent.append(key);
    return pixmap;
}

void TextureInspector::showVariant()
{
    if (!m_Item)
        return;
    m_Item->setPixmap(variantPixmap());
    m_Scene->setSceneRect(0, 0, m_Pixels.width, m_Pixels.height);
    m_View->refreshPointer();
    // The same pixel of another level holds other values.
    onPointerPixel(m_View->pointerPixel());
}

QPixmap TextureInspector::shownPixmap() const
{
    return m_Item ? m_Item->pixmap() : QPixmap();
}

QString TextureInspector::factsText() const
{
    return m_Facts->text();
}

QString TextureInspector::pointerText() const
{
    return m_Pointer->text();
}

QString TextureInspector::zoomText() const
{
    return m_ZoomLabel->text();
}

void TextureInspector::onZoomChanged(double zoom)
{
    // Sharp squares from 100 % up; smoothing only where pixels are merged.
    if (m_Item)
        m_Item->setTransformationMode(zoom < 1 ? Qt::SmoothTransformation : Qt::FastTransformation);
    // Below 10 % one decimal is kept: zoom 1/64 is 1.5625 % and reads 1.6, while 2/3 reads 67.
    const double percent = zoom * 100;
    QString text = percent < 10 ? QString::number(percent, 'f', 1) : QString::number(qRound(percent));
    text = tr("%1 %").arg(text);
    if (m_View->isFitted())
        text = tr("%1 (fit)").arg(text);
    m_ZoomLabel->setText(m_Scene ? text : QString());
}

void TextureInspector::onPointerPixel(QPoint pixel)
{
    // The view reports (-1, -1) for a pointer off the picture. The upper bounds are those of the
    // decoded level, which pixelAt is about to read.
    if (!m_Scene || pixel.x() < 0 || pixel.x() >= m_Pixels.width || pixel.y() >= m_Pixels.height || pixel.y() < 0) {
        m_Pointer->clear();
        return;
    }
    m_Pointer->setText(pixelFactsText(pixel.x(), pixel.y(), pixelAt(m_Pixels, pixel.x(), pixel.y())));
}

void TextureInspector::updateControls()
{
    const bool shown = m_Texture != nullptr;
    m_Facts->setText(shown ? m_FactsPrefix + textureFactsText(*m_Texture) : QString());
    for (QAction *a : {m_ZoomIn, m_ZoomOut, m_Fit, m_ActualSize})
        a->setEnabled(shown);
    m_Channels->setEnabled(shown);
    m_Alpha->setEnabled(shown && m_Channel != PixelChannel::Alpha && m_Pixels.format == PreviewFormat::ARGB32);
    for (QAction *a : m_Channels->actions()) {
        if (PixelChannel(a->data().toInt()) == m_Channel)
            a->setChecked(true);
    }
    m_Alpha->setChecked(m_AlphaShown);

    m_LevelBox->blockSignals(true);
    m_LevelBox->clear();
    for (size_t i = 0; i < m_Levels.size(); ++i)
        m_LevelBox->addItem(tr("%1: %2 x %3").arg(i).arg(m_Levels[i].width).arg(m_Levels[i].height));
    m_LevelBox->setCurrentIndex(m_Level);
    m_LevelBox->setEnabled(m_Levels.size() > 1);
    m_LevelBox->blockSignals(false);
    if (!shown)
        m_ZoomLabel->clear();
}
