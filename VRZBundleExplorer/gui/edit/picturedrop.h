#ifndef VRZ_PICTUREDROP_H
#define VRZ_PICTUREDROP_H

#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>

class QMimeData;

namespace vrz {

// Lets picture files be dropped on a widget (the list's rows, the preview): watched widgets accept
// a drag of one local picture file only where target() names a resource, and a drop hands the file
// and that resource to dropped() once the drop has finished, so no question is asked while the
// dragging program waits.
class PictureDrop : public QObject
{
    Q_OBJECT

public:
    // target: the resource a drop at pos (in the watched widget) would replace, or -1.
    using Target = std::function<int(QObject *watched, const QPoint &pos)>;
    using Dropped = std::function<void(int index, const QString &path)>;
    PictureDrop(Target target, Dropped dropped, QObject *parent = nullptr);

    // Starts accepting drops on widget (a scroll area's viewport, for a view).
    void watch(QWidget *widget);
    // The one local picture file that data carries, or empty.
    static QString pictureOf(const QMimeData *data);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Target m_Target;
    Dropped m_Dropped;
};

} // namespace vrz

#endif
