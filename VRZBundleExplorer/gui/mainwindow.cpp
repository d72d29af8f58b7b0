#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "commands/batchexport.h"
#include "commands/previewtexts.h"
#include "commands/resourceexport.h"
#include "commands/resourcetexts.h"
#include "compare/bundlecomparer.h"
#include "container/bundlefile.h"
#include "content/ddsconvert.h"
#include "content/ddstexture.h"
#include "content/model.h"
#include "content/modelimport.h"
#include "dlgbundleassembler.h"
#include "dlgfileinfo.h"
#include "document/bundledocument.h"
#include "edit/bundleeditor.h"
#include "edit/modactions.h"
#include "edit/picturedrop.h"
#include "export/exportcommands.h"
#include "list/resourcelist.h"
#include "list/resourcelistmodel.h"
#include "list/resourcelistview.h"
#include "list/resourceviews.h"
#include "pictures/texturepng.h"
#include "preview/modelview.h"
#include "preview/previewpane.h"
#include "preview/textureinspector.h"
#include "preview/textureview.h"
#include "prompts.h"
#include "windowsettings.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStyle>
#include <QStatusBar>
#include <QUndoStack>

#include <algorithm>
#include <memory>

using namespace vrz;

MainWindow::MainWindow(Prompts *prompts, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , m_Prompts(prompts)
{
    ui->setupUi(this);
    setToolsEnabled(false);

    m_Document = new BundleDocument(QDir::tempPath(), this);
    m_Exports = std::make_unique<ExportCommands>(m_Document, m_Prompts.get(), this);
    m_List = new ResourceList(ui->listWidget, ui->filterEdit, ui->filterType, this);
    m_List->setDocument(m_Document, tr("file_%1 (%2) [%3 KB]"));
    m_Views = new ResourceViews(m_List, m_Document, ui->listPane, ui->listPaneLayout, this);
    ui->listWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->listWidget, &QWidget::customContextMenuRequested, this, &MainWindow::onListViewContextMenu);
    for (QAbstractItemView *view : m_Views->views()) {
        if (view == ui->listWidget)
            continue;
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](QPoint pos) { showResourceMenu(view, pos); });
    }
    connect(m_List, &ResourceList::selectionChanged, this, &MainWindow::selectionChanged);
    connect(m_List, &ResourceList::rowsChanged, this, &MainWindow::updateStatus);
    auto *viewMenu = new QMenu(tr("&View"), this);
    viewMenu->setObjectName(QStringLiteral("menuView"));
    viewMenu->addActions(m_Views->actions());
    menuBar()->insertMenu(ui->menuTools->menuAction(), viewMenu);

    // The format "Extract all..." and the many-selected extract write models in, as vrzbundle
    // extract --models; a single model's format is chosen in its save dialog.
    auto *formats = new QMenu(tr("Models a&s"), this);
    formats->setObjectName(QStringLiteral("menuModel_format"));
    auto *formatGroup = new QActionGroup(formats);
    QAction *obj = formatGroup->addAction(tr("&OBJ text (with .mtl and .png for a chosen texture)"));
    obj->setObjectName(QStringLiteral("actionModels_obj"));
    m_ModelFormatGlb = formatGroup->addAction(tr("&glTF binary, .glb (the chosen texture inside)"));
    m_ModelFormatGlb->setObjectName(QStringLiteral("actionModels_glb"));
    for (QAction *a : formatGroup->actions())
        a->setCheckable(true);
    const bool glb = WindowSettings::enabled()
                     && WindowSettings::value(QStringLiteral("export/models")) == QByteArrayLiteral("glb");
    (glb ? m_ModelFormatGlb : obj)->setChecked(true);
    connect(m_ModelFormatGlb, &QAction::toggled, this, [](bool on) {
        if (WindowSettings::enabled())
            WindowSettings::setValue(QStringLiteral("export/models"), on ? QByteArrayLiteral("glb") : QByteArrayLiteral("obj"));
    });
    formats->addActions(formatGroup->actions());
    m_Exports->setModelsAsGlb([this] { return m_ModelFormatGlb->isChecked(); });
    ui->menuResource->insertMenu(ui->actionFilter, formats);

    // The one "Save as PNG..." of the Resource menu, the list's and the preview's context menus.
    ui->previewPane->setPrompts(m_Prompts.get());
    ui->previewPane->addContextAction(ui->actionSave_as_PNG);
    // The open bundle with its number of resources, then the rows shown and selected.
    m_BundleStatus = new QLabel(this);
    m_BundleStatus->setObjectName(QStringLiteral("lblBundleStatus"));
    statusBar()->addWidget(m_BundleStatus);
    m_ListStatus = new QLabel(this);
    m_ListStatus->setObjectName(QStringLiteral("lblListStatus"));
    statusBar()->addWidget(m_ListStatus, 1);
    // How many edits Save would write, while there are any.
    m_PendingStatus = new QLabel(this);
    m_PendingStatus->setObjectName(QStringLiteral("lblPendingStatus"));
    statusBar()->addPermanentWidget(m_PendingStatus);
    m_PendingStatus->hide();

    // Model rows turn to the model view, a page of the preview like the texture inspector.
    m_ModelView = new ModelView;
    m_ModelView->setObjectName(QStringLiteral("modelView"));
    m_Exports->setTexturePick([this](int model) { return m_ModelView->texturePick(model); });
    // A model that cannot be read goes to the message page, which says why in verify's words as it
    // does for a broken texture.
    ui->previewPane->setModelPage(m_ModelView, [this](const BundleFile &, int index) {
        const std::unique_ptr<CVRZModel> model(loadModel(index));
        if (!model)
            return false;
        m_ModelView->showModel(index, model.get());
        return true;
    });

    connect(ui->actionClear_recent, &QAction::triggered, this, [this] {
        WindowSettings::clearRecentBundles();
        updateRecentMenu();
    });
    setAcceptDrops(true);

    if (WindowSettings::enabled()) {
        restoreGeometry(WindowSettings::value(QStringLiteral("window/geometry")));
        ui->splitter->restoreState(WindowSettings::value(QStringLiteral("window/splitter")));
    }
    // When the window narrows, the list and the preview give way alike rather than the preview
    // alone.
    ui->splitter->setStretchFactor(0, 1);
    ui->splitter->setStretchFactor(1, 1);
    fitIntoScreen();
    updateRecentMenu();
    setupEditing();
    setupComparing();
    updateCommands();
    updateStatus();
    // After the list's own: its rows are the new bundle's by then.
    connect(m_Document, &BundleDocument::bundleChanged, this, &MainWindow::onBundleChanged);
}

