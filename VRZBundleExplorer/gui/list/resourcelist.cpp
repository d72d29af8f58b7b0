#include "list/resourcelist.h"

#include "document/bundledocument.h"
#include "list/resourcelistmodel.h"
#include "list/resourcelistview.h"
#include "list/markedrow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

ResourceList::ResourceList(ResourceListView *view, QLineEdit *filterEdit, QComboBox *typeChoice, QObject *parent)
    : QObject(parent)
    , m_View(view)
    , m_Active(view)
    , m_FilterEdit(filterEdit)
    , m_TypeChoice(typeChoice)
    , m_Model(new ResourceListModel(this))
    , m_Filter(new ResourceFilterModel(this))
    , m_Delegate(new MarkedRowDelegate(view))
{
    m_Filter->setResourceModel(m_Model);
    m_View->setModel(m_Filter);
    m_View->setItemDelegate(m_Delegate);
    m_View->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_View->setUniformItemSizes(true);

    // In the order of ResourceFilterModel::TypeChoice.
    m_TypeChoice->clear();
    m_TypeChoice->addItems(
        {tr("All types"), tr("Textures"), tr("Models"), tr("Materials"), tr("Unknown types"), tr("Damaged")});
    m_FilterEdit->setClearButtonEnabled(true);

    connect(m_FilterEdit, &QLineEdit::textChanged, this, &ResourceList::applyFilter);
    // Enter takes the keyboard to the rows found, the first of them chosen when none is.
    connect(m_FilterEdit, &QLineEdit::returnPressed, this, [this] {
        if (m_Filter->rowCount() == 0)
            return;
        if (m_View->selectionModel()->selection().isEmpty())
            m_View->setCurrentIndex(m_Filter->index(0, 0));
        m_Active->setFocus(Qt::OtherFocusReason);
    });
    m_FilterEdit->installEventFilter(this);
    connect(m_TypeChoice, &QComboBox::currentIndexChanged, this, &ResourceList::applyFilter);
    connect(m_View->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ResourceList::checkSelection);
    connect(m_Model, &ResourceListModel::marksChanged, this, [this] {
        if (m_Model->hasMarks() != m_Delegate->isBold())
            updateRowRoom();
        // A row that a pending edit now changes, or no longer does.
        if (m_Filter->changedOnly()) {
            m_Filter->invalidate();
            emit rowsChanged();
        }
    });
    updateEmptyText();
}

ResourceList::~ResourceList() = default;

void ResourceList::setDocument(const vrz::BundleDocument *document, const QString &rowPattern)
{
    if (m_Model->document())
        disconnect(m_Model->document(), nullptr, this, nullptr);
    // Repainting and relayout during the reset would cost more than the reset itself.
    m_View->setUpdatesEnabled(false);
    m_Model->setDocument(document, rowPattern);
    // After the model's own connections: the rows are the new bundle's by the time bundleChanged
    // comes here.
    if (document) {
        connect(document, &vrz::BundleDocument::bundleAboutToChange, this,
                [this] { m_View->setUpdatesEnabled(false); });
        connect(document, &vrz::BundleDocument::bundleChanged, this, &ResourceList::bundleChanged);
        connect(document, &vrz::BundleDocument::comparisonChanged, this, &ResourceList::bundleChanged);
        connect(document, &vrz::BundleDocument::damageChanged, this, [this] {
            m_Filter->refilter();
            updateEmptyText();
            checkSelection();
            emit rowsChanged();
        });
    }
    bundleChanged();
}

void ResourceList::addView(QAbstractItemView *view)
{
    m_OtherViews.push_back(view);
    view->setModel(m_Filter);
    QItemSelectionModel *own = view->selectionModel();
    view->setSelectionModel(m_View->selectionModel());
    delete own;
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Others.push_back(view);
    updateEmptyText();
}

