#include "list/resourcefilter.h"

#include "container/bundleformat.h"
#include "list/resourcelistmodel.h"

using namespace vrz;

ResourceFilterModel::ResourceFilterModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // A pending change (a row drawn bold) changes no row's text; a sorted view keeps its order
    // until sorted again rather than moving rows under the pointer.
    setDynamicSortFilter(false);
    setSortRole(ResourceListModel::SortRole);
}

void ResourceFilterModel::refilter()
{
    if (m_Type == TypeChoice::Damaged)
        invalidate();
}

void ResourceFilterModel::setResourceModel(ResourceListModel *model)
{
    m_Model = model;
    // New rows (another bundle) are searched again before they are filtered: connected before the
    // proxy's own handlers, which filter the new rows at once.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_TextMatches.clear(); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        if (!m_Text.isEmpty())
            m_TextMatches = m_Model->rowsContaining(m_Text);
    });
    setSourceModel(model);
}

bool ResourceFilterModel::typeMatches(TypeChoice choice, quint32 type)
{
    switch (choice) {
    case TypeChoice::All:
        return true;
    case TypeChoice::Texture:
        return type == ResourceTexture;
    case TypeChoice::Model:
        return type == ResourceModel;
    case TypeChoice::Material:
        return type == ResourceMaterial;
    case TypeChoice::Unknown:
        return type != ResourceTexture && type != ResourceModel && type != ResourceMaterial;
    case TypeChoice::Damaged:
        return true;
    }
    return true;
}

void ResourceFilterModel::setFilter(const QString &text, TypeChoice type)
{
    if (text == m_Text && type == m_Type)
        return;
    if (text != m_Text || m_TextMatches.size() != size_t(m_Model ? m_Model->rowCount() : 0))
        m_TextMatches = m_Model ? m_Model->rowsContaining(text) : std::vector<char>();
    m_Text = text;
    m_Type = type;
    // Filtering afresh is a layout change, the rows worked out again when the view next asks:
    // removing 99,000 hidden rows range by range, as invalidateFilter() does, costs several times
    // more. Selected rows that stay shown stay selected.
    invalidate();
}

void ResourceFilterModel::setChangedOnly(bool on)
{
    if (on == m_ChangedOnly)
        return;
    m_ChangedOnly = on;
    invalidate();
}

bool ResourceFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    if (!m_Model)
        return true;
    if (m_ChangedOnly && !m_Model->isChangedRow(sourceRow))
        return false;
    if (m_Type != TypeChoice::All && !typeMatches(m_Type, m_Model->type(sourceRow)))
        return false;
    if (m_Type == TypeChoice::Damaged && !m_Model->isDamaged(sourceRow))
        return false;
    if (m_Text.isEmpty())
        return true;
    return size_t(sourceRow) < m_TextMatches.size() && m_TextMatches[size_t(sourceRow)];
}