void MainWindow::setupComparing()
{
    m_Comparer = new BundleComparer(m_Document, m_Prompts.get(), this);
    m_List->setChangedOnlyBox(ui->chbChangedOnly);
    m_CompareAction = new QAction(tr("Compare &with..."), this);
    m_CompareAction->setObjectName(QStringLiteral("actionCompare_with"));
    m_ClearComparisonAction = new QAction(tr("Clear co&mparison"), this);
    m_ClearComparisonAction->setObjectName(QStringLiteral("actionClear_comparison"));
    connect(m_CompareAction, &QAction::triggered, m_Comparer, &BundleComparer::askCompare);
    connect(m_ClearComparisonAction, &QAction::triggered, m_Comparer, &BundleComparer::clear);
    // With the other commands on the open bundle as a whole, before the separator that sets off E&xit.
    const QList<QAction *> fileEntries = ui->menu_File->actions();
    const int exit = int(fileEntries.indexOf(ui->actionE_xit));
    ui->menu_File->insertActions(exit > 0 ? fileEntries[exit - 1] : ui->actionE_xit,
                                 {m_CompareAction, m_ClearComparisonAction});

    m_CompareStatus = new QLabel(this);
    m_CompareStatus->setObjectName(QStringLiteral("lblCompareStatus"));
    statusBar()->addPermanentWidget(m_CompareStatus);

    // A changed texture flips to the other bundle's version, a pending one to the bundle's own.
    ui->previewPane->setBeforeSource(
        {[this](int index) { return m_Comparer->beforeOf(index); },
         [this](int index, QString *error) { return m_Comparer->loadBefore(index, error); }});
    connect(m_Document, &BundleDocument::comparisonChanged, this, &MainWindow::onComparisonChanged);
}

void MainWindow::onComparisonChanged()
{
    m_CompareStatus->setText(m_Comparer->statusText());
    m_CompareStatus->setToolTip(m_Document->comparedWith());
    m_ClearComparisonAction->setEnabled(m_Document->hasComparison());
    // The rows started over; so does the preview of whatever is selected now.
    onFileSelected();
}

