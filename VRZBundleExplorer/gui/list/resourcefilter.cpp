#include "list/resourcefilter.h"

#include "container/bundleformat.h"
#include "list/resourcelistmodel.h"

using namespace vrz;

ResourceFilterModel::ResourceFilterModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // The rows are never sorted, and a pending change (a row drawn bold) changes no row's text.
    setDynamicSortFilter(false);
}

void ResourceFilterModel::setResourceModel(ResourceListModel *model)
{
    m_Model = model;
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
    }
    return true;
}

void ResourceFilterModel::setFilter(const QString &text, TypeChoice type)
{
    if (text == m_Text && type == m_Type)
        return;
    m_Text = text;
    m_Type = type;
    invalidateFilter();
}

bool ResourceFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    if (!m_Model)
        return true;
    if (m_Type != TypeChoice::All && !typeMatches(m_Type, m_Model->type(sourceRow)))
        return false;
    if (m_Text.isEmpty())
        return true;
    const std::vector<QString> &texts = m_Model->allRowTexts();
    return texts[size_t(sourceRow)].contains(m_Text, Qt::CaseInsensitive);
}
