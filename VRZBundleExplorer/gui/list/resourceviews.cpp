/*
 * Builds the stack of three views and the damage bar, then keeps them in step with the list and
 * the document. Construction swaps the list's view for the stack and hands the two new views to
 * the ResourceList. Afterwards a menu action leads to show(), which switches the stack, shares out
 * the splitter and tells the list which view is active. The bar's button, two document signals and
 * the list's rowsChanged end in updateDamageBar(), which works the bar out afresh from document
 * and filter.
 */
#include "list/resourceviews.h"

#include "desktoppalette.h"
#include "document/bundledocument.h"
#include "list/resourcefilter.h"
#include "list/resourcelist.h"
#include "list/resourcelistmodel.h"
#include "list/resourcelistview.h"
#include "list/thumbnails.h"

#include <QAction>
#include <QActionGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

using namespace vrz;

namespace {

// Side of the square in device-independent pixels: the provider multiplies it by the screen's
// ratio, so at 1.5 a picture is made up to 144 pixels wide.
constexpr int kThumbnailSize = 96;

} // namespace

ResourceViews::ResourceViews(ResourceList *list, BundleDocument *document, QWidget *pane, QVBoxLayout *paneLayout,
                             QObject *parent)
    : QObject(parent)
    , m_List(list)
    , m_Document(document)
    , m_Pane(pane)
    , m_PaneMaximum(pane->maximumWidth())
    , m_Stack(new QStackedWidget(pane))
    , m_Details(new ResourceTableView)
    , m_Thumbnails(new ResourceListView)
    , m_Provider(new ThumbnailProvider(document, kThumbnailSize, this))
    , m_Group(new QActionGroup(this))
    , m_Bar(new QFrame(pane))
    , m_BarText(new QLabel(m_Bar))
    , m_BarButton(new QPushButton(m_Bar))
{
    m_Stack->setObjectName(QStringLiteral("resourceViews"));
    QWidget *listView = list->view();
    // The item that held the list is handed back to us.
    delete paneLayout->replaceWidget(listView, m_Stack);
    // The first widget added becomes the current one, so the stack starts on the list, as m_Shown
    // does.
    m_Stack->addWidget(listView);
    m_Stack->addWidget(m_Details);
    m_Stack->addWidget(m_Thumbnails);

    m_Details->setObjectName(QStringLiteral("detailsView"));
    m_Details->setAccessibleName(tr("Resources"));
    m_Details->setRootIsDecorated(false);
    m_Details->setUniformRowHeights(true);
    m_Details->setAllColumnsShowFocus(true);
    list->addView(m_Details);
    // Index order until the user picks a column.
    m_Details->header()->setSortIndicator(-1, Qt::AscendingOrder);
    // Turning sorting on sorts at once by the header's indicator, so the indicator has to be
    // cleared before this.
    m_Details->setSortingEnabled(true);
    m_Details->header()->setStretchLastSection(true);
    m_Details->header()->setSectionResizeMode(QHeaderView::Interactive);
    const QFontMetrics metrics(m_Details->font());
    m_Details->setColumnWidth(ResourceListModel::RowColumn, metrics.horizontalAdvance(QStringLiteral("file_00000 (material) [0.292969 KB]")) + 32);
    // The state column gets no width here, since the last section stretches over what is left.
    for (const auto &[column, sample] : {std::pair{ResourceListModel::TypeColumn, "material"},
                                         {ResourceListModel::SizeColumn, "1023 KB"},
                                         {ResourceListModel::FormatColumn, "32-bit"},
                                         {ResourceListModel::DimensionsColumn, "Width x height"},
                                         {ResourceListModel::MipColumn, "Mip levels"}})
        m_Details->setColumnWidth(column, metrics.horizontalAdvance(QLatin1String(sample)) + 24);

    m_Thumbnails->setObjectName(QStringLiteral("thumbnailView"));
    m_Thumbnails->setAccessibleName(tr("Resources"));
    m_Thumbnails->setViewMode(QListView::IconMode);
    m_Thumbnails->setMovement(QListView::Static);
    m_Thumbnails->setResizeMode(QListView::Adjust);
    m_Thumbnails->setUniformItemSizes(true);
    // Laid out a slice at a time, so 100,000 rows show at once and fill in as they are reached.
    m_Thumbnails->setLayoutMode(QListView::Batched);
    m_Thumbnails->setBatchSize(2000);
    m_Thumbnails->setSpacing(2);
    // setItemDelegate does not take ownership; the view, as parent, is what deletes the delegate.
    m_Thumbnails->setItemDelegate(new ThumbnailDelegate(m_Provider, m_Thumbnails));
    list->addView(m_Thumbnails);
    // A finished picture repaints the whole viewport, and painting asks the provider again for the
    // rows in sight.
    connect(m_Provider, &ThumbnailProvider::ready, m_Thumbnails->viewport(), [this] {
        m_Thumbnails->viewport()->update();
    });

    const auto choice = [this](Kind kind, const QString &text, const char *name, const QKeySequence &keys) {
        auto *a = new QAction(text, m_Group);
        a->setObjectName(QLatin1String(name));
        a->setCheckable(true);
        a->setShortcut(keys);
        a->setChecked(kind == List);
        // triggered comes from the user's choice and not from setChecked, so show() can check the
        // action without calling itself.
        connect(a, &QAction::triggered, this, [this, kind] { show(kind); });
    };
    // Added in the order of Kind, because show() finds the action by using the kind as an index;
    // views() keeps the same order.
    choice(List, tr("&List"), "actionView_list", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    choice(Details, tr("&Details"), "actionView_details", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
    choice(Thumbnails, tr("&Thumbnails"), "actionView_thumbnails", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));

    m_Bar->setObjectName(QStringLiteral("damageBar"));
    m_Bar->setFrameShape(QFrame::StyledPanel);
    m_Bar->setAutoFillBackground(true);
    QPalette warning = m_Bar->palette();
    // Amber either way: light with dark words on a light desktop, deep with light words on a dark one.
    const bool dark = isDarkPalette(warning);
    warning.setColor(QPalette::Window, dark ? QColor(0x5a, 0x44, 0x10) : QColor(0xff, 0xe8, 0xa8));
    warning.setColor(QPalette::WindowText, dark ? QColor(0xff, 0xe8, 0xa8) : QColor(0x40, 0x2c, 0x00));
    m_Bar->setPalette(warning);
    m_BarText->setObjectName(QStringLiteral("lblDamage"));
    m_BarText->setWordWrap(true);
    m_BarButton->setObjectName(QStringLiteral("btnShowDamaged"));
    m_BarButton->setCheckable(true);
    auto *barLayout = new QHBoxLayout(m_Bar);
    barLayout->setContentsMargins(6, 3, 3, 3);
    barLayout->addWidget(m_BarText, 1);
    barLayout->addWidget(m_BarButton);
    paneLayout->insertWidget(0, m_Bar);
    m_Bar->hide();
    connect(m_BarButton, &QPushButton::toggled, this, [this](bool only) {
        m_List->showOnlyDamaged(only);
        updateDamageBar();
    });
    connect(document, &BundleDocument::damageChanged, this, &ResourceViews::updateDamageBar);
    connect(document, &BundleDocument::bundleChanged, this, &ResourceViews::updateDamageBar);
    // The type choice can end showing only damaged rows too.
    connect(list, &ResourceList::rowsChanged, this, &ResourceViews::updateDamageBar);
}

ResourceViews::~ResourceViews() = default;

std::vector<QAbstractItemView *> ResourceViews::views() const
{
    return {m_List->view(), m_Details, m_Thumbnails};
}

QList<QAction *> ResourceViews::actions() const
{
    return m_Group->actions();
}

void ResourceViews::show(Kind kind)
{
    QAbstractItemView *view = views()[size_t(kind)];
    m_Shown = kind;
    m_Group->actions()[kind]->setChecked(true);
    // Read before the switch, because the stack hides the old view and a hidden widget loses the
    // focus.
    const bool hadFocus = m_Stack->currentWidget() && m_Stack->currentWidget()->hasFocus();
    const bool wasList = m_Stack->currentWidget() == m_List->view();
    m_Stack->setCurrentWidget(view);
    // The list keeps to its narrow column; a table or a grid takes half the window to begin with,
    // and the list its old width back.
    m_Pane->setMaximumWidth(kind == List ? m_PaneMaximum : QWIDGETSIZE_MAX);
    // Has to follow the change of the maximum, which would otherwise hold the splitter to the
    // narrow width. value() gives 0 for a missing pane, and a total of 0 leaves nothing to share
    // out.
    if (auto *splitter = qobject_cast<QSplitter *>(m_Pane->parentWidget())) {
        QList<int> sizes = splitter->sizes();
        const int total = sizes.value(0) + sizes.value(1);
        if (sizes.size() == 2 && total > 0) {
            // Going between table and grid leaves the splitter alone. With a total of 1200 and a
            // list of 300, the table takes max(300, 750) = 750 and leaves 450, while the grid
            // takes 600; a list already 800 wide stays at 800.
            if (wasList && kind != List) {
                m_ListWidth = sizes[0];
                const int wide = std::max(sizes[0], kind == Details ? total * 5 / 8 : total / 2);
                sizes = {wide, total - wide};
                splitter->setSizes(sizes);
            } else if (!wasList && kind == List && m_ListWidth > 0) {
                splitter->setSizes({m_ListWidth, total - m_ListWidth});
            }
        }
    }
    m_List->setActiveView(view);
    if (hadFocus)
        view->setFocus(Qt::OtherFocusReason);
}

void ResourceViews::updateDamageBar()
{
    const int damaged = m_Document->damagedCount();
    const bool only = m_List->filter()->typeChoice() == ResourceFilterModel::TypeChoice::Damaged;
    // With no damage the bar still stays while the filter shows only damaged rows, since its
    // button leads back to all of them.
    if (!m_Document->isOpen() || (damaged == 0 && !only)) {
        m_Bar->hide();
        return;
    }
    const QLocale locale;
    const int total = m_Document->resourceCount();
    m_BarText->setText(damaged == 1 ? tr("1 of %1 resources is damaged").arg(locale.toString(total))
                                    : tr("%1 of %2 resources are damaged")
                                          .arg(locale.toString(damaged), locale.toString(total)));
    m_BarText->setToolTip(tr("Found by the same check as vrzbundle verify. Point at a marked row to see why."));
    {
        // Setting the button to match the filter would emit toggled, which sets the filter and
        // calls this method again. The blocker ends with the braces.
        const QSignalBlocker quiet(m_BarButton);
        m_BarButton->setChecked(only);
    }
    m_BarButton->setText(only ? tr("Show &all") : tr("Show only &damaged"));
    m_Bar->show();
}