void MainWindow::setupEditing()
{
    m_Editor = new BundleEditor(m_Document, m_Prompts.get(), this);
    connect(m_Document, &BundleDocument::pendingChanged, this, &MainWindow::onPendingChanged);
    // The title's placeholder shows its mark.
    connect(m_Document, &BundleDocument::modificationChanged, this, &QWidget::setWindowModified);
    connect(m_Editor, &BundleEditor::saved, this, &MainWindow::onSaved);

    const auto action = [this](const char *name, const QString &text, const QKeySequence &keys = {}) {
        auto *a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        a->setShortcut(keys);
        return a;
    };
    m_SaveAction = action("actionSave", tr("&Save"), QKeySequence(Qt::CTRL | Qt::Key_S));
    m_SaveAsAction = action("actionSave_as", tr("Save &as..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    connect(m_SaveAction, &QAction::triggered, m_Editor, &BundleEditor::save);
    connect(m_SaveAsAction, &QAction::triggered, m_Editor, &BundleEditor::saveAs);
    // Beside the bundle's other file commands, before the separator that sets off E&xit.
    const QList<QAction *> fileEntries = ui->menu_File->actions();
    const int exit = int(fileEntries.indexOf(ui->actionE_xit));
    ui->menu_File->insertActions(exit > 0 ? fileEntries[exit - 1] : ui->actionE_xit, {m_SaveAction, m_SaveAsAction});
    // The disk means Save, beside Open, as in every editor; extracting has arrows of its own.
    m_SaveAction->setIcon(QIcon(QStringLiteral(":/resources/icons/Save_24x24.png")));
    m_SaveAction->setToolTip(tr("Save the pending changes into the bundle"));
    const QList<QAction *> tools = ui->toolBar->actions();
    ui->toolBar->insertAction(tools.size() > 1 ? tools[1] : nullptr, m_SaveAction);

    QAction *undo = m_Document->undoStack()->createUndoAction(this, tr("&Undo"));
    undo->setObjectName(QStringLiteral("actionUndo"));
    undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    QAction *redo = m_Document->undoStack()->createRedoAction(this, tr("&Redo"));
    redo->setObjectName(QStringLiteral("actionRedo"));
    redo->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    auto *edit = new QMenu(tr("&Edit"), this);
    edit->setObjectName(QStringLiteral("menuEdit"));
    edit->addActions({undo, redo});
    menuBar()->insertMenu(ui->menuResource->menuAction(), edit);

    m_Mods = new ModActions(m_Document, m_Prompts.get(), this);
    auto *mods = new QMenu(tr("&Mods"), this);
    mods->setObjectName(QStringLiteral("menuMods"));
    mods->addActions({m_Mods->saveAsModAction(), m_Mods->applyModAction()});
    menuBar()->insertMenu(ui->menuTools->menuAction(), mods);

    m_ReplacePictureAction = action("actionReplace_with_picture", tr("Replace with pic&ture..."));
    m_ReplaceModelAction = action("actionReplace_with_model_file", tr("Replace with &model file..."));
    m_ReplaceFolderAction = action("actionReplace_from_folder", tr("Replace from f&older..."));
    m_RevertAction = action("actionRevert", tr("Re&vert"));
    m_RevertAllAction = action("actionRevert_all_changes", tr("Revert a&ll changes"));
    connect(m_ReplacePictureAction, &QAction::triggered, this,
            [this] { m_Editor->askReplaceWithPicture(selectedResourceIndex()); });
    connect(m_ReplaceModelAction, &QAction::triggered, this,
            [this] { m_Editor->askReplaceWithModel(selectedResourceIndex()); });
    connect(m_ReplaceFolderAction, &QAction::triggered, m_Editor, &BundleEditor::askReplaceFromFolder);
    connect(m_RevertAction, &QAction::triggered, this, [this] { m_Editor->revert(selectedResourceIndex()); });
    connect(m_RevertAllAction, &QAction::triggered, m_Editor, &BundleEditor::revertAll);
    ui->menuResource->addSeparator();
    ui->menuResource->addActions(
        {m_ReplacePictureAction, m_ReplaceModelAction, m_ReplaceFolderAction, m_RevertAction, m_RevertAllAction});
    connect(m_List, &ResourceList::selectionChanged, this, &MainWindow::updateEditState);

    auto *drop = new PictureDrop(
        [this](QObject *watched, const QPoint &pos, const QString &path) { return dropTarget(watched, pos, path); },
        [this](int index, const QString &path) {
            if (isModelFileName(path))
                m_Editor->replaceWithModel(index, path);
            else
                m_Editor->replaceWithPicture(index, path);
        },
        this);
    for (QAbstractItemView *view : m_Views->views())
        drop->watch(view->viewport());
    drop->watch(ui->previewPane);
    drop->watch(ui->previewPane->inspector()->view()->viewport());
    ui->previewPane->addContextAction(m_ReplacePictureAction);
    // The preview shows a pending replacement in place of the bundle's texture.
    ui->previewPane->setTextureSource(
        [this](const BundleFile &, int index, QString *error) { return loadTexture(index, error); });
    updateEditState();
}

int MainWindow::dropTarget(QObject *watched, const QPoint &pos, const QString &path) const
{
    int index = -1;
    index = selectedResourceIndex();
    for (QAbstractItemView *view : m_Views->views()) {
        if (watched == view->viewport()) {
            const QModelIndex row = view->indexAt(pos);
            index = row.isValid() ? row.data(ResourceListModel::ResourceIndexRole).toInt() : -1;
        }
    }
    // Pictures go onto textures, model files onto models.
    const quint32 wanted = isModelFileName(path) ? ResourceModel : ResourceTexture;
    return bundle() && bundle()->hasResource(index) && bundle()->resource(index).type == wanted ? index : -1;
}

void MainWindow::updateEditState()
{
    const int index = selectedResourceIndex();
    const bool texture = bundle() && bundle()->hasResource(index) && bundle()->resource(index).type == ResourceTexture;
    const int pending = m_Document->changes()->count();
    m_SaveAction->setEnabled(pending > 0);
    m_SaveAsAction->setEnabled(bundle() && bundle()->resourceCount() > 0);
    m_ReplacePictureAction->setEnabled(texture);
    m_ReplaceModelAction->setEnabled(bundle() && bundle()->hasResource(index)
                                     && bundle()->resource(index).type == ResourceModel);
    m_ReplaceFolderAction->setEnabled(bundle() && bundle()->resourceCount() > 0);
    m_RevertAction->setEnabled(index >= 0 && m_Document->isPending(index));
    m_RevertAllAction->setEnabled(pending > 0);
}

void MainWindow::onPendingChanged(int index)
{
    const int pending = m_Document->changes()->count();
    m_PendingStatus->setText(pending == 1 ? tr("1 pending change") : tr("%1 pending changes").arg(pending));
    m_PendingStatus->setToolTip(tr("Written into the bundle by Save; Undo takes them back one by one."));
    m_PendingStatus->setVisible(pending > 0);
    // The preview follows: the pending texture, and whether it has a before.
    if (index == selectedResourceIndex())
        onFileSelected();
    updateEditState();
}

void MainWindow::onSaved(const QString &path)
{
    // Taken before the reload, since openBundlePath() empties the list and the selection with it.
    const std::vector<int> selected = selectedResourceIndices();
    openBundlePath(path);
    m_List->selectResources(selected);
}

void MainWindow::fitIntoScreen()
{
    // The form's size, or the one saved last time on another screen or at another scale, may be
    // more than this screen has: the status bar would be out of sight.
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen || isMaximized() || isFullScreen())
        return;
    const QRect room = screen->availableGeometry();
    // Before the first show the frame is not known: room for a title bar of the style's height.
    const QMargins frame = isVisible() ? QMargins(geometry().left() - frameGeometry().left(),
                                                  geometry().top() - frameGeometry().top(),
                                                  frameGeometry().right() - geometry().right(),
                                                  frameGeometry().bottom() - geometry().bottom())
                                       : QMargins(0, style()->pixelMetric(QStyle::PM_TitleBarHeight), 0, 0);
    const QSize most(room.width() - frame.left() - frame.right(), room.height() - frame.top() - frame.bottom());
    const QSize fitted = size().boundedTo(most).expandedTo(minimumSize());
    if (fitted != size())
        resize(fitted);
    // Where the saved place lies off this screen, the window comes back onto it.
    QRect place = frameGeometry();
    if (!room.contains(place)) {
        place.moveLeft(std::clamp(place.left(), room.left(), std::max(room.left(), room.right() - place.width() + 1)));
        place.moveTop(std::clamp(place.top(), room.top(), std::max(room.top(), room.bottom() - place.height() + 1)));
        move(place.topLeft());
    }
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_FittedOnShow) {
        m_FittedOnShow = true;
        fitIntoScreen();
    }
}

