#ifndef VRZ_LIST_RESOURCELIST_H
#define VRZ_LIST_RESOURCELIST_H

#include "list/resourcefilter.h"

#include <QObject>

#include <vector>

namespace vrz {
class BundleDocument;
}
class QAbstractItemView;
class QComboBox;
class QLineEdit;
class ResourceListModel;
class ResourceListView;
class MarkedRowDelegate;
class QCheckBox;

// The resource list pane: the rows of the open bundle (ResourceListModel), the filter in front of
// them (ResourceFilterModel, fed by the filter field and the type choice) and what is selected.
// Everything the window asks of the list goes through here, in resource indices.
class ResourceList : public QObject
{
    Q_OBJECT

public:
    ResourceList(ResourceListView *view, QLineEdit *filterEdit, QComboBox *typeChoice, QObject *parent = nullptr);
    ~ResourceList() override;

    // Lists the resources of the document's open bundle and follows it: for each new bundle the
    // selection is cleared, the filter kept. Null: nothing. The document must outlive the list, or
    // be taken away first.
    void setDocument(const vrz::BundleDocument *document, const QString &rowPattern);

    // The selected rows' resource indices in index order; the first of them, or -1.
    std::vector<int> selectedIndices() const;
    int firstSelectedIndex() const;
    int selectedCount() const;
    // Selects the shown rows of these resources, the first of them current; others stay unselected.
    void selectResources(const std::vector<int> &indices);

    int shownCount() const;
    int totalCount() const;

    void setFilter(const QString &text, ResourceFilterModel::TypeChoice type);
    // The box that keeps only the rows a comparison marks or a pending edit changes.
    void setChangedOnlyBox(QCheckBox *box);
    void setChangedOnly(bool on);
    // Puts the keyboard in the filter field, its text selected for typing over.
    void focusFilter();

    // Another view of the same rows, filter and selection (the details table, the thumbnails).
    void addView(QAbstractItemView *view);
    // The view the user works in: it takes the keyboard from the filter and is kept in sight.
    void setActiveView(QAbstractItemView *view);
    QAbstractItemView *activeView() const { return m_Active; }
    // Shows only the damaged rows, or all again.
    void showOnlyDamaged(bool only);

    ResourceListModel *model() const { return m_Model; }
    ResourceFilterModel *filter() const { return m_Filter; }
    ResourceListView *view() const { return m_View; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // The set of selected resources changed (not merely the current row).
    void selectionChanged();
    // The number of shown rows changed, or the bundle.
    void rowsChanged();

private:
    void bundleChanged();
    void applyFilter();
    void checkSelection();
    void updateEmptyText();
    void updateRowRoom();

    ResourceListView *m_View;
    QAbstractItemView *m_Active;
    std::vector<QAbstractItemView *> m_Others; // the views added beside the list
    // The views added beside the list, sharing its rows and selection.
    std::vector<QAbstractItemView *> m_OtherViews;
    QLineEdit *m_FilterEdit;
    QComboBox *m_TypeChoice;
    ResourceListModel *m_Model;
    ResourceFilterModel *m_Filter;
    MarkedRowDelegate *m_Delegate;
    QCheckBox *m_ChangedOnly = nullptr;
    std::vector<int> m_LastSelection;
    QString m_WidestText;
};

#endif
