#include "list/thumbnails.h"

#include "container/bundlefile.h"
#include "container/workerpool.h"
#include "content/ddstexture.h"
#include "content/texturelevels.h"
#include "document/bundledocument.h"
#include "edit/pendingchanges.h"
#include "list/resourcelistmodel.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cmath>

using namespace vrz;

namespace {

// Rows asked for and not yet begun: beyond this many, the oldest asks are dropped (the rows
// scrolled past); a row still in sight asks again when it is painted.
constexpr size_t kMostWanted = 256;
// Thumbnails kept: 96 x 96 x 4 bytes each, some 4,000 of them.
constexpr int kCacheBytes = 144 * 1024 * 1024;
// What the workers may hold at once: a texture's parts are up to 16 MiB each.
constexpr quint64 kWorkBudget = 256ull << 20;

// The smallest level that still covers size x size (or the top one when none is that large): a
// 2048 x 2048 texture's thumbnail decodes its 128 x 128 level, not four million pixels.
int levelFor(const CDDSTexture &texture, int size)
{
    const std::vector<TextureLevel> levels = textureLevels(texture);
    int chosen = 0;
    for (int i = 0; i < int(levels.size()); ++i) {
        if (levels[size_t(i)].width < size && levels[size_t(i)].height < size)
            break;
        chosen = i;
    }
    return chosen;
}

QImage makeThumbnail(const BundleFile &bundle, int index, const PendingVersionPtr &pending, int size, qreal ratio)
{
    // What the document would show, read here from the version the job was given: the document's
    // own edits change under the GUI thread.
    const std::unique_ptr<CDDSTexture> texture(pending ? loadPendingTexture(*pending) : loadTexture(bundle, index));
    if (!texture)
        return QImage();
    PreviewPixels pixels;
    size = int(std::ceil(size * ratio));
    if (!makeLevelPixels(*texture, levelFor(*texture, size), pixels))
        return QImage();
    const QImage view(pixels.bytes.data(), pixels.width, pixels.height, pixels.bytesPerLine,
                      pixels.format == PreviewFormat::RGB888 ? QImage::Format_RGB888 : QImage::Format_ARGB32);
    // Both give a picture of its own: the pixels go when this returns. On a scaled screen the
    // picture has the screen's pixels, drawn at the square's size.
    QImage picture = view.width() <= size && view.height() <= size
                         ? view.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                         : view.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    return picture;
}

} // namespace

struct ThumbnailProvider::Job
{
    const BundleFile *bundle;
    int index;
    quint64 serial;
    PendingVersionPtr pending;
    int size;
    qreal ratio;
    std::shared_ptr<std::atomic<bool>> cancel;
};

ThumbnailProvider::ThumbnailProvider(const BundleDocument *document, int size, QObject *parent)
    : QObject(parent)
    , m_Document(document)
    , m_Size(size)
    , m_Cancel(std::make_shared<std::atomic<bool>>(false))
    , m_Pictures(kCacheBytes)
{
    connect(document, &BundleDocument::bundleAboutToChange, this, &ThumbnailProvider::stopAll);
    connect(document, &BundleDocument::pendingChanged, this, &ThumbnailProvider::forget);
}

ThumbnailProvider::~ThumbnailProvider()
{
    stopAll();
}

void ThumbnailProvider::stopAll()
{
    // The jobs hold the bundle: they are done before it goes. Each is at most one texture's work.
    m_Cancel->store(true);
    m_Pool.reset();
    m_Cancel = std::make_shared<std::atomic<bool>>(false);
    m_Pictures.clear();
    m_Failed.clear();
    m_Wanted.clear();
    m_Making.clear();
    m_Serial.clear();
    m_Running = 0;
}

void ThumbnailProvider::forget(int index)
{
    m_Pictures.remove(index);
    m_Failed.erase(index);
    ++m_Serial[index];
}

ThumbnailProvider::State ThumbnailProvider::request(int index)
{
    const BundleFile *bundle = m_Document->openBundle();
    if (!bundle || !bundle->hasResource(index) || bundle->resource(index).type != ResourceTexture)
        return State::None;
    if (m_Pictures.contains(index))
        return State::Ready;
    if (m_Failed.count(index))
        return State::Failed;
    if (!m_Making.count(index)) {
        const auto at = std::find(m_Wanted.begin(), m_Wanted.end(), index);
        if (at != m_Wanted.end())
            m_Wanted.erase(at);
        m_Wanted.push_back(index);
        if (m_Wanted.size() > kMostWanted)
            m_Wanted.pop_front();
        startJobs();
    }
    return State::Making;
}