// Exit in the menu calls close() and so arrives here as well, which leaves one place to ask about
// pending changes. Ignoring the event keeps the window open.
void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_Editor->confirmLoseChanges())
        event->accept();
    else
        event->ignore();
}

MainWindow::~MainWindow()
{
    if (WindowSettings::enabled()) {
        WindowSettings::setValue(QStringLiteral("window/geometry"), saveGeometry());
        WindowSettings::setValue(QStringLiteral("window/splitter"), ui->splitter->saveState());
    }
    // The rooms let go of the document before it goes; nothing it says now may reach them.
    disconnect(m_Document, nullptr, this, nullptr);
    m_List->setDocument(nullptr, QString());
    delete ui;
}

const BundleFile *MainWindow::bundle() const
{
    return m_Document->bundle();
}

// Callers take a negative result as nothing selected.
int MainWindow::selectedResourceIndex() const
{
    return m_List->firstSelectedIndex();
}

std::vector<int> MainWindow::selectedResourceIndices() const
{
    return m_List->selectedIndices();
}

bool MainWindow::saveRawResource(int index, const QString &path, QString *error, QString *shortfall)
{
    return m_Exports->saveRawResource(index, path, error, shortfall);
}

void MainWindow::on_action_Open_triggered()
{
    // The open bundle's folder first: the next bundle a modder opens is mostly beside it.
    const QString start = m_Document->isOpen() ? QFileInfo(m_Document->path()).absolutePath()
                                               : WindowSettings::lastFolder(QStringLiteral("bundle"));
    const QString name = m_Prompts->openFileName(this, tr("Select VRZ:KR bundle file"), start,
                                                 tr("VRZ:KR bundle (*.bndl *.bundle *.bin)"));
    if (isCancelledChoice(name))
        return;
    WindowSettings::setLastFolder(QStringLiteral("bundle"), QFileInfo(name).absolutePath());
    openBundlePath(name);
}

