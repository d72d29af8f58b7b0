/*
 * Imports pictures and model files as replacements for resources of the open bundle, and saves,
 * reverts or discards the edits this makes. The ask methods let the user choose a file or folder
 * and hand it to the matching replace method, which builds new data against the bundle's own
 * resource and gives it to PendingChanges. Nothing reaches the disk until saveTo, where save,
 * saveAs and the save offered by confirmLoseChanges all end; it writes through the document, then
 * drops the pending edits, then emits saved. Bundle and edits belong to BundleDocument and are
 * asked for there whenever they are needed.
 */
#include "edit/bundleeditor.h"

#include "content/modelimport.h"

#include "commands/bundlesave.h"
#include "document/bundledocument.h"
#include "container/bundlefile.h"
#include "container/workahead.h"
#include "container/workerpool.h"
#include "content/textureimport.h"
#include "pictures/picturefile.h"
#include "prompts.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

namespace vrz {

namespace {

// Lets the free functions of this namespace use the translation context of BundleEditor, so their
// texts are looked up together with those of its methods.
QString tr(const char *text)
{
    return BundleEditor::tr(text);
}

// The switch has no default, so a compiler that checks enum switches can point out a pass added
// later; Check leaves through break to share the final return.
QString passText(RebuildPass pass)
{
    switch (pass) {
    case RebuildPass::Entries:
        return tr("Packing the changes");
    case RebuildPass::HeaderParts:
        return tr("Writing header parts");
    case RebuildPass::BodyParts:
        return tr("Writing body parts");
    case RebuildPass::Check:
        break;
    }
    return tr("Checking the new bundle");
}

// One picture through the import, as vrzbundle import runs it, reporting to progress (per mille).
struct Imported
{
    // When ok is false, error holds the reason, but report and header still matter: a picture of
    // the wrong size fails with report.otherSize set, and the size question is then built from the
    // picture size in report and the texture size in header.
    bool ok = false;
    QByteArray file;
    TextureImportReport report;
    TextureHeader header;
    QString error;
};

// Reads the target texture's header first, since the import has to fit it, then encodes the
// picture for it. With resize false, a picture of another size comes back as a failure with
// report.otherSize, which callers answer by asking the user and calling again with resize true. A
// null progress means no reporting and no way to cancel from inside the import, which is what
// worker threads need.
Imported importPicture(const BundleFile &bundle, int index, const QString &path, bool resize, Progress *progress,
                       WorkerPool *pool = nullptr)
{
    Imported result;
    if (!importTargetHeader(bundle, index, result.header, &result.error))
        return result;
    TextureImportOptions options;
    options.resize = resize;
    options.pool = pool;
    if (progress) {
        // A texture's declared size is legal however large, so a long import shows each level and
        // stops on Cancel: scaling and filtering take the first tenth, encoding the rest.
        options.progress = [progress, index](const TextureImportProgress &p) {
            // At least 1, because the divisions below would fail on a stage that reports a total
            // of 0.
            const qint64 total = std::max<qint64>(p.total, 1);
            int permille = 0;
            if (p.stage == TextureImportProgress::Filtering)
                permille = int(p.done * 100 / total);
            else if (p.stage == TextureImportProgress::Encoding)
                permille = 100 + int(p.done * 900 / total);
            // Scaling stays at 0, filtering runs from 0 to 100 and encoding from 100 up: 50 of 200
            // encoded gives 100 + 50 * 900 / 200 = 325. The cap at 999 leaves the final step of
            // 1000 to the caller, which takes it once the import has returned. The answer of next
            // goes back to the import, and false stops it.
            return progress->next(std::min(permille, 999), [&] {
                const QString name = resourceBaseName(index);
                switch (p.stage) {
                case TextureImportProgress::Scaling:
                    return tr("Scaling the picture for %1").arg(name);
                case TextureImportProgress::Filtering:
                    return tr("Filtering level %1 of %2 of %3").arg(p.level + 1).arg(p.levelCount).arg(name);
                case TextureImportProgress::Encoding:
                    break;
                }
                return tr("Encoding %1, level %2 of %3").arg(name).arg(p.level + 1).arg(p.levelCount);
            });
        };
    }
    result.ok = importPictureFile(result.header, path, options, result.file, &result.report, &result.error);
    return result;
}

QString sizeQuestion(int pictureWidth, int pictureHeight, const TextureHeader &header)
{
    return tr("The picture is %1 x %2, the texture %3 x %4.\nScale the picture to the texture's size?")
        .arg(pictureWidth)
        .arg(pictureHeight)
        .arg(header.width)
        .arg(header.height);
}

} // namespace

// The window becomes the QObject parent, so it deletes the editor along with itself.
BundleEditor::BundleEditor(BundleDocument *document, Prompts *prompts, QWidget *window)
    : QObject(window)
    , m_Document(document)
    , m_Prompts(prompts)
    , m_Window(window)
{
}

BundleEditor::~BundleEditor() = default;

PendingChanges *BundleEditor::changes() const
{
    return m_Document->changes();
}

// Null both when nothing is open and after an open that failed, although the document still holds
// an empty bundle in the second case. The methods here test this before they touch a resource.
const BundleFile *BundleEditor::bundle() const
{
    return m_Document->openBundle();
}

// Judges by the last suffix alone, ignoring case, and does not look into the file: "photo.PNG"
// passes, and so does a text file renamed to .png. Whether the content can be read shows only at
// the import.
bool BundleEditor::isPictureFile(const QString &path)
{
    static const QStringList kSuffixes = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                          QStringLiteral("bmp"), QStringLiteral("tga"), QStringLiteral("dds")};
    return kSuffixes.contains(QFileInfo(path).suffix().toLower());
}

