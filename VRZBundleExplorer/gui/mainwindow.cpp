#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "commands/batchexport.h"
#include "commands/resourceexport.h"
#include "commands/resourcetexts.h"
#include "container/bundlefile.h"
#include "content/ddsconvert.h"
#include "content/ddstexture.h"
#include "content/model.h"
#include "dlgbundleassembler.h"
#include "dlgfileinfo.h"
#include "edit/bundleeditor.h"
#include "edit/picturedrop.h"
#include "pictures/texturepng.h"
#include "preview/modelview.h"
#include "preview/previewpane.h"
#include "preview/textureinspector.h"
#include "preview/textureview.h"
#include "prompts.h"
#include "widestrow.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QUndoStack>
#include <QListWidgetItem>
#include <QMenu>
#include <QImage>
#include <QStatusBar>

#include <memory>

using namespace vrz;

MainWindow::MainWindow(Prompts *prompts, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , m_Prompts(prompts)
{
    ui->setupUi(this);
    setToolsEnabled(false);

    m_TextureIcon = QIcon(QStringLiteral(":/resources/icons/Picture_16x16.png"));
    m_ModelIcon = QIcon(QStringLiteral(":/resources/icons/Blue SRT-4.png"));
    m_OtherIcon = QIcon(QStringLiteral(":/resources/icons/New_16x16.png"));

    m_RowDelegate = new WidestRowDelegate(ui->listWidget);
    ui->listWidget->setItemDelegate(m_RowDelegate);
    ui->listWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->listWidget, &QListWidget::customContextMenuRequested, this, &MainWindow::onListViewContextMenu);
    connect(ui->listWidget, &QListWidget::itemSelectionChanged, this, &MainWindow::onFileSelected);

    m_SaveAsPng = new QAction(tr("Save as PNG..."), this);
    m_SaveAsPng->setObjectName(QStringLiteral("actionSave_as_PNG"));
    connect(m_SaveAsPng, &QAction::triggered, this, &MainWindow::onSaveAsPng);
    ui->previewPane->setPrompts(m_Prompts.get());
    ui->previewPane->addContextAction(m_SaveAsPng);
    m_BundleStatus = new QLabel(this);
    m_BundleStatus->setObjectName(QStringLiteral("lblBundleStatus"));
    statusBar()->addWidget(m_BundleStatus);

    // Model rows turn to the model view, a page of the preview like the texture inspector.
    m_ModelView = new ModelView;
    m_ModelView->setObjectName(QStringLiteral("modelView"));
    // A model that cannot be read goes to the message page, which says why in verify's words as it
    // does for a broken texture.
    ui->previewPane->setModelPage(m_ModelView, [this](const BundleFile &, int index) {
        const std::unique_ptr<CVRZModel> model(loadModel(index));
        if (!model)
            return false;
        m_ModelView->showModel(index, model.get());
        return true;
    });
    setupEditing();
}

void MainWindow::setupEditing()
{
    m_Editor = new BundleEditor(m_Prompts.get(), this, QDir::tempPath());
    PendingChanges *changes = m_Editor->changes();
    connect(changes, &PendingChanges::resourceChanged, this, &MainWindow::onPendingChanged);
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

    QAction *undo = changes->undoStack()->createUndoAction(this, tr("&Undo"));
    undo->setObjectName(QStringLiteral("actionUndo"));
    undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    QAction *redo = changes->undoStack()->createRedoAction(this, tr("&Redo"));
    redo->setObjectName(QStringLiteral("actionRedo"));
    redo->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    auto *edit = new QMenu(tr("&Edit"), this);
    edit->setObjectName(QStringLiteral("menuEdit"));
    edit->addActions({undo, redo});
    menuBar()->insertMenu(ui->menuResource->menuAction(), edit);

    m_ReplacePictureAction = action("actionReplace_with_picture", tr("Replace with picture..."));
    m_ReplaceFolderAction = action("actionReplace_from_folder", tr("Replace from folder..."));
    m_RevertAction = action("actionRevert", tr("Revert"));
    m_RevertAllAction = action("actionRevert_all_changes", tr("Revert all changes"));
    connect(m_ReplacePictureAction, &QAction::triggered, this,
            [this] { m_Editor->askReplaceWithPicture(selectedResourceIndex()); });
    connect(m_ReplaceFolderAction, &QAction::triggered, m_Editor, &BundleEditor::askReplaceFromFolder);
    connect(m_RevertAction, &QAction::triggered, this, [this] { m_Editor->revert(selectedResourceIndex()); });
    connect(m_RevertAllAction, &QAction::triggered, m_Editor, &BundleEditor::revertAll);
    ui->menuResource->addSeparator();
    ui->menuResource->addActions({m_ReplacePictureAction, m_ReplaceFolderAction, m_RevertAction, m_RevertAllAction});
    connect(ui->listWidget, &QListWidget::itemSelectionChanged, this, &MainWindow::updateEditState);

    auto *drop = new PictureDrop([this](QObject *watched, const QPoint &pos) { return dropTarget(watched, pos); },
                                 [this](int index, const QString &path) { m_Editor->replaceWithPicture(index, path); },
                                 this);
    drop->watch(ui->listWidget->viewport());
    drop->watch(ui->previewPane);
    drop->watch(ui->previewPane->inspector()->view()->viewport());
    ui->previewPane->addContextAction(m_ReplacePictureAction);
    // The preview shows a pending replacement in place of the bundle's texture.
    ui->previewPane->setTextureSource(
        [this](const BundleFile &, int index, QString *error) { return loadTexture(index, error); });
    updateEditState();
}