bool MainWindow::openBundlePath(const QString &path)
{
    // Whatever road another bundle comes by, pending changes are not dropped unasked.
    if (!m_Editor->confirmLoseChanges())
        return false;
    QString reason;
    const bool opened = m_Document->open(path, &reason);
    if (opened) {
        WindowSettings::addRecentBundle(path);
        updateRecentMenu();
    } else if (bundle() && bundle()->openFoundNoBundle()) {
        // What the user did wrong first, in plain words; the details for whoever wants them after.
        m_Prompts->warning(this, tr("Error"),
                           tr("%1 is not a bundle file.").arg(QDir::toNativeSeparators(path)) + QStringLiteral("\n\n")
                               + tr("Technical reason: %1").arg(reason));
    } else {
        m_Prompts->warning(this, tr("Error"),
                           withReason(tr("Could not open bundle file") + QLatin1Char(' ') + path, reason));
    }
    return opened;
}

void MainWindow::setToolsEnabled(bool enabled)
{
    ui->menuTools->setEnabled(enabled);
    // The actions too, so that nothing reaches the tools while the menu is off.
    for (QAction *action : ui->menuTools->actions())
        action->setEnabled(enabled);
}

void MainWindow::onBundleChanged()
{
    m_CompareStatus->clear();
    updateTitle();
    updateEditState();
    updateCommands();
    updateStatus();
    showBundleStatus();
    offerTexturesToModelView();
}

void MainWindow::on_actionClose_file_triggered()
{
    if (!m_Editor->confirmLoseChanges())
        return;
    m_Document->close();
}

// Reloads the preview only when the first selected resource is another one. Growing the selection
// from {4} to {4, 9} with 4 still first updates the commands and counts but does not decode
// resource 4 again. With nothing selected it runs each time, which empties the pane.
void MainWindow::selectionChanged()
{
    updateCommands();
    updateStatus();
    const int first = selectedResourceIndex();
    if (first != m_PreviewIndex || first < 0) {
        m_PreviewIndex = first;
        onFileSelected();
    }
}