QString BundleEditor::bundleName() const
{
    return bundle() ? QFileInfo(bundle()->path()).fileName() : QString();
}

void BundleEditor::askReplaceWithPicture(int index)
{
    // Leaves silently before any dialog opens when the index cannot take a picture. hasResource
    // has to come before resource(index), which is asked only for an index known to exist.
    if (!bundle() || !bundle()->hasResource(index) || bundle()->resource(index).type != ResourceTexture)
        return;
    const QString path = m_Prompts->openFileName(
        m_Window, tr("Replace %1 with picture").arg(resourceBaseName(index)), QString(),
        tr("Pictures (*.png *.jpg *.jpeg *.bmp *.tga *.dds);;All files (*)"));
    if (isCancelledChoice(path))
        return;
    replaceWithPicture(index, path);
}

// Imports at the picture's own size first and scales only after the user agrees, so a picture that
// needs scaling goes through importPicture twice. Returns true only once the replacement is
// pending; a refusal shows its reason, while a cancel or a No to the question returns false
// without a further message.
bool BundleEditor::replaceWithPicture(int index, const QString &path)
{
    if (!bundle() || !bundle()->hasResource(index))
        return false;
    const QString name = resourceBaseName(index);
    const auto refuse = [&](const QString &reason) {
        m_Prompts->critical(m_Window, tr("Error"),
                            tr("Could not replace %1 with the picture").arg(name) + QLatin1Char('\n') + reason);
        return false;
    };
    Imported imported;
    bool cancelled = false;
    {
        // The inner block ends the progress before the question or an error message is shown. The
        // closing step of 1000 also picks up a Cancel that came after the last report from inside
        // the import.
        const std::unique_ptr<Progress> progress = m_Prompts->progress(m_Window, tr("Replacing %1").arg(name), 1000);
        imported = importPicture(*bundle(), index, path, false, progress.get());
        cancelled = !progress->next(1000, [] { return QString(); });
    }
    if (!imported.ok && imported.report.otherSize) {
        if (m_Prompts->question(m_Window, tr("Question"),
                                sizeQuestion(imported.report.pictureWidth, imported.report.pictureHeight,
                                             imported.header))
            != QMessageBox::Yes)
            return false;
        const std::unique_ptr<Progress> progress = m_Prompts->progress(m_Window, tr("Replacing %1").arg(name), 1000);
        imported = importPicture(*bundle(), index, path, true, progress.get());
        cancelled = !progress->next(1000, [] { return QString(); });
    }
    // Cancel stops the import within a row of blocks; either way a cancelled replacement leaves the
    // bundle as it was.
    if (cancelled)
        return false;
    // Tested after cancelled, so that an import stopped by the user is not reported as an error.
    if (!imported.ok)
        return refuse(imported.error);
    QString error;
    // Passing both names to one arg call replaces %1 and %2 together; with chained calls, a file
    // name that contains "%1" or "%2" could be taken for a placeholder. The last argument is the
    // origin shown for the edit, the file's absolute path in the platform's notation.
    if (!changes()->replaceWithRawTexture(index, imported.file,
                                          tr("Replace %1 with %2").arg(name, QFileInfo(path).fileName()), &error,
                                          QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())))
        return refuse(error);
    // Asked only after the edit was accepted: the warning informs and does not undo the
    // replacement, so the result is still true.
    const QString opaque = opaquePictureWarning(*bundle(), index, imported.header, imported.report, path);
    if (!opaque.isEmpty())
        m_Prompts->warning(m_Window, tr("Warning"), opaque);
    return true;
}