void ResourceList::setActiveView(QAbstractItemView *view)
{
    m_Active = view;
    const QModelIndex current = m_View->currentIndex();
    if (current.isValid())
        m_Active->scrollTo(current);
}

void ResourceList::showOnlyDamaged(bool only)
{
    using Choice = ResourceFilterModel::TypeChoice;
    if (only)
        setFilter(m_FilterEdit->text(), Choice::Damaged);
    else if (m_Filter->typeChoice() == Choice::Damaged)
        setFilter(m_FilterEdit->text(), Choice::All);
}

void ResourceList::bundleChanged()
{
    m_WidestText = m_Model->widestRowText(TextWidthEstimate(m_View->font()));
    updateRowRoom();
    m_View->setUpdatesEnabled(true);
    // Another bundle starts at its first row, not where the last one was scrolled to.
    m_View->scrollToTop();
    for (QAbstractItemView *view : m_OtherViews)
        view->scrollToTop();
    updateEmptyText();
    // A reset clears the selection without a word.
    checkSelection();
    emit rowsChanged();
}

void ResourceList::updateRowRoom()
{
    // Every row gets the room of the widest one: the list lays all rows out at one size. Marks
    // change no text, only whether that room is measured in bold; a comparison's words take room
    // after the text.
    const QString tag = m_Model->widestTag();
    m_Delegate->setWidestText(tag.isEmpty() ? m_WidestText : m_WidestText + MarkedRowDelegate::tagGap() + tag,
                              m_Model->hasMarks());
    m_View->relayout();
}

void ResourceList::applyFilter()
{
    const int choice = std::max(0, m_TypeChoice->currentIndex());
    setFilter(m_FilterEdit->text(), ResourceFilterModel::TypeChoice(choice));
}

void ResourceList::setFilter(const QString &text, ResourceFilterModel::TypeChoice type)
{
    // The field and the choice box show what filters, whoever set it.
    if (m_FilterEdit->text() != text)
        m_FilterEdit->setText(text);
    if (m_TypeChoice->currentIndex() != int(type))
        m_TypeChoice->setCurrentIndex(int(type));
    if (text == m_Filter->filterText() && type == m_Filter->typeChoice())
        return;
    m_Filter->setFilter(text, type);
    updateEmptyText();
    checkSelection();
    // Keep the row the user was on in sight.
    const QModelIndex current = m_View->currentIndex();
    if (current.isValid())
        m_Active->scrollTo(current);
    emit rowsChanged();
}

void ResourceList::setChangedOnlyBox(QCheckBox *box)
{
    m_ChangedOnly = box;
    connect(box, &QCheckBox::toggled, this, &ResourceList::setChangedOnly);
    updateEmptyText();
}

void ResourceList::setChangedOnly(bool on)
{
    if (m_ChangedOnly && m_ChangedOnly->isChecked() != on)
        m_ChangedOnly->setChecked(on);
    if (on == m_Filter->changedOnly())
        return;
    m_Filter->setChangedOnly(on);
    updateEmptyText();
    checkSelection();
    const QModelIndex current = m_View->currentIndex();
    if (current.isValid())
        m_View->scrollTo(current);
    emit rowsChanged();
}

bool ResourceList::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_FilterEdit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Escape in the filter field empties it, as in a search field.
        if (key == Qt::Key_Escape && !m_FilterEdit->text().isEmpty()) {
            m_FilterEdit->clear();
            return true;
        }
        // Down goes from the field to the first row found, as from a search field to its results.
        if (key == Qt::Key_Down && m_Filter->rowCount() > 0) {
            const QModelIndex first = m_Filter->index(0, 0);
            m_View->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect
                                                                 | QItemSelectionModel::Rows);
            m_Active->scrollTo(first);
            m_Active->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void ResourceList::focusFilter()
{
    m_FilterEdit->setFocus(Qt::ShortcutFocusReason);
    m_FilterEdit->selectAll();
}