std::vector<int> MainWindow::selectedTextures() const
{
    std::vector<int> textures;
    if (!bundle())
        return textures;
    for (const int i : selectedResourceIndices()) {
        if (bundle()->hasResource(i) && bundle()->resource(i).type == ResourceTexture)
            textures.push_back(i);
    }
    return textures;
}

void MainWindow::updateCommands()
{
    const bool open = m_Document->isOpen();
    const int selected = m_List->selectedCount();
    ui->actionClose_file->setEnabled(open);
    if (m_CompareAction) {
        m_CompareAction->setEnabled(open);
        m_ClearComparisonAction->setEnabled(open && m_Document->hasComparison());
    }
    ui->actionExtract_all->setEnabled(open);
    ui->actionRAW_data_extract_all->setEnabled(open);
    ui->actionFilter->setEnabled(open);
    for (QAction *a : {ui->actionExtract_selected, ui->actionRAW_data_extract_selected,
                       ui->actionShow_file_information})
        a->setEnabled(open && selected > 0);
    bool texture = false;
    if (open && selected > 0) {
        for (const int i : selectedResourceIndices()) {
            if (bundle()->hasResource(i) && bundle()->resource(i).type == ResourceTexture) {
                texture = true;
                break;
            }
        }
    }
    ui->actionSave_as_PNG->setEnabled(texture);
}

void MainWindow::updateStatus()
{
    if (!m_Document->isOpen()) {
        m_ListStatus->clear();
        return;
    }
    const QLocale locale;
    m_ListStatus->setText(tr("%1 of %2 rows shown, %3 selected")
                              .arg(locale.toString(m_List->shownCount()), locale.toString(m_List->totalCount()),
                                   locale.toString(m_List->selectedCount())));
}

void MainWindow::updateTitle()
{
    const QString program = tr("VRZ:KR Bundle Explorer");
    // The placeholder shows a mark while the window holds changes not yet saved.
    setWindowTitle(m_Document->isOpen() ? QFileInfo(m_Document->path()).fileName() + QStringLiteral("[*] - ") + program
                                      : program);
}

void MainWindow::updateRecentMenu()
{
    QMenu *menu = ui->menuOpen_recent;
    // actions() returns a copy of the list, so entries can be removed during the loop. The
    // separator of the last run goes too; only the clear action stays, as the anchor for the new
    // entries.
    for (QAction *a : menu->actions()) {
        if (a != ui->actionClear_recent) {
            menu->removeAction(a);
            delete a;
        }
    }
    const QStringList recent = WindowSettings::recentBundles();
    QAction *before = ui->actionClear_recent;
    for (int i = 0; i < recent.size(); ++i) {
        // The first nine entries get their number as the key; for i = 9 the text is 10 with 0 as
        // the key.
        const QString number = i < 9 ? QStringLiteral("&%1").arg(i + 1) : QStringLiteral("1&0");
        QString shown = QDir::toNativeSeparators(recent[i]);
        // Qt takes a single ampersand as the mark of a key, so a folder named R&D would lose it;
        // doubled, it is shown as it is.
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        auto *a = new QAction(number + QLatin1Char(' ') + shown, menu);
        // The shown text has been altered for display, so the action opens this untouched path. It
        // is captured by value, since the list is gone by the time the entry is clicked.
        const QString path = recent[i];
        connect(a, &QAction::triggered, this, [this, path] { openRecent(path); });
        menu->insertAction(before, a);
    }
    if (!recent.isEmpty())
        menu->insertSeparator(before);
    ui->actionClear_recent->setEnabled(!recent.isEmpty());
    menu->setEnabled(!recent.isEmpty());
}

// Only a path that no longer exists is taken off the list. A file that is there but fails to open
// keeps its entry, and openBundlePath() reports why.
void MainWindow::openRecent(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        WindowSettings::removeRecentBundle(path);
        updateRecentMenu();
        m_Prompts->warning(this, tr("Warning"),
                           tr("The bundle %1 is no longer there; it was taken off the recent list.")
                               .arg(QDir::toNativeSeparators(path)));
        return;
    }
    openBundlePath(path);
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    // Several files at once are refused, since the window holds one bundle.
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return;
    // The names the open dialog offers: pictures and other files dropped here are for others.
    const QString suffix = QFileInfo(urls.first().toLocalFile()).suffix().toLower();
    if (suffix == QLatin1String("bndl") || suffix == QLatin1String("bundle") || suffix == QLatin1String("bin"))
        event->acceptProposedAction();
}

