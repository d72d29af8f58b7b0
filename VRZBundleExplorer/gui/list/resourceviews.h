#ifndef VRZ_LIST_RESOURCEVIEWS_H
#define VRZ_LIST_RESOURCEVIEWS_H

#include <QObject>

#include <vector>

namespace vrz {
class BundleDocument;
}
class QAbstractItemView;
class QAction;
class QActionGroup;
class QFrame;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QTreeView;
class QVBoxLayout;
class QWidget;
class ResourceList;
class ThumbnailProvider;

// The ways the list pane shows the rows, all of the same rows, filter and selection: the list,
// a table of sortable columns, a grid of thumbnails; the actions that choose among them; and the
// bar above them that says how many resources the check found damaged, with a button that shows
// only those.
class ResourceViews : public QObject
{
    Q_OBJECT

public:
    enum Kind { List, Details, Thumbnails };

    // Puts the views where the list view stood in paneLayout and the bar at its top.
    ResourceViews(ResourceList *list, vrz::BundleDocument *document, QWidget *pane, QVBoxLayout *paneLayout,
                  QObject *parent = nullptr);
    ~ResourceViews() override;

    void show(Kind kind);
    Kind shown() const { return m_Shown; }
    // Every view of the rows, the list first.
    std::vector<QAbstractItemView *> views() const;
    QTreeView *details() const { return m_Details; }
    QListView *thumbnails() const { return m_Thumbnails; }
    ThumbnailProvider *thumbnailProvider() const { return m_Provider; }
    // The View menu's entries, one checked.
    QList<QAction *> actions() const;

    QFrame *damageBar() const { return m_Bar; }

private:
    void updateDamageBar();

    ResourceList *m_List;
    vrz::BundleDocument *m_Document;
    QWidget *m_Pane;
    int m_PaneMaximum;
    int m_ListWidth = 0; // the list's width when a wider view took over
    QStackedWidget *m_Stack;
    QTreeView *m_Details;
    QListView *m_Thumbnails;
    ThumbnailProvider *m_Provider;
    QActionGroup *m_Group;
    Kind m_Shown = List;
    QFrame *m_Bar;
    QLabel *m_BarText;
    QPushButton *m_BarButton;
};

#endif