void BundleEditor::askReplaceWithModel(int index)
{
    if (!bundle() || !bundle()->hasResource(index) || bundle()->resource(index).type != ResourceModel)
        return;
    const QString path = m_Prompts->openFileName(m_Window, tr("Replace %1 with model file").arg(resourceBaseName(index)),
                                                 QString(), tr("Models (*.glb *.gltf *.obj);;All files (*)"));
    if (isCancelledChoice(path))
        return;
    replaceWithModel(index, path);
}

// Builds the new header and body from the bundle's own parts and the meshes of the file, then
// makes both pending together. The steps share one error text, and the first to fail supplies the
// reason that refuse shows.
bool BundleEditor::replaceWithModel(int index, const QString &path)
{
    if (!bundle() || !bundle()->hasResource(index))
        return false;
    const QString name = resourceBaseName(index);
    const auto refuse = [&](const QString &reason) {
        m_Prompts->critical(m_Window, tr("Error"),
                            tr("Could not replace %1 with the model file").arg(name) + QLatin1Char('\n') + reason);
        return false;
    };
    // Checked here as well as in askReplaceWithModel, because a call made directly with a path
    // does not pass through that method; here the user is told why.
    if (bundle()->resource(index).type != ResourceModel)
        return refuse(wrongTypeReason(bundle()->resource(index).type, QStringLiteral("a model")));
    QString error;
    bool done = false;
    ModelImportReport report;
    try {
        // The bundle's own parts are the ones whose unread bytes the new model keeps, whatever is pending.
        ByteVector header;
        ByteVector body;
        std::vector<ImportedMesh> meshes;
        ByteVector newHeader;
        ByteVector newBody;
        // The && chain stops at the first failure, so makeModelParts runs only with both old parts
        // unpacked and the meshes read, and error is not overwritten by a later step.
        done = bundle()->inflatePart(index, ResourcePart::Header, header, &error)
               && bundle()->inflatePart(index, ResourcePart::Body, body, &error)
               && readModelFile(path, meshes, &error)
               && makeModelParts(header, body, std::move(meshes), newHeader, newBody, &report, &error);
        // This QByteArray constructor copies the bytes, so the result does not depend on the
        // vectors, which go away at the end of the try block.
        const auto bytes = [](const ByteVector &v) {
            return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()));
        };
        done = done
               && changes()->replace(index, bytes(newHeader), bytes(newBody),
                                     tr("Replace %1 with %2").arg(name, QFileInfo(path).fileName()), &error,
                                     QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
    } catch (const std::bad_alloc &) {
        // This edit fails alone: the window and every other pending edit stay.
        done = false;
        // The literal's text is laid down at compile time, so setting it needs no heap memory just
        // when that has run out.
        error = QStringLiteral("out of memory");
    }
    if (!done)
        return refuse(error);
    // Taken, but not as the file holds it: said, since the modder's tool did it unasked.
    if (!report.warnings.isEmpty())
        m_Prompts->warning(m_Window, tr("Warning"),
                           tr("%1 takes the model file with these changes:").arg(name) + QLatin1Char('\n')
                               + report.warnings.join(QLatin1Char('\n')));
    return true;
}