// The suffix is not tested again: Qt delivers a drop only after the drag was accepted, which
// dragEnterEvent() does for bundle names alone.
void MainWindow::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return;
    event->acceptProposedAction();
    openBundlePath(urls.first().toLocalFile());
}

void MainWindow::on_actionFilter_triggered()
{
    m_List->focusFilter();
}

void MainWindow::showBundleStatus()
{
    // A bundle that failed to open is held empty until the next one: it is not named as open.
    if (!bundle() || !bundle()->file()) {
        m_BundleStatus->clear();
        m_BundleStatus->setToolTip(QString());
        return;
    }
    const int count = bundle()->resourceCount();
    const QString name = QFileInfo(bundle()->path()).fileName();
    // Grouped as the row counts beside it are ("100,000 of 100,000 rows shown").
    m_BundleStatus->setText(count == 1 ? tr("%1: 1 resource").arg(name)
                                       : tr("%1: %2 resources").arg(name, QLocale().toString(count)));
    m_BundleStatus->setToolTip(bundle()->path());
}

void MainWindow::offerTexturesToModelView()
{
    std::vector<int> textures;
    for (int i = 0; bundle() && i < bundle()->resourceCount(); ++i)
        if (bundle()->resource(i).type == ResourceTexture)
            textures.push_back(i);
    m_ModelView->setTextureSource(std::move(textures),
                                  [this](int index, QString *error) { return texturePicture(index, error); });
}

void MainWindow::on_actionE_xit_triggered()
{
    close();
}

void MainWindow::on_actionAbout_triggered()
{
    m_Prompts->information(this, tr("About..."),
                           tr("VRZ:KR Bundle Explorer %1").arg(QStringLiteral(VRZ_VERSION)) + QLatin1Char('\n')
                               + tr("Made for the modders of VRZ:KR, 2010."));
}

void MainWindow::on_actionBundle_assembler_triggered()
{
    DlgBundleAssembler dlg(m_Prompts.get(), this);
    m_Prompts->execDialog(&dlg);
}

void MainWindow::on_actionDDS_VRZ_triggered()
{
    // This works on a file of its own, so it needs no open bundle.
    const QString name =
        m_Prompts->openFileName(this, tr("Select DDS texture"), QString(), tr("DDS Images (*.dds)"));
    if (isCancelledChoice(name))
        return;
    QString reason;
    if (convertDDSToRaw(name, &reason))
        m_Prompts->information(this, tr("Success"), QStringLiteral("Texture converted"));
    else
        m_Prompts->critical(this, tr("Error"), withReason(QStringLiteral("Texture not converted"), reason));
}

void MainWindow::on_actionShow_file_information_triggered()
{
    const int index = selectedResourceIndex();
    if (index < 0 || !bundle() || index >= bundle()->resourceCount())
        return;
    DlgFileInfo dialog(this);
    dialog.setResource(bundle()->resource(index), *bundle());
    // What the resource holds, as the preview says it, from the bundle's own bytes like the rows
    // above it.
    QStringList facts;
    QString reason;
    const quint32 type = bundle()->resource(index).type;
    if (type == ResourceTexture) {
        const std::unique_ptr<CDDSTexture> texture(vrz::loadTexture(*bundle(), index, &reason));
        facts << (texture ? tr("Texture: %1").arg(textureFactsText(*texture))
                          : tr("The texture cannot be read: %1").arg(reason));
    } else if (type == ResourceModel) {
        const std::unique_ptr<CVRZModel> model(vrz::loadModel(*bundle(), index, &reason));
        facts << (model ? modelFactsText(*model) : tr("The model cannot be read: %1").arg(reason));
    }
    if (m_Document->isPending(index))
        facts << tr("A change is pending: the sizes and checksums above are of the bundle as saved.");
    dialog.setFacts(resourceBaseName(index), facts);
    m_Prompts->execDialog(&dialog);
}

void MainWindow::on_actionRAW_data_extract_all_triggered()
{
    m_Exports->rawAll();
}

void MainWindow::on_actionRAW_data_extract_selected_triggered()
{
    m_Exports->rawSelected(selectedResourceIndices());
}