int MainWindow::dropTarget(QObject *watched, const QPoint &pos) const
{
    int index = -1;
    if (watched == ui->listWidget->viewport()) {
        const QListWidgetItem *item = ui->listWidget->itemAt(pos);
        index = item ? item->data(Qt::UserRole).toInt() : -1;
    } else {
        index = selectedResourceIndex();
    }
    return bundle && bundle->hasResource(index) && bundle->resource(index).type == ResourceTexture ? index : -1;
}

void MainWindow::updateEditState()
{
    const int index = selectedResourceIndex();
    const bool texture = bundle && bundle->hasResource(index) && bundle->resource(index).type == ResourceTexture;
    const int pending = m_Editor->changes()->count();
    m_SaveAction->setEnabled(pending > 0);
    m_SaveAsAction->setEnabled(bundle && bundle->resourceCount() > 0);
    m_ReplacePictureAction->setEnabled(texture);
    m_ReplaceFolderAction->setEnabled(bundle && bundle->resourceCount() > 0);
    m_RevertAction->setEnabled(index >= 0 && m_Editor->changes()->isChanged(index));
    m_RevertAllAction->setEnabled(pending > 0);
    // The title names the bundle only while it differs from its file, so the window's own title
    // stays as it always was otherwise.
    if (pending > 0 && bundle)
        setWindowTitle(QFileInfo(bundle->path()).fileName() + QStringLiteral("[*] - ") + tr("VRZ:KR Bundle Explorer"));
    else
        setWindowTitle(tr("VRZ:KR Bundle Explorer"));
    setWindowModified(pending > 0);
}

void MainWindow::onPendingChanged(int index)
{
    if (QListWidgetItem *item = ui->listWidget->item(index)) {
        const bool changed = m_Editor->changes()->isChanged(index);
        QFont bold = ui->listWidget->font();
        bold.setBold(true);
        item->setData(Qt::FontRole, changed ? QVariant(bold) : QVariant());
        item->setToolTip(changed ? tr("Replaced; not saved yet") : QString());
    }
    if (index == selectedResourceIndex())
        onFileSelected();
    updateEditState();
}

void MainWindow::onSaved(const QString &path)
{
    const int row = ui->listWidget->currentRow();
    openBundlePath(path);
    if (row >= 0 && row < ui->listWidget->count())
        ui->listWidget->setCurrentRow(row);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_Editor->confirmLoseChanges())
        event->accept();
    else
        event->ignore();
}

MainWindow::~MainWindow()
{
    delete ui;
    delete bundle;
}

int MainWindow::selectedResourceIndex() const
{
    const QList<QListWidgetItem *> selected = ui->listWidget->selectedItems();
    if (selected.isEmpty())
        return -1;
    bool ok = false;
    const int index = selected.first()->data(Qt::UserRole).toInt(&ok);
    return ok ? index : -1;
}

bool MainWindow::saveRawResource(int index, const QString &path, QString *error)
{
    if (!bundle) {
        if (error)
            *error = tr("No bundle is open");
        return false;
    }
    RawWriter writer(*bundle);
    return exportItem(*bundle, index, path, writer, error);
}

