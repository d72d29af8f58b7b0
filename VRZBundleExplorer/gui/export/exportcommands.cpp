/*
 * Carries out the window's export commands: a resource selection becomes one question to the user,
 * a write and a closing message. A single resource goes through askSaveName and one write; several
 * go through askOutputDirectory and then runBatch, which drives an export loop under a progress
 * dialog and hands the collected failures and warnings to reportBatch. An empty name or folder
 * from either question ends the command with nothing written. The bundle pointer is fetched from
 * the document at each use, except where a factory lambda captures it for the length of a run.
 */
#include "export/exportcommands.h"

#include "commands/batchexport.h"
#include "commands/resourceexport.h"
#include "container/bundlefile.h"
#include "document/bundledocument.h"
#include "pictures/texturepng.h"
#include "prompts.h"
#include "windowsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <memory>

using namespace vrz;

namespace {

// These are the window's commands and messages: their texts are looked up under its context.
QString tr(const char *text)
{
    // ExportCommands is not a QObject and has no tr() of its own, so the unqualified tr() calls in
    // its members resolve to this function.
    return QCoreApplication::translate("MainWindow", text);
}

// Which resources failed and why, or what the written ones hold that differs from the resource:
// the first few, then how many more.
QString failureList(const std::vector<ExportItem> &failures)
{
    // Caps the message box's length: seven entries give five lines and "and 2 more", five give
    // just their five lines. An empty vector gives an empty string.
    constexpr size_t kShown = 5;
    QStringList lines;
    for (size_t i = 0; i < failures.size() && i < kShown; ++i)
        lines << resourceBaseName(failures[i].index) + QStringLiteral(": ")
                     + (failures[i].ok ? tr("warning: ") + failures[i].note : failures[i].error);
    // The count is of entries left out, not of all failures, as the shown ones are already listed
    // above it.
    if (failures.size() > kShown)
        lines << tr("and %1 more").arg(failures.size() - kShown);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

ExportCommands::ExportCommands(BundleDocument *document, Prompts *prompts, QWidget *window)
    : m_Document(document)
    , m_Prompts(prompts)
    , m_Window(window)
{
}

const BundleFile *ExportCommands::bundle() const
{
    return m_Document->bundle();
}

int ExportCommands::texturePick(int model) const
{
    // Calling an empty std::function throws, so a pick that was never set has to be answered here
    // with -1, the value for no texture.
    return m_TexturePick ? m_TexturePick(model) : -1;
}

bool ExportCommands::modelsAsGlb() const
{
    // With no callback set the answer is false, which makes OBJ the batch format.
    return m_ModelsAsGlb && m_ModelsAsGlb();
}

// Writes one RAW dump without asking or telling anything; rawSelected puts the questions and
// messages around it. error and shortfall may both be null. With no bundle open shortfall is left
// as it was, so a caller should pass an empty string.
bool ExportCommands::saveRawResource(int index, const QString &path, QString *error, QString *shortfall)
{
    if (!bundle()) {
        if (error)
            *error = tr("No bundle is open");
        return false;
    }
    RawWriter writer(*bundle());
    const bool saved = exportItem(*bundle(), index, path, writer, error);
    // The note belongs to the writer and is about the item just written, so it is taken after
    // exportItem and before the writer goes out of scope. It is handed over whether or not the
    // save succeeded.
    if (shortfall)
        *shortfall = writer.takeNote();
    return saved;
}

QString ExportCommands::askSaveName(const QString &kind, const QString &caption, const QString &proposed,
                                const QString &filter, QString *chosenFilter)
{
    // Each kind remembers its own folder, so saving a PNG does not move the place where the next
    // RAW dialog starts. With no folder remembered yet, the dialog gets the bare proposed name.
    const QString folder = WindowSettings::lastFolder(kind);
    const QString start = folder.isEmpty() ? proposed : QDir(folder).filePath(proposed);
    // Starts as the whole filter string, so that the suffix step at the end has a filter to work
    // from even when the caller did not ask which one was chosen.
    QString chosen = filter;
    const QString name = chosenFilter ? m_Prompts->saveFileNameAndFilter(m_Window, caption, start, filter, &chosen)
                                      : m_Prompts->saveFileName(m_Window, caption, start, filter);
    if (isCancelledChoice(name))
        return QString();
    // Set only once a name was given: after a cancel the caller's string is unchanged.
    if (chosenFilter)
        *chosenFilter = chosen;
    WindowSettings::setLastFolder(kind, QFileInfo(name).absolutePath());
    // A name without an extension takes the chosen filter's.
    return withFilterSuffix(name, chosen.isEmpty() ? filter : chosen);
}

QString ExportCommands::askOutputDirectory(const QString &caption)
{
    // Without a bundle there is nothing to write: say so rather than ask for a directory.
    if (!bundle()) {
        m_Prompts->warning(m_Window, tr("Warning"), tr("No bundle is open"));
        return QString();
    }
    // All many-file commands share the one "folder" entry, unlike the single saves with their
    // entry per kind.
    QString dir = m_Prompts->existingDirectory(m_Window, caption, WindowSettings::lastFolder(QStringLiteral("folder")),
                                               QFileDialog::ShowDirsOnly);
    if (isCancelledChoice(dir))
        return QString();
    WindowSettings::setLastFolder(QStringLiteral("folder"), dir);
    // The result ends in a separator, whichever of the two the dialog used, so "D:/out" becomes
    // "D:/out/" and "D:/" stays. The remembered folder above is stored without this addition.
    if (!dir.endsWith(QLatin1Char('/')) && !dir.endsWith(QLatin1Char('\\')))
        dir += QLatin1Char('/');
    return dir;
}

// Both callers, exportBatch and savePng, are in this file, which is why the template's body need
// not be in the header. loop must take (done, proceed) and return an ExportSummary; a new caller
// in another source file would not link.
template <typename Loop>
void ExportCommands::runBatch(const std::vector<int> &indices, const QString &title, const QString &extension,
                          const QString &dir, Loop loop)
{
    const int total = int(indices.size());
    // The results are declared outside the block below because reportBatch needs them after the
    // progress dialog is gone.
    ExportSummary summary;
    std::vector<ExportItem> failures;
    std::vector<ExportItem> warnings;
    {
        // The block ends the dialog's life before reportBatch opens the closing message, so the
        // two are not on screen together.
        const std::unique_ptr<Progress> progress = m_Prompts->progress(m_Window, title, total);
        const ExportProceed proceed = [&](int handled, int index) {
            // The label is passed as a function, not as text, which leaves it to next() when to
            // build one.
            return progress->next(handled, [&] {
                const quint32 type = bundle()->resource(index).type;
                // Follows the format choice of exportBatch, so the label names the file really
                // being written: with no fixed extension and glb chosen, a model reads ".glb" and
                // a texture gets its usual extension.
                const QString ext = !extension.isEmpty()                                       ? extension
                                    : type == ResourceModel && modelsAsGlb() ? QStringLiteral(".glb")
                                                                                             : ResourceExporter::exportExtension(type);
                // handled counts the items already finished, so the one now starting is handled +
                // 1: with 0 handled of 3 the label says "1 of 3".
                return tr("Saving %1 (%2 of %3)").arg(resourceFileName(index, ext)).arg(handled + 1).arg(total);
            });
        };
        const ExportItemDone done = [&failures, &warnings](const ExportItem &item) {
            // An item lands in one list at most: a failure in the first, a written file with a
            // note in the second, and a file written without a note in neither.
            if (!item.ok)
                failures.push_back(item);
            else if (!item.note.isEmpty())
                warnings.push_back(item);
        };
        summary = loop(done, proceed);
    }
    reportBatch(summary, total, failures, warnings, dir);
}

void ExportCommands::reportBatch(const ExportSummary &summary, int total, const std::vector<ExportItem> &failures,
                             const std::vector<ExportItem> &warnings, const QString &dir)
{
    // The boxes keep their words; how many files went where is said below them, with the way there.
    const QLocale locale;
    // cleanPath drops the trailing separator that askOutputDirectory added, so the folder reads as
    // the user knows it.
    const QString folder = QDir::toNativeSeparators(QDir::cleanPath(dir));
    QString count;
    // 3 written of 3 gives "3 files saved in ...", 2 of 3 gives "2 of 3 files saved in ...". The
    // singular has a text of its own for a total of 1.
    if (summary.written == total)
        count = total == 1 ? tr("1 file saved in %1").arg(folder)
                           : tr("%1 files saved in %2").arg(locale.toString(total), folder);
    else
        count = tr("%1 of %2 files saved in %3").arg(locale.toString(summary.written), locale.toString(total), folder);
    // Stays empty when nothing was written, so batchDone gets no folder to lead to.
    const QString openable = summary.written > 0 ? QDir::cleanPath(dir) : QString();
    const auto done = [&](QMessageBox::Icon icon, const QString &title, const QString &text) {
        m_Prompts->batchDone(icon, m_Window, title, text, count, openable);
    };
    const QString someFailed = withReason(tr("Some files could not be saved"), failureList(failures));
    const QString warned = failureList(warnings);
    // Tested before the failures, since a run can have failed items and then be cancelled: it is
    // then titled as cancelled, with the failures added to the text and a warning icon.
    if (summary.cancelled) {
        const QString text = withReason(tr("Cancelled after saving %1 of %2 files.").arg(summary.written).arg(total),
                                        warned);
        if (summary.failed != 0)
            done(QMessageBox::Warning, tr("Cancelled"), text + QLatin1Char('\n') + someFailed);
        else
            done(QMessageBox::Information, tr("Cancelled"), text);
    } else if (summary.failed != 0) {
        done(QMessageBox::Warning, tr("Error"), withReason(someFailed, warned));
    } else {
        done(QMessageBox::Information, tr("Success"), withReason(tr("Files saved"), warned));
    }
}

// The common path of the RAW and the texture and model batches. The folder is asked for first, so
// a cancel costs nothing, and kind then picks the loop, the texts and the extension shown.
void ExportCommands::exportBatch(Kind kind, const std::vector<int> &indices, const QString &caption)
{
    const bool raw = kind == Kind::Raw;
    const QString dir = askOutputDirectory(
        !caption.isEmpty() ? caption : raw ? tr("Where to save RAW files?") : tr("Where to save VRZ:KR textures?"));
    if (dir.isEmpty())
        return;
    // The command line's extract and raw run the same loops, so both write alike and equally fast.
    // Models go in the format chosen in the menu, each with the texture given it in the model view.
    ModelExportOptions models;
    models.format = modelsAsGlb() ? ModelFormat::Glb : ModelFormat::Obj;
    for (const int i : indices) {
        // RAW dumps carry no texture choice, so the pick is not looked up for them and
        // models.textures stays empty.
        const int pick = raw ? -1 : texturePick(i);
        if (pick >= 0)
            models.textures[i] = pick;
    }
    // Pictures are needed only when some model has a texture to take along. The lambda keeps a
    // plain pointer to the bundle, which therefore has to stay open until the run ends.
    if (!models.textures.empty()) {
        const BundleFile *open = bundle();
        models.makePictures = [open] { return std::make_unique<TexturePngPictures>(*open); };
    }
    runBatch(indices, raw ? tr("Saving RAW files") : tr("Saving textures and models"),
             raw ? QStringLiteral(".vrz") : QString(), dir,
             [&](const ExportItemDone &done, const ExportProceed &proceed) {
                 if (raw)
                     return exportRawResources(*bundle(), dir, indices, done, proceed);
                 // The inner lambda is a factory: each call makes a separate writer from its own
                 // copy of models, so it does not depend on the local variable.
                 const BundleFile *open = bundle();
                 return exportItems(
                     *open, dir, indices, [open, models] { return std::make_unique<TextureModelWriter>(*open, models); },
                     done, proceed);
             });
}

void ExportCommands::rawAll()
{
    // Without a bundle the empty list still goes to exportBatch, because askOutputDirectory is
    // what tells the user that none is open.
    exportBatch(Kind::Raw, bundle() ? allResourceIndices(*bundle()) : std::vector<int>());
}

void ExportCommands::rawSelected(const std::vector<int> &selected)
{
    if (selected.empty()) {
        m_Prompts->warning(m_Window, tr("Warning"), tr("No files selected"));
        return;
    }
    // Several rows go into a folder under generated names; only a single one gets a dialog for its
    // file name.
    if (selected.size() > 1) {
        exportBatch(Kind::Raw, selected);
        return;
    }
    const int index = selected.front();
    const QString name = askSaveName(QStringLiteral("raw"), tr("Where to save RAW file?"),
                                     resourceFileName(index, QStringLiteral(".vrz")), tr("VRZ RAW Files (*.vrz)"));
    if (name.isEmpty())
        return;
    QString reason;
    QString shortfall;
    // A dump can be saved and still have a shortfall, which is then told within the success
    // message, not as an error.
    if (saveRawResource(index, name, &reason, &shortfall))
        m_Prompts->information(m_Window, tr("Success"), withReason(tr("File saved"), shortfall));
    else
        m_Prompts->critical(m_Window, tr("Error"), withReason(tr("Could not save file!"), reason));
}

void ExportCommands::extractAll()
{
    // Materials and other types are skipped, not failed.
    exportBatch(Kind::Usable, bundle() ? exportableResourceIndices(*bundle()) : std::vector<int>());
}

void ExportCommands::extractMany(const std::vector<int> &selected)
{
    // As "Extract all...": materials and other types are skipped, not failed.
    std::vector<int> indices;
    for (const int i : selected) {
        // hasResource is asked before resource(i), so an index the bundle does not hold is not
        // looked up.
        const quint32 type = bundle() && bundle()->hasResource(i) ? bundle()->resource(i).type : 0;
        if (type == ResourceTexture || type == ResourceModel)
            indices.push_back(i);
    }
    if (indices.empty()) {
        m_Prompts->warning(m_Window, tr("Warning"), tr("None of the selected resources is a texture or a model"));
        return;
    }
    // The folder dialog names what goes into the folder.
    const auto models = size_t(std::count_if(indices.begin(), indices.end(), [this](int i) {
        return bundle()->resource(i).type == ResourceModel;
    }));
    // With three resources, 0 models names textures, 3 names models, and 1 or 2 names both. The
    // list is known not to be empty here, so the first two cases cannot both hold.
    const QString caption = models == 0                ? tr("Where to save VRZ:KR textures?")
                            : models == indices.size() ? tr("Where to save VRZ:KR models?")
                                                       : tr("Where to save VRZ:KR textures and models?");
    exportBatch(Kind::Usable, indices, caption);
}

void ExportCommands::savePng(const std::vector<int> &textures)
{
    if (textures.empty()) {
        m_Prompts->warning(m_Window, tr("Warning"), tr("No textures selected"));
        return;
    }
    if (textures.size() == 1) {
        const int index = textures.front();
        const QString name = askSaveName(QStringLiteral("png"), tr("Save as PNG"),
                                         resourceFileName(index, QStringLiteral(".png")), tr("PNG Images (*.png)"));
        if (name.isEmpty())
            return;
        QString reason;
        if (saveTexturePng(*bundle(), index, name, &reason))
            m_Prompts->information(m_Window, tr("Success"), tr("File saved"));
        else
            m_Prompts->critical(m_Window, tr("Error"), withReason(tr("Could not save picture!"), reason));
        return;
    }
    // From two textures on, the names are generated and only the folder is asked for.
    const QString dir = askOutputDirectory(tr("Where to save PNG pictures?"));
    if (dir.isEmpty())
        return;
    // The writer of vrzbundle png, so that both give the same files.
    runBatch(textures, tr("Saving PNG pictures"), QStringLiteral(".png"), dir,
             [&](const ExportItemDone &done, const ExportProceed &proceed) {
                 return exportItems(
                     *bundle(), dir, textures, [this] { return std::make_unique<PictureWriter>(*bundle()); }, done,
                     proceed);
             });
}

void ExportCommands::extractSelected(const std::vector<int> &selected)
{
    if (selected.empty()) {
        m_Prompts->warning(m_Window, tr("Warning"), tr("No files selected"));
        return;
    }
    if (selected.size() > 1) {
        extractMany(selected);
        return;
    }
    const int index = selected.front();
    // A row beyond the bundle's end, or a type other than texture and model, ends the command
    // without a message, before any dialog opens.
    if (!bundle() || index >= bundle()->resourceCount())
        return;
    const quint32 type = bundle()->resource(index).type;
    if (type != ResourceTexture && type != ResourceModel)
        return;
    const bool texture = type == ResourceTexture;
    // Kept in a variable because the dialog's answer is compared with it below: the text offered
    // and the text compared must be the same translation.
    const QString glbFilter = tr("glTF Binary (*.glb)");
    QString chosenFilter;
    const QString name = texture ? askSaveName(QStringLiteral("texture"), tr("Where to save VRZ:KR texture?"),
                                               resourceFileName(index, QStringLiteral(".dds")), tr("DDS Images (*.dds)"))
                                 : askSaveName(QStringLiteral("model"), tr("Where to save VRZ:KR model?"),
                                               resourceFileName(index, QStringLiteral(".obj")),
                                               tr("OBJ Model (*.obj)") + QStringLiteral(";;") + glbFilter,
                                               &chosenFilter);
    if (name.isEmpty())
        return;
    // The same writer as "Extract all..." and the command line's extract. The name's extension
    // picks the model format; a name with neither takes the chosen filter's, OBJ by default.
    QString reason;
    ModelExportOptions models;
    // "a.glb" is written as glb even under the OBJ filter, "a.obj" as OBJ even under the glb
    // filter, and "a.v2" as the filter says. The menu's choice behind modelsAsGlb() plays no part
    // in a single save.
    const bool glbName = name.endsWith(QLatin1String(".glb"), Qt::CaseInsensitive);
    const bool objName = name.endsWith(QLatin1String(".obj"), Qt::CaseInsensitive);
    if (glbName || (!objName && chosenFilter == glbFilter))
        models.format = ModelFormat::Glb;
    // The texture the user gave the model in its view goes with it, as --with-texture does.
    const int pick = texture ? -1 : texturePick(index);
    if (pick >= 0) {
        models.textures[index] = pick;
        const BundleFile *open = bundle();
        models.makePictures = [open] { return std::make_unique<TexturePngPictures>(*open); };
    }
    TextureModelWriter writer(*bundle(), models);
    if (exportItem(*bundle(), index, name, writer, &reason))
        m_Prompts->information(m_Window, tr("Success"), tr("File saved"));
    else
        m_Prompts->critical(m_Window, tr("Error"),
                            withReason(texture ? tr("Could not save texture!") : tr("Could not save model!"), reason));
}