std::vector<int> ResourceList::selectedIndices() const
{
    std::vector<int> indices;
    const QItemSelection selection = m_View->selectionModel()->selection();
    for (const QItemSelectionRange &range : selection) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            // A removed resource's row stands for no resource of this bundle.
            const int source = m_Filter->mapToSource(m_Filter->index(row, 0)).row();
            if (!m_Model->isRemovedRow(source))
                indices.push_back(source);
        }
    }
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return indices;
}

int ResourceList::firstSelectedIndex() const
{
    // Sorted by a column, any selected row may have the lowest index.
    if (m_Filter->sortColumn() >= 0) {
        const std::vector<int> selected = selectedIndices();
        return selected.empty() ? -1 : selected.front();
    }
    // In index order, the topmost selected row has the lowest index.
    int top = -1;
    const QItemSelection selection = m_View->selectionModel()->selection();
    for (const QItemSelectionRange &range : selection) {
        if (range.isValid() && (top < 0 || range.top() < top))
            top = range.top();
    }
    if (top < 0)
        return -1;
    // Removed resources' rows come after every resource's: the topmost one is none when it is one.
    const QModelIndex source = m_Filter->mapToSource(m_Filter->index(top, 0));
    return source.isValid() && !m_Model->isRemovedRow(source.row()) ? source.row() : -1;
}

int ResourceList::selectedCount() const
{
    return int(m_LastSelection.size());
}

void ResourceList::selectResources(const std::vector<int> &indices)
{
    QItemSelection selection;
    QModelIndex first;
    for (const int i : indices) {
        if (i < 0 || i >= m_Model->resourceRows())
            continue;
        const QModelIndex shown = m_Filter->mapFromSource(m_Model->index(i));
        if (!shown.isValid())
            continue;
        selection.merge(QItemSelection(shown, shown), QItemSelectionModel::Select);
        if (!first.isValid() || shown.row() < first.row())
            first = shown;
    }
    QItemSelectionModel *model = m_View->selectionModel();
    if (first.isValid())
        model->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    model->select(selection, QItemSelectionModel::ClearAndSelect);
    if (first.isValid())
        m_Active->scrollTo(first);
}

int ResourceList::shownCount() const
{
    return m_Filter->rowCount();
}

int ResourceList::totalCount() const
{
    return m_Model->rowCount();
}

void ResourceList::checkSelection()
{
    std::vector<int> now = selectedIndices();
    if (now == m_LastSelection)
        return;
    m_LastSelection.swap(now);
    emit selectionChanged();
}

void ResourceList::updateEmptyText()
{
    // The window's texts: the two commands a user starts with.
    QString text;
    if (!m_Model->bundle())
        text = tr("No bundle is open.\n\nChoose \"Open...\" in the File menu (Ctrl+O), or drop a bundle file here.");
    else if (m_Model->rowCount() == 0)
        text = tr("This bundle holds no resources.");
    else if (m_Filter->rowCount() == 0 && m_Filter->changedOnly() && m_Filter->filterText().isEmpty()
             && m_Filter->typeChoice() == ResourceFilterModel::TypeChoice::All)
        text = tr("No row is changed.");
    else if (m_Filter->rowCount() == 0 && m_Filter->typeChoice() == ResourceFilterModel::TypeChoice::Damaged)
        text = tr("No resource is damaged.");
    else if (m_Filter->rowCount() == 0)
        text = tr("No row matches the filter.");
    m_View->setEmptyText(text);
    for (QAbstractItemView *view : m_Others) {
        if (auto *list = qobject_cast<ResourceListView *>(view))
            list->setEmptyText(text);
        else if (auto *table = qobject_cast<ResourceTableView *>(view))
            table->setEmptyText(text);
    }
    m_FilterEdit->setEnabled(m_Model->bundle() != nullptr);
    m_TypeChoice->setEnabled(m_Model->bundle() != nullptr);
    if (m_ChangedOnly)
        m_ChangedOnly->setEnabled(m_Model->bundle() != nullptr);
}
