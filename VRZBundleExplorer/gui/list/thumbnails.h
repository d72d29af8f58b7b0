#ifndef VRZ_LIST_THUMBNAILS_H
#define VRZ_LIST_THUMBNAILS_H

#include <QCache>
#include <QImage>
#include <QObject>
#include <QStyledItemDelegate>

#include <atomic>
#include <deque>
#include <map>
#include <memory>

namespace vrz {
class BundleDocument;
class WorkerPool;
}

// Small pictures of the document's textures for the thumbnail view, made on worker threads only
// when a row asks for one, from the smallest mip level that still fills the square. The rows
// asked for last are made first, so that scrolling through 10,000 rows makes the ones in sight,
// not the ones passed on the way; what was passed long ago is forgotten. A pending edit's
// thumbnail shows the edit. Made pictures are kept up to a memory bound.
class ThumbnailProvider : public QObject
{
    Q_OBJECT

public:
    ThumbnailProvider(const vrz::BundleDocument *document, int size, QObject *parent = nullptr);
    ~ThumbnailProvider() override;

    int size() const { return m_Size; }

    enum class State { None, Making, Ready, Failed };
    // None: not a texture (nothing is made); otherwise whether its picture is there yet. Asking a
    // texture that has none starts making it.
    State request(int index);
    // The picture, null unless request(index) says Ready.
    QImage thumbnail(int index) const;

signals:
    // The picture of index is made, or could not be.
    void ready(int index);

private:
    struct Job;
    void startJobs();
    void finished(int index, quint64 serial, const QImage &picture, bool ok);
    void forget(int index);
    void stopAll();

    const vrz::BundleDocument *m_Document;
    int m_Size;
    std::unique_ptr<vrz::WorkerPool> m_Pool;
    std::shared_ptr<std::atomic<bool>> m_Cancel;
    QCache<int, QImage> m_Pictures;
    std::map<int, bool> m_Failed; // true: could not be made
    std::deque<int> m_Wanted;     // newest last
    std::map<int, quint64> m_Making; // index -> serial of the job making it
    std::map<int, quint64> m_Serial; // bumped when an index's content changes
    int m_Running = 0;
};

// Draws a thumbnail square with the resource's name below: the picture when made, the type's
// icon for rows that have none, a frame while it is being made.
class ThumbnailDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    ThumbnailDelegate(ThumbnailProvider *provider, QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    ThumbnailProvider *m_Provider;
};

#endif