QImage ThumbnailProvider::thumbnail(int index) const
{
    const QImage *picture = m_Pictures.object(index);
    return picture ? *picture : QImage();
}

void ThumbnailProvider::startJobs()
{
    const BundleFile *bundle = m_Document->openBundle();
    if (!bundle)
        return;
    // Half the cores at most: the GUI thread and the preview keep theirs.
    if (!m_Pool)
        m_Pool = std::make_unique<WorkerPool>(std::clamp(QThread::idealThreadCount() / 2, 1, 4), kWorkBudget);
    while (m_Running < m_Pool->threadCount() && !m_Wanted.empty()) {
        const int index = m_Wanted.back();
        m_Wanted.pop_back();
        const quint64 serial = m_Serial[index];
        m_Making[index] = serial;
        ++m_Running;
        Job job{bundle, index, serial, m_Document->changes()->version(index), m_Size, qApp->devicePixelRatio(),
                m_Cancel};
        QPointer<ThumbnailProvider> self(this);
        WorkerPool *pool = m_Pool.get();
        m_Pool->post([job, self, pool](int) {
            if (job.cancel->load())
                return;
            const ResourceInfo &r = job.bundle->resource(job.index);
            const MemoryBudget::Hold hold(pool->budget(), quint64(r.headerSize) + r.bodySize);
            const QImage picture = makeThumbnail(*job.bundle, job.index, job.pending, job.size, job.ratio);
            BundleFile::releaseThreadBuffers();
            if (job.cancel->load())
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, job, picture] {
                    if (self && !job.cancel->load())
                        self->finished(job.index, job.serial, picture, !picture.isNull());
                },
                Qt::QueuedConnection);
        });
    }
}

void ThumbnailProvider::finished(int index, quint64 serial, const QImage &picture, bool ok)
{
    --m_Running;
    m_Making.erase(index);
    // Made from a version the row no longer has: the repaint asks again.
    if (serial == m_Serial[index]) {
        if (ok)
            m_Pictures.insert(index, new QImage(picture), int(std::min<qsizetype>(picture.sizeInBytes(), kCacheBytes)));
        else
            m_Failed[index] = true;
    }
    emit ready(index);
    startJobs();
}

ThumbnailDelegate::ThumbnailDelegate(ThumbnailProvider *provider, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_Provider(provider)
{
}

QSize ThumbnailDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const int line = option.fontMetrics.height();
    return QSize(m_Provider->size() + 12, m_Provider->size() + 12 + line);
}

void ThumbnailDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = opt.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    if (selected)
        painter->fillRect(opt.rect, opt.palette.brush(group, QPalette::Highlight));

    const int size = m_Provider->size();
    const QRect square(opt.rect.left() + (opt.rect.width() - size) / 2, opt.rect.top() + 6, size, size);
    const int resource = index.data(ResourceListModel::ResourceIndexRole).toInt();
    const ThumbnailProvider::State state = m_Provider->request(resource);
    painter->save();
    if (state == ThumbnailProvider::State::Ready) {
        const QImage picture = m_Provider->thumbnail(resource);
        const QSize shown = picture.deviceIndependentSize().toSize();
        const QRect at(square.left() + (size - shown.width()) / 2, square.top() + (size - shown.height()) / 2,
                       shown.width(), shown.height());
        // Transparent texels over a checkerboard, as the preview shows them.
        painter->fillRect(at, QBrush(QColor(0xcc, 0xcc, 0xcc), Qt::Dense4Pattern));
        painter->drawImage(at, picture);
    } else {
        painter->setPen(opt.palette.color(QPalette::Mid));
        painter->drawRect(square.adjusted(0, 0, -1, -1));
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        const int iconSize = state == ThumbnailProvider::State::Making ? 16 : 32;
        icon.paint(painter, square.left() + (size - iconSize) / 2, square.top() + (size - iconSize) / 2, iconSize,
                   iconSize);
    }
    // The badges of a pending edit or damage stay visible over a picture too.
    if (state == ThumbnailProvider::State::Ready
        && (index.data(ResourceListModel::MarkedRole).toBool() || index.data(ResourceListModel::DamagedRole).toBool()))
        index.data(Qt::DecorationRole).value<QIcon>().paint(painter, square.right() - 16, square.bottom() - 16, 16, 16);
    const QString name = vrz::resourceBaseName(resource);
    painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const QRect caption(opt.rect.left() + 2, square.bottom() + 3, opt.rect.width() - 4, opt.fontMetrics.height());
    painter->drawText(caption, Qt::AlignHCenter | Qt::AlignTop, opt.fontMetrics.elidedText(name, Qt::ElideRight, caption.width()));
    painter->restore();
}