namespace {

// The text of a failure box: the line the window always shows, then why.
QString withReason(const QString &text, const QString &reason)
{
    return reason.isEmpty() ? text : text + QLatin1Char('\n') + reason;
}

// Which resources failed and why: the first few, then how many more.
QString failureList(const std::vector<ExportItem> &failures)
{
    constexpr size_t kShown = 5;
    QStringList lines;
    for (size_t i = 0; i < failures.size() && i < kShown; ++i)
        lines << resourceBaseName(failures[i].index) + QStringLiteral(": ") + failures[i].error;
    if (failures.size() > kShown)
        lines << MainWindow::tr("and %1 more").arg(failures.size() - kShown);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

void MainWindow::on_action_Open_triggered()
{
    const QString name = m_Prompts->openFileName(this, tr("Select VRZ:KR bundle file"), QString(),
                                                 tr("VRZ:KR bundle (*.bndl *.bundle *.bin)"));
    if (isCancelledChoice(name))
        return;
    openBundlePath(name);
}

bool MainWindow::openBundlePath(const QString &path)
{
    // Whatever road another bundle comes by, pending changes are not dropped unasked.
    if (!m_Editor->confirmLoseChanges())
        return false;
    delete bundle;
    bundle = new BundleFile;
    // Every row costs the list memory; past this many the window would exhaust the machine before it
    // showed anything, while vrzbundle still reads such a bundle.
    BundleFile::OpenOptions options;
    options.maxEntries = kMaxListedResources;
    QString reason;
    const bool opened = bundle->open(path, options, &reason);
    m_Editor->setBundle(bundle);
    fillList();
    updateEditState();
    showBundleStatus();
    offerTexturesToModelView();
    if (!opened)
        m_Prompts->warning(this, tr("Error"),
                           withReason(tr("Could not open bundle file") + QLatin1Char(' ') + path, reason));
    return opened;
}

void MainWindow::setToolsEnabled(bool enabled)
{
    ui->menuTools->setEnabled(enabled);
    // The actions too, so that nothing reaches the tools while the menu is off.
    for (QAction *action : ui->menuTools->actions())
        action->setEnabled(enabled);
}

void MainWindow::fillList()
{
    QListWidget *list = ui->listWidget;
    list->clear();
    const QString pattern = tr("file_%1 (%2) [%3 KB]");
    // Repainting and relayout per row would cost more than building the rows.
    list->setUpdatesEnabled(false);
    // Every row gets the room of the widest; each insertion drops the size the list has taken so far.
    const TextWidthEstimate estimate(list->font());
    qreal widest = -1;
    m_RowDelegate->setWidestText(QString());
    for (int i = 0; i < bundle->resourceCount(); ++i) {
        const ResourceInfo &r = bundle->resource(i);
        const QString text = resourceRowText(i, r, pattern);
        const qreal width = estimate.width(text);
        if (width > widest) {
            widest = width;
            m_RowDelegate->setWidestText(text);
        }
        auto *item = new QListWidgetItem(text);
        item->setIcon(r.type == ResourceTexture ? m_TextureIcon : r.type == ResourceModel ? m_ModelIcon : m_OtherIcon);
        item->setData(Qt::UserRole, i);
        list->addItem(item);
    }
    list->setUpdatesEnabled(true);
}

void MainWindow::on_actionClose_file_triggered()
{
    if (!m_Editor->confirmLoseChanges())
        return;
    m_Editor->setBundle(nullptr);
    ui->listWidget->clear();
    m_RowDelegate->setWidestText(QString());
    delete bundle;
    bundle = nullptr;
    updateEditState();
    showBundleStatus();
    offerTexturesToModelView();
}

void MainWindow::showBundleStatus()
{
    // A bundle that failed to open is held empty until the next one: it is not named as open.
    if (!bundle || !bundle->file()) {
        m_BundleStatus->clear();
        m_BundleStatus->setToolTip(QString());
        return;
    }
    const int count = bundle->resourceCount();
    const QString name = QFileInfo(bundle->path()).fileName();
    m_BundleStatus->setText(count == 1 ? tr("%1: 1 resource").arg(name) : tr("%1: %2 resources").arg(name).arg(count));
    m_BundleStatus->setToolTip(bundle->path());
}

void MainWindow::offerTexturesToModelView()
{
    std::vector<int> textures;
    for (int i = 0; bundle && i < bundle->resourceCount(); ++i)
        if (bundle->resource(i).type == ResourceTexture)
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
    if (index < 0 || !bundle || index >= bundle->resourceCount())
        return;
    DlgFileInfo dialog(this);
    dialog.setResource(bundle->resource(index), *bundle);
    m_Prompts->execDialog(&dialog);
}

QString MainWindow::askOutputDirectory(const QString &caption)
{
    // Without a bundle there is nothing to write: say so rather than ask for a directory.
    if (!bundle) {
        m_Prompts->warning(this, tr("Warning"), tr("No bundle is open"));
        return QString();
    }
    QString dir = m_Prompts->existingDirectory(this, caption, QString(), QFileDialog::ShowDirsOnly);
    if (isCancelledChoice(dir))
        return QString();
    if (!dir.endsWith(QLatin1Char('/')) && !dir.endsWith(QLatin1Char('\\')))
        dir += QLatin1Char('/');
    return dir;
}

template <typename Loop>
void MainWindow::runBatch(const std::vector<int> &indices, const QString &title, bool raw, Loop loop)
{
    const int total = int(indices.size());
    ExportSummary summary;
    std::vector<ExportItem> failures;
    {
        const std::unique_ptr<Progress> progress = m_Prompts->progress(this, title, total);
        const ExportProceed proceed = [&](int handled, int index) {
            return progress->next(handled, [&] {
                const QString extension =
                    raw ? QStringLiteral(".vrz") : ResourceExporter::exportExtension(bundle->resource(index).type);
                return tr("Saving %1 (%2 of %3)").arg(resourceFileName(index, extension)).arg(handled + 1).arg(total);
            });
        };
        const ExportItemDone done = [&failures](const ExportItem &item) {
            if (!item.ok)
                failures.push_back(item);
        };
        summary = loop(done, proceed);
    }
    reportBatch(summary, total, failures);
}

void MainWindow::reportBatch(const ExportSummary &summary, int total, const std::vector<ExportItem> &failures)
{
    const QString someFailed = withReason(tr("Some files could not be saved"), failureList(failures));
    if (summary.cancelled) {
        const QString text = tr("Cancelled after saving %1 of %2 files.").arg(summary.written).arg(total);
        if (summary.failed != 0)
            m_Prompts->warning(this, tr("Cancelled"), text + QLatin1Char('\n') + someFailed);
        else
            m_Prompts->information(this, tr("Cancelled"), text);
    } else if (summary.failed != 0) {
        m_Prompts->warning(this, tr("Error"), someFailed);
    } else {
        m_Prompts->information(this, tr("Success"), tr("Files saved"));
    }
}

void MainWindow::on_actionRAW_data_extract_all_triggered()
{
    const QString dir = askOutputDirectory(tr("Where to save RAW files?"));
    if (dir.isEmpty())
        return;
    // The same loop as the command line's raw, so both write alike and equally fast.
    const std::vector<int> indices = allResourceIndices(*bundle);
    runBatch(indices, tr("Saving RAW files"), true, [&](const ExportItemDone &done, const ExportProceed &proceed) {
        return exportRawResources(*bundle, dir, indices, done, proceed);
    });
}

void MainWindow::on_actionRAW_data_extract_selected_triggered()
{
    const int index = selectedResourceIndex();
    if (index < 0) {
        m_Prompts->warning(this, tr("Warning"), tr("No files selected"));
        return;
    }
    const QString name =
        m_Prompts->saveFileName(this, tr("Where to save RAW file?"), QString(), tr("VRZ RAW Files (*.vrz)"));
    if (isCancelledChoice(name))
        return;
    QString reason;
    if (saveRawResource(index, name, &reason))
        m_Prompts->information(this, tr("Success"), tr("File saved"));
    else
        m_Prompts->critical(this, tr("Error"), withReason(tr("Could not save file!"), reason));
}

void MainWindow::on_actionExtract_all_triggered()
{
    const QString dir = askOutputDirectory(tr("Where to save VRZ:KR textures?"));
    if (dir.isEmpty())
        return;
    // Materials and other types are skipped, not failed; the command line's extract runs this loop too.
    const std::vector<int> indices = exportableResourceIndices(*bundle);
    runBatch(indices, tr("Saving textures and models"), false,
             [&](const ExportItemDone &done, const ExportProceed &proceed) {
                 return exportResources(*bundle, dir, indices, done, proceed);
             });
}

void MainWindow::on_actionExtract_selected_triggered()
{
    const int index = selectedResourceIndex();
    if (index < 0) {
        m_Prompts->warning(this, tr("Warning"), tr("No files selected"));
        return;
    }
    if (!bundle || index >= bundle->resourceCount())
        return;
    const quint32 type = bundle->resource(index).type;
    if (type != ResourceTexture && type != ResourceModel)
        return;
    const bool texture = type == ResourceTexture;
    const QString glbFilter = tr("glTF Binary (*.glb)");
    QString chosenFilter;
    const QString name = texture ? m_Prompts->saveFileName(this, tr("Where to save VRZ:KR texture?"), QString(),
                                                           tr("DDS Images (*.dds)"))
                                 : m_Prompts->saveFileNameAndFilter(this, tr("Where to save VRZ:KR model?"), QString(),
                                                                    tr("OBJ Model (*.obj)") + QStringLiteral(";;")
                                                                        + glbFilter,
                                                                    &chosenFilter);
    if (isCancelledChoice(name))
        return;
    // The same writer as "Extract all..." and the command line's extract. The name's extension
    // picks the model format; a name with neither takes the chosen filter's, OBJ by default.
    QString reason;
    ModelExportOptions models;
    const bool glbName = name.endsWith(QLatin1String(".glb"), Qt::CaseInsensitive);
    const bool objName = name.endsWith(QLatin1String(".obj"), Qt::CaseInsensitive);
    if (glbName || (!objName && chosenFilter == glbFilter))
        models.format = ModelFormat::Glb;
    TextureModelWriter writer(*bundle, models);
    if (exportItem(*bundle, index, name, writer, &reason))
        m_Prompts->information(this, tr("Success"), tr("File saved"));
    else
        m_Prompts->critical(this, tr("Error"),
                            withReason(texture ? tr("Could not save texture!") : tr("Could not save model!"), reason));
}

void MainWindow::onFileSelected()
{
    // The previous picture goes first: every early return leaves the pane empty. The model view lets
    // go of its buffers unless a model row takes it again.
    m_ModelView->clear();
    ui->previewPane->clear();
    const int index = selectedResourceIndex();
    if (index < 0 || !bundle)
        return;
    ui->previewPane->showResource(*bundle, index);
}

void MainWindow::onSaveAsPng()
{
    const int index = selectedResourceIndex();
    if (index < 0 || !bundle || !bundle->hasResource(index) || bundle->resource(index).type != ResourceTexture)
        return;
    const QString start = resourceFileName(index, QStringLiteral(".png"));
    const QString name = m_Prompts->saveFileName(this, tr("Save as PNG"), start, tr("PNG Images (*.png)"));
    if (isCancelledChoice(name))
        return;
    QString reason;
    if (saveTexturePng(*bundle, index, name, &reason))
        m_Prompts->information(this, tr("Success"), tr("File saved"));
    else
        m_Prompts->critical(this, tr("Error"), withReason(tr("Could not save picture!"), reason));
}

QImage MainWindow::texturePicture(int index, QString *error)
{
    std::unique_ptr<CDDSTexture> texture(loadTexture(index, error));
    if (!texture)
        return QImage();
    auto pixels = std::make_unique<PreviewPixels>();
    const bool decoded = makePreviewPixels(*texture, *pixels, error);
    texture.reset();
    if (!decoded)
        return QImage();
    // Rows are width x bytes-per-pixel bytes, not padded to four: the image must be told the pitch. The
    // image keeps the decoded pixels rather than a copy of them, and frees them when it goes.
    PreviewPixels *owned = pixels.get();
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
    // The entries act on the selected row; pos only places the menu.
    const int index = selectedResourceIndex();
    if (index < 0 || !bundle || index >= bundle->resourceCount())
        return;
    const quint32 type = bundle->resource(index).type;
    QMenu menu(ui->listWidget);
    menu.addAction(QIcon(QStringLiteral(":/resources/icons/Save_24x24.png")),
                   tr("Extract resource (%1) ...").arg(resourceTypeName(type)), this,
                   &MainWindow::on_actionExtract_selected_triggered);
    menu.addSeparator();
    menu.addAction(QIcon(QStringLiteral(":/resources/icons/Information_48x48.png")), tr("Show file information..."),
                   this, &MainWindow::on_actionShow_file_information_triggered);
    if (type == ResourceTexture) {
        menu.addSeparator();
        menu.addAction(m_SaveAsPng);
        menu.addAction(m_ReplacePictureAction);
        if (m_Editor->changes()->isChanged(index))
            menu.addAction(m_RevertAction);
    }
    m_Prompts->execMenu(&menu, ui->listWidget->mapToGlobal(pos));
}

CDDSTexture *MainWindow::loadTexture(int index, QString *error)
{
    if (!bundle) {
        if (error)
            *error = tr("No bundle is open");
        return nullptr;
    }
    // A pending replacement is what the user sees until it is saved or reverted.
    if (m_Editor->changes()->isChanged(index)) {
        ByteVector header;
        ByteVector body;
        auto texture = std::make_unique<CDDSTexture>();
        if (!m_Editor->changes()->unpackedParts(index, header, body, error)
            || !texture->load(header, std::move(body)))
            return nullptr;
        return texture.release();
    }
    return vrz::loadTexture(*bundle, index, error);
}

CVRZModel *MainWindow::loadModel(int index, QString *error)
{
    if (!bundle) {
        if (error)
            *error = tr("No bundle is open");
        return nullptr;
    }
    return vrz::loadModel(*bundle, index, error);
}