void BundleEditor::askReplaceFromFolder()
{
    if (!bundle())
        return;
    const QString folder = m_Prompts->existingDirectory(m_Window, tr("Replace textures from folder"), QString(),
                                                        QFileDialog::ShowDirsOnly);
    if (isCancelledChoice(folder))
        return;
    replaceFromFolder(folder);
}

// Works in three stages: collect the files whose names fit, import and stage them one by one, then
// commit all staged versions as a single undoable step. A file that fails is noted in refused and
// the loop goes on. Cancel ends the loop but keeps what was staged so far, so the closing message
// can say "Cancelled." and still count pictures that became pending.
void BundleEditor::replaceFromFolder(const QString &folder)
{
    if (!bundle())
        return;
    // The names extract and png write: file_0007.png is resource 7, file_7.png is nobody.
    static const QRegularExpression kName(QStringLiteral("^file_(\\d{4,9})\\.(png|jpg|bmp|tga|dds)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    struct Candidate
    {
        int index;
        QString name;
    };
    std::vector<Candidate> candidates;
    // Sorted by name, which fixes the order in which the pictures are taken, the question is asked
    // and the messages are listed.
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = kName.match(name);
        if (!match.hasMatch())
            continue;
        // The pattern allows at most nine digits, and 999999999 still fits an int, so the
        // conversion cannot overflow.
        const int index = match.captured(1).toInt();
        // Turns the number back into a name and compares, which rejects extra padding:
        // file_00007.png fits the pattern and yields 7, but resource 7 is named file_0007. Without
        // this, two spellings could claim one resource.
        if (resourceBaseName(index) != name.left(name.lastIndexOf(QLatin1Char('.'))))
            continue;
        candidates.push_back({index, name});
    }

    QStringList refused;
    QStringList warned; // taken, with something the modder should hear
    std::map<int, PendingVersionPtr> versions;
    int asked = 0; // 0: not yet; 1: scale; -1: keep refusing
    // Atomic because worker threads read it while this loop may be changing it; asked itself is
    // used by this thread only.
    std::atomic<bool> scale{false}; // asked > 0, for the pictures read ahead
    bool cancelled = false;
    {
        const int total = int(candidates.size());
        // The pictures are read and encoded ahead, one per thread, while this loop takes them in
        // order, asks, reports and stops on Cancel at each; a single picture has the machine to
        // itself instead. One made before the answer to scale is made again if it needs scaling.
        std::vector<Imported> ahead(candidates.size());
        // The order of declaration matters: locals are destroyed in reverse, so work goes before
        // the pool it runs on, and both go before the slots in ahead that the workers fill.
        std::unique_ptr<WorkerPool> pool;
        std::unique_ptr<WorkAhead> work;
        if (total > 1) {
            pool = std::make_unique<WorkerPool>(workerThreadCount(0));
            work = std::make_unique<WorkAhead>(*pool, total, 2 * (pool->threadCount() + 1), [&](int i) {
                const Candidate &c = candidates[size_t(i)];
                // Skips what the loop will refuse anyway; the slot then keeps its default value,
                // and the loop moves on before reading it. Each task writes only its own slot of a
                // vector that is already at full size, so the slots need no lock. Progress is null
                // here because the dialog belongs to the GUI thread.
                if (bundle()->hasResource(c.index) && bundle()->resource(c.index).type == ResourceTexture)
                    ahead[size_t(i)] = importPicture(*bundle(), c.index, QDir(folder).filePath(c.name), scale, nullptr,
                                                     pool.get());
            });
        }
        const std::unique_ptr<Progress> progress =
            m_Prompts->progress(m_Window, tr("Replacing from %1").arg(QDir(folder).dirName()), std::max(total, 1));
        for (int i = 0; i < total && !cancelled; ++i) {
            const Candidate &c = candidates[size_t(i)];
            if (!progress->next(i, [&] { return tr("%1 (%2 of %3)").arg(c.name).arg(i + 1).arg(total); })) {
                cancelled = true;
                break;
            }
            if (!bundle()->hasResource(c.index)) {
                refused << c.name + QStringLiteral(": ") + tr("no such resource");
                continue;
            }
            if (bundle()->resource(c.index).type != ResourceTexture) {
                refused << c.name + QStringLiteral(": ") + tr("not a texture");
                continue;
            }
            const QString path = QDir(folder).filePath(c.name);
            Imported imported;
            if (work) {
                // The slot may be read only after this wait. A picture encoded before the user
                // agreed to scaling comes out as otherSize and is made again below with resize on,
                // without asking a second time.
                work->wait(i);
                imported = std::move(ahead[size_t(i)]);
                if (!imported.ok && imported.report.otherSize && asked > 0)
                    imported = importPicture(*bundle(), c.index, path, true, nullptr, pool.get());
            } else {
                imported = importPicture(*bundle(), c.index, path, asked > 0, nullptr);
            }
            // With asked at 0 the user is asked, and the answer is kept as 1 or -1. After Yes this
            // picture is imported again and scale tells the workers to scale from now on; after No
            // this one and later ones of the wrong size are refused with both sizes named.
            if (!imported.ok && imported.report.otherSize) {
                // One question for the whole folder, at the first picture that needs it.
                if (asked == 0)
                    asked = m_Prompts->question(m_Window, tr("Question"),
                                                tr("%1: ").arg(c.name)
                                                    + sizeQuestion(imported.report.pictureWidth,
                                                                   imported.report.pictureHeight, imported.header)
                                                    + QLatin1Char('\n')
                                                    + tr("The answer holds for every picture of this folder."))
                                    == QMessageBox::Yes
                        ? 1
                        : -1;
                scale = asked > 0;
                if (asked > 0)
                    imported = importPicture(*bundle(), c.index, path, true, nullptr);
                else {
                    refused << c.name + QStringLiteral(": ")
                                   + tr("wrong size: the picture is %1 x %2, the texture %3 x %4")
                                         .arg(imported.report.pictureWidth)
                                         .arg(imported.report.pictureHeight)
                                         .arg(imported.header.width)
                                         .arg(imported.header.height);
                    continue;
                }
            }
            if (!imported.ok) {
                refused << c.name + QStringLiteral(": ") + tr("unreadable picture: %1").arg(imported.error);
                continue;
            }
            QString error;
            // Staging prepares the version without making it pending; that happens in the commit
            // after the loop. A null result means it could not be prepared, and only this file is
            // refused.
            PendingVersionPtr version = changes()->stageRawTexture(
                c.index, imported.file, &error, QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
            if (!version) {
                refused << c.name + QStringLiteral(": ") + error;
                continue;
            }
            // Keyed by resource, so if file_0007.jpg and file_0007.png both succeed, the later
            // name, the png, wins and the two count as one picture in the message.
            versions[c.index] = std::move(version);
            const QString opaque = opaquePictureWarning(*bundle(), c.index, imported.header, imported.report, path);
            if (!opaque.isEmpty())
                warned << opaque;
        }
    }
    // Runs after the progress is gone, and also after a cancel, with whatever was staged by then.
    changes()->commit(versions, tr("Replace textures from %1").arg(QDir(folder).dirName()));

    QString text = cancelled ? tr("Cancelled.") + QLatin1Char(' ') : QString();
    text += versions.size() == 1 ? tr("1 picture became a pending change.")
                                 : tr("%1 pictures became pending changes.").arg(versions.size());
    if (candidates.empty())
        text = tr("No file_NNNN picture (png, jpg, bmp, tga, dds) is in %1.").arg(QDir::toNativeSeparators(folder));
    if (!refused.isEmpty())
        text += QLatin1Char('\n') + tr("These files did not:") + QLatin1Char('\n') + listForMessage(refused);
    if (!warned.isEmpty())
        text += QLatin1Char('\n') + tr("Note:") + QLatin1Char('\n') + listForMessage(warned);
    // The plain information box is for a run with nothing to point out; a refused file, a note or
    // a folder without a fitting picture brings the warning box instead.
    if (refused.isEmpty() && warned.isEmpty() && !candidates.empty())
        m_Prompts->information(m_Window, tr("Replace from folder"), text);
    else
        m_Prompts->warning(m_Window, tr("Replace from folder"), text);
}

void BundleEditor::revert(int index)
{
    // Reverting is itself an undoable step, and the text given here names it in the undo history.
    changes()->revert(index, tr("Revert %1").arg(resourceBaseName(index)));
}

void BundleEditor::revertAll()
{
    changes()->revertAll(tr("Revert all changes"));
}

bool BundleEditor::save()
{
    if (!bundle())
        return false;
    return saveTo(bundle()->path());
}

// For town.bndl this tries town-edited.bndl, then town-edited-2.bndl and so on up to 999, and
// returns the first that does not exist. If all are taken it returns the folder alone, and with no
// bundle path an empty string.
QString BundleEditor::proposedSaveAsName() const
{
    // Beside the bundle, named after it, and never a file that is there already: Save as is how a
    // modder keeps the game's own file as it was.
    const QFileInfo source(m_Document->path());
    if (m_Document->path().isEmpty())
        return QString();
    // Carries its own dot, so a bundle without a suffix gets a name without a trailing dot. Only
    // the last suffix is split off: a.b.bndl becomes a.b-edited.bndl.
    const QString suffix = source.suffix().isEmpty() ? QString() : QLatin1Char('.') + source.suffix();
    const QDir folder = source.absoluteDir();
    for (int n = 1; n < 1000; ++n) {
        const QString name = n == 1 ? tr("%1-edited%2").arg(source.completeBaseName(), suffix)
                                    : tr("%1-edited-%2%3").arg(source.completeBaseName()).arg(n).arg(suffix);
        if (!QFileInfo::exists(folder.filePath(name)))
            return folder.filePath(name);
    }
    return folder.path();
}

bool BundleEditor::saveAs()
{
    if (!bundle())
        return false;
    const QString path = m_Prompts->saveFileName(m_Window, tr("Save bundle as"), proposedSaveAsName(),
                                                 tr("VRZ:KR bundle (*.bndl *.bundle *.bin)"));
    if (isCancelledChoice(path))
        return false;
    return saveTo(path);
}

// Writes the bundle with its pending edits, then sorts the outcome in a fixed order: cancelled,
// busy, source replaced, other failure, success. The specific failures come before the general one
// because they too leave done false. Whenever this returns false, the edits are still pending.
bool BundleEditor::saveTo(const QString &target, bool sourceMayBeReplaced)
{
    const QString source = m_Document->path();
    const int count = m_Document->resourceCount();
    // Worked out before the write, while both paths still lead to the files as they were.
    const bool inPlace = isSameFile(source, target);
    const QString couldNot = tr("Could not save %1").arg(QDir::toNativeSeparators(target)) + QLatin1Char('\n');
    QString error;
    bool cancelled = false;
    bool done = false;
    BundleSaveReport report;
    {
        const std::unique_ptr<Progress> progress =
            m_Prompts->progress(m_Window, tr("Saving %1").arg(QFileInfo(target).fileName()), 4 * std::max(count, 1));
        const RebuildProceed proceed = [&](RebuildPass pass, int index) {
            // The four passes share one range of 4 * count steps: with 100 resources, index 30 of
            // the pass with value 2 is step 230 of 400. An index at or past count stands for the
            // final placing of the file, so it has no resource name, and the clamp keeps it below
            // the end. For an empty bundle the range is 4 and the highest step 3.
            cancelled = !progress->next(std::min(int(pass) * count + index, 4 * std::max(count, 1) - 1), [&] {
                if (index >= count)
                    return tr("Putting the new bundle in place");
                return tr("%1: %2 (%3 of %4)").arg(passText(pass), resourceBaseName(index)).arg(index + 1).arg(count);
            });
            return !cancelled;
        };
        done = m_Document->write(target, proceed, &report, &error, sourceMayBeReplaced);
    }
    // Looked at before done and the report, so that a stop the user asked for does not appear as
    // an error.
    if (cancelled) {
        m_Prompts->information(m_Window, tr("Cancelled"), tr("Saving cancelled: nothing was written."));
        return false;
    }
    if (!done && report.busy) {
        // The window cannot wait for another run: it says so, and the changes stay pending.
        m_Prompts->critical(m_Window, tr("Error"),
                            couldNot + error + QLatin1Char('\n')
                                + tr("Nothing was written; the changes are still pending. Save again once it is done."));
        return false;
    }
    if (!done && report.sourceReplaced) {
        // What is open and pending is still whole: it can go to another file.
        if (m_Prompts->question(m_Window, tr("Question"),
                                couldNot + error + QLatin1Char('\n') + tr("Save the bundle as it is open here, with the "
                                                                          "changes, as another file?"))
            != QMessageBox::Yes)
            return false;
        const QString path = m_Prompts->saveFileName(m_Window, tr("Save bundle as"), QString(),
                                                     tr("VRZ:KR bundle (*.bndl *.bundle *.bin)"));
        if (isCancelledChoice(path))
            return false;
        // Passing true tells the write to accept that the path now leads to another file, so the
        // second attempt is not turned down for the same reason.
        return saveTo(path, true);
    }
    if (!done) {
        m_Prompts->critical(m_Window, tr("Error"), couldNot + error);
        return false;
    }
    // Both messages tell the user whether the bundle as it was before the save survives; when the
    // report sets neither flag, the save ends without a message.
    if (report.keptOriginal)
        m_Prompts->information(m_Window, tr("Saved"),
                               tr("%1 is saved. Its original is kept as %2.")
                                   .arg(QFileInfo(target).fileName(), QFileInfo(report.original).fileName()));
    else if (report.originalExisted)
        m_Prompts->information(m_Window, tr("Saved"),
                               tr("%1 is saved. %2 exists already and is left as it was: no copy of %1 as it was "
                                  "before this save is kept.")
                                   .arg(QFileInfo(target).fileName(), QFileInfo(report.original).fileName()));
    // The write itself leaves the edits pending, so they are dropped here, and before the signal:
    // whoever handles saved, for instance by reopening the file, meets a document with nothing
    // left to save.
    m_Document->discardChanges();
    // For a save in place the document's own path is sent, even if target spelled the same file
    // differently.
    emit saved(inPlace ? source : target);
    return true;
}

// True means the caller may go on and let the bundle go: there was nothing to lose, the save
// succeeded, or the user discarded the edits.
bool BundleEditor::confirmLoseChanges()
{
    if (!bundle() || changes()->count() == 0)
        return true;
    const QMessageBox::StandardButton answer = m_Prompts->saveDiscardCancel(
        m_Window, tr("Question"),
        tr("The changes to %1 are not saved.\nSave them?").arg(bundleName()));
    // A save that fails or is cancelled returns false, which also stops whatever the caller was
    // about to do, so the edits are not lost.
    if (answer == QMessageBox::Save)
        return save();
    if (answer == QMessageBox::Discard) {
        m_Document->discardChanges();
        return true;
    }
    return false;
}

} // namespace vrz
