/*
 * One event filter turns drags over the watched widgets into calls of two callbacks. pictureOf
 * decides whether a drag concerns this object at all; if not, the event passes on unhandled.
 * Otherwise m_Target judges the spot under the pointer, and the event ends here whether taken or
 * refused.
 */
#include "edit/picturedrop.h"

#include "edit/bundleeditor.h"

#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace vrz {

PictureDrop::PictureDrop(Target target, Dropped dropped, QObject *parent)
    : QObject(parent)
    , m_Target(std::move(target))
    , m_Dropped(std::move(dropped))
{
}

void PictureDrop::watch(QWidget *widget)
{
    // Without this Qt sends the widget no drag events, and the filter would have nothing to see.
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

QString PictureDrop::pictureOf(const QMimeData *data)
{
    // Two pictures dragged together give an empty path, just as no picture does.
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return QString();
    const QUrl url = data->urls().first();
    if (!url.isLocalFile() || !BundleEditor::isPictureFile(url.toLocalFile()))
        return QString();
    return url.toLocalFile();
}

bool PictureDrop::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        // Anything but a picture (a bundle, say) is left to whoever else takes drops here.
        if (pictureOf(drag->mimeData()).isEmpty())
            return QObject::eventFilter(watched, event);
        // Index 0 is a valid resource; only negative values refuse.
        if (m_Target(watched, drag->position().toPoint()) >= 0)
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QString path = pictureOf(drop->mimeData());
        if (path.isEmpty())
            return QObject::eventFilter(watched, event);
        const int index = m_Target(watched, drop->position().toPoint());
        if (index < 0) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        // Index and path are captured by value because the event is gone when the timer fires;
        // with this as context, destroying the object first cancels the call.
        QTimer::singleShot(0, this, [this, index, path] { m_Dropped(index, path); });
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace vrz
