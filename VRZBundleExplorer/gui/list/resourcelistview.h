#ifndef VRZ_LIST_RESOURCELISTVIEW_H
#define VRZ_LIST_RESOURCELISTVIEW_H

#include <QListView>
#include <QString>
#include <QTreeView>

// The resource list's view: an ordinary list view that says something when it has no rows
// (how to start, or that the filter hides every row) instead of staying blank.
class ResourceListView : public QListView
{
    Q_OBJECT

public:
    explicit ResourceListView(QWidget *parent = nullptr);

    void setEmptyText(const QString &text);
    QString emptyText() const { return m_EmptyText; }
    // Lays the rows out again, for a change of the room rows need (a row drawn bold).
    void relayout() { scheduleDelayedItemsLayout(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_EmptyText;
};

// The details table: the same words as the list when it has no rows.
class ResourceTableView : public QTreeView
{
    Q_OBJECT

public:
    explicit ResourceTableView(QWidget *parent = nullptr);

    void setEmptyText(const QString &text);
    QString emptyText() const { return m_EmptyText; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_EmptyText;
};

#endif
