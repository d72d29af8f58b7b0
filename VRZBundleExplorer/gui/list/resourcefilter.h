#ifndef VRZ_LIST_RESOURCEFILTER_H
#define VRZ_LIST_RESOURCEFILTER_H

#include <QSortFilterProxyModel>
#include <QString>

#include <vector>

class ResourceListModel;

// Which rows of the resource list show: those whose text contains the typed text (any case) and
// whose type is the chosen one (or, as a choice of its own, that are damaged). Rows keep their index
// order unless a view sorts them by a column.
class ResourceFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    // The type choices, in the order the filter's choice box offers them.
    enum class TypeChoice { All, Texture, Model, Material, Unknown, Damaged };

    explicit ResourceFilterModel(QObject *parent = nullptr);

    void setResourceModel(ResourceListModel *model);
    // Applies both at once, so that a change of either re-examines the rows only once.
    void setFilter(const QString &text, TypeChoice type);
    QString filterText() const { return m_Text; }
    TypeChoice typeChoice() const { return m_Type; }
    bool isFiltering() const { return !m_Text.isEmpty() || m_Type != TypeChoice::All || m_ChangedOnly; }
    // What a choice that depends on more than the type (damage) is worked out from changed.
    void refilter();
    // Only the rows a comparison marks or a pending edit changes.
    void setChangedOnly(bool on);
    bool changedOnly() const { return m_ChangedOnly; }

    static bool typeMatches(TypeChoice choice, quint32 type);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    ResourceListModel *m_Model = nullptr;
    // Per source row: its text contains m_Text. Worked out once per change of the text.
    std::vector<char> m_TextMatches;
    QString m_Text;
    TypeChoice m_Type = TypeChoice::All;
    bool m_ChangedOnly = false;
};

#endif