void MainWindow::on_actionExtract_all_triggered()
{
    m_Exports->extractAll();
}

void MainWindow::on_actionSave_as_PNG_triggered()
{
    m_Exports->savePng(selectedTextures());
}

void MainWindow::on_actionExtract_selected_triggered()
{
    m_Exports->extractSelected(selectedResourceIndices());
}

void MainWindow::onFileSelected()
{
    // The previous picture goes first: every early return leaves the pane empty. The model view lets
    // go of its buffers unless a model row takes it again.
    m_ModelView->clear();
    ui->previewPane->clear();
    const int index = selectedResourceIndex();
    if (index < 0 || !bundle())
        return;
    ui->previewPane->showResource(*bundle(), index);
}

// Loads and decodes a texture into an image that owns its pixels. A null image means failure, with
// the reason left to the step that failed.
QImage MainWindow::texturePicture(int index, QString *error)
{
    std::unique_ptr<CDDSTexture> texture(loadTexture(index, error));
    if (!texture)
        return QImage();
    auto pixels = std::make_unique<PreviewPixels>();
    const bool decoded = makePreviewPixels(*texture, *pixels, error);
    // The packed texture is let go as soon as it is decoded, so it does not stay in memory beside
    // the pixels.
    texture.reset();
    if (!decoded)
        return QImage();
    // Rows are width x bytes-per-pixel bytes, not padded to four: the image must be told the pitch. The
    // image keeps the decoded pixels rather than a copy of them, and frees them when it goes.
    PreviewPixels *owned = pixels.get();
    // A row of 5 pixels in RGB888 takes 15 bytes, where QImage would assume 16 if it were not
    // told. The last argument is what the cleanup function gets, which is how it finds the object
    // to delete.
    const QImage image(
        owned->bytes.data(), owned->width, owned->height, owned->bytesPerLine,
        owned->format == PreviewFormat::RGB888 ? QImage::Format_RGB888 : QImage::Format_ARGB32,
        [](void *info) { delete static_cast<PreviewPixels *>(info); }, owned);
    // A null image never took the pixels over.
    if (!image.isNull())
        pixels.release();
    return image;
}

void MainWindow::onListViewContextMenu(QPoint pos)
{
    showResourceMenu(ui->listWidget, pos);
}

void MainWindow::showResourceMenu(QAbstractItemView *view, QPoint pos)
{
    // A click beside the rows is about no row.
    if (!view->indexAt(pos).isValid())
        return;
    // The entries act on the selected rows; pos only places the menu.
    const int index = selectedResourceIndex();
    if (index < 0 || !bundle() || index >= bundle()->resourceCount())
        return;
    const int count = m_List->selectedCount();
    const quint32 type = bundle()->resource(index).type;
    QMenu menu(view);
    menu.addAction(ui->actionExtract_selected->icon(),
                   count > 1 ? tr("Extract %1 selected resources ...").arg(count)
                             : tr("Extract resource (%1) ...").arg(resourceTypeName(type)),
                   this, &MainWindow::on_actionExtract_selected_triggered);
    menu.addSeparator();
    menu.addAction(QIcon(QStringLiteral(":/resources/icons/Information_48x48.png")), tr("Show file information..."),
                   this, &MainWindow::on_actionShow_file_information_triggered);
    // For the textures among the selected rows.
    if (ui->actionSave_as_PNG->isEnabled()) {
        menu.addSeparator();
        menu.addAction(ui->actionSave_as_PNG);
    }
    if ((type == ResourceTexture || type == ResourceModel) && count == 1) {
        menu.addAction(type == ResourceTexture ? m_ReplacePictureAction : m_ReplaceModelAction);
        if (m_Document->isPending(index))
            menu.addAction(m_RevertAction);
    }
    // The other views report pos in their viewport, as scroll areas do; the list's placing is its own.
    QWidget *origin = view == ui->listWidget ? static_cast<QWidget *>(view) : view->viewport();
    m_Prompts->execMenu(&menu, origin->mapToGlobal(pos));
}

CDDSTexture *MainWindow::loadTexture(int index, QString *error)
{
    return m_Document->loadTexture(index, error);
}

CVRZModel *MainWindow::loadModel(int index, QString *error)
{
    return m_Document->loadModel(index, error);
}
