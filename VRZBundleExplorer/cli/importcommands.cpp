#include "importcommands.h"

#include "arguments.h"
#include "commands.h"
#include "container/inputfile.h"
#include "reporter.h"

#include "commands/batchexport.h"
#include "commands/bundlesave.h"
#include "commands/bundlecheck.h"
#include "commands/rebuild.h"
#include "commands/texturereplace.h"
#include "container/atomicfile.h"
#include "container/bundlefile.h"
#include "container/bundlelock.h"
#include "container/durablebatch.h"
#include "container/replacementfile.h"
#include "container/workahead.h"
#include "container/workerpool.h"
#include "content/ddsformat.h"
#include "content/gametexture.h"
#include "content/modelimport.h"
#include "content/textureimport.h"
#include "pictures/picturefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>

using namespace vrz;

namespace {

bool interrupted();

struct Item
{
    int index = 0;
    QString image;
};

// INDEX=IMAGE pairs, in index order; an index given twice is a mistake worth stopping for.
bool parseItems(const QStringList &texts, std::vector<Item> &items, QString *error)
{
    for (const QString &text : texts) {
        const int equals = int(text.indexOf(QLatin1Char('=')));
        if (equals <= 0 || equals == text.size() - 1) {
            *error = QStringLiteral("'%1' is not INDEX=IMAGE").arg(text);
            return false;
        }
        const QString digits = text.left(equals);
        bool digitsOnly = digits.size() <= 9;
        for (const QChar c : digits)
            digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!digitsOnly) {
            *error = QStringLiteral("'%1' is not a resource index").arg(digits);
            return false;
        }
        items.push_back({digits.toInt(), text.mid(equals + 1)});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.index < b.index; });
    for (size_t i = 1; i < items.size(); ++i) {
        if (items[i].index == items[i - 1].index) {
            *error = QStringLiteral("%1 is given two pictures: %2 and %3")
                         .arg(resourceBaseName(items[i].index), items[i - 1].image, items[i].image);
            return false;
        }
    }
    return true;
}

QString formatName(quint32 format)
{
    if (format == kDDSFourCCDXT1)
        return QStringLiteral("DXT1");
    if (format == kDDSFourCCDXT5)
        return QStringLiteral("DXT5");
    return QStringLiteral("32-bit");
}

// What can be told without reading any picture: the resource is a texture with a header, and the
// picture is a file.
// replace also takes a model file for a model; import makes the assembler's texture files only.
bool checkItem(const BundleFile &bundle, const Item &item, TextureHeader *header, QString *error,
               bool modelsToo = false)
{
    if (item.index >= bundle.resourceCount()) {
        *error = missingResourceItem(bundle, item.index).error;
        return false;
    }
    const quint32 type = bundle.resource(item.index).type;
    if (type == ResourceModel && !modelsToo) {
        *error = QStringLiteral("it is a model: import writes texture files only, nothing for models; replace "
                                "takes a .glb, .gltf or .obj file for a model");
        return false;
    }
    if (type == ResourceModel && !isModelFileName(item.image)) {
        *error = QStringLiteral("it is a model: it takes a .glb, .gltf or .obj file, not %1").arg(item.image);
        return false;
    }
    if (type != ResourceTexture && type != ResourceModel) {
        *error = wrongTypeReason(type, modelsToo ? QStringLiteral("a texture or a model") : QStringLiteral("a texture"));
        return false;
    }
    if (type == ResourceTexture && isModelFileName(item.image)) {
        *error = QStringLiteral("it is a texture: it takes a picture or a DDS file, not %1").arg(item.image);
        return false;
    }
    struct stat image;
    if (::stat(nativePath(item.image).constData(), &image) != 0) {
        *error = QStringLiteral("%1: no such file").arg(item.image);
        return false;
    }
    if (!S_ISREG(image.st_mode)) {
        *error = QStringLiteral("%1 is not a file").arg(item.image);
        return false;
    }
    return !header || type != ResourceTexture || importTargetHeader(bundle, item.index, *header, error);
}

// A model's new parts from a model file: its meshes put into the model's own parts, every byte the
// program does not read kept, and parsed back before they are taken.
bool makeModelReplacement(const BundleFile &bundle, const Item &item, ProtectedInputs &inputs, QByteArray &header,
                          QByteArray &body, QStringList &warnings, QString *error)
{
    ByteVector oldHeader;
    ByteVector oldBody;
    if (!bundle.inflatePart(item.index, ResourcePart::Header, oldHeader, error)
        || !bundle.inflatePart(item.index, ResourcePart::Body, oldBody, error))
        return false;
    std::vector<ImportedMesh> meshes;
    if (!readModelFile(item.image, meshes, error, &inputs))
        return false;
    ByteVector newHeader;
    ByteVector newBody;
    QString reason;
    ModelImportReport report;
    if (!makeModelParts(oldHeader, oldBody, std::move(meshes), newHeader, newBody, &report, &reason)) {
        *error = QStringLiteral("%1: %2").arg(item.image, reason);
        return false;
    }
    warnings = report.warnings;
    header = QByteArray(reinterpret_cast<const char *>(newHeader.data()), qsizetype(newHeader.size()));
    body = QByteArray(reinterpret_cast<const char *>(newBody.data()), qsizetype(newBody.size()));
    return true;
}

// One texture's replacement file, and how it was made in words for the result line. With lines, its
// progress is reported there; without, it only stops on Ctrl+C (made ahead on another thread, whose
// progress the calling thread reports by item). pool, when given, is shared with other imports.
// warning receives what the modder should hear of it, or empty.
bool makeReplacement(const BundleFile &bundle, const Item &item, bool resize, ProtectedInputs &inputs, Reporter *lines,
                     const QString &step, QByteArray &file, QString *how, QString *warning, QString *error,
                     WorkerPool *pool = nullptr)
{
    TextureHeader header;
    if (!checkItem(bundle, item, &header, error))
        return false;
    TextureImportOptions options;
    options.resize = resize;
    options.pool = pool;
    // A texture's declared size is legal however large (8192 x 4092 is minutes of work), so the work
    // shows where it is, level by level, and Ctrl+C stops it.
    options.progress = [lines, &step](const TextureImportProgress &p) {
        if (!lines)
            return !interrupted();
        const int percent = int(p.done * 100 / std::max<qint64>(p.total, 1));
        switch (p.stage) {
        case TextureImportProgress::Scaling:
            lines->progress(QStringLiteral("%1: scaling the picture").arg(step));
            break;
        case TextureImportProgress::Filtering:
            lines->progress(QStringLiteral("%1: filtering level %2 of %3").arg(step).arg(p.level + 1).arg(p.levelCount));
            break;
        case TextureImportProgress::Encoding:
            lines->progress(QStringLiteral("%1: encoding level %2 of %3, %4%")
                               .arg(step)
                               .arg(p.level + 1)
                               .arg(p.levelCount)
                               .arg(percent));
            break;
        }
        return !interrupted();
    };
    TextureImportReport report;
    if (!importPictureFile(header, item.image, options, file, &report, error, &inputs)) {
        if (report.otherSize)
            *error += QStringLiteral("; --resize scales it");
        return false;
    }
    *warning = opaquePictureWarning(bundle, item.index, header, report, item.image);
    QString source;
    if (report.takenAsIs)
        source = QStringLiteral("pixel data taken unchanged from ");
    else if (report.pictureWidth != header.width || report.pictureHeight != header.height)
        source = QStringLiteral("scaled from %1 x %2 and encoded from ").arg(report.pictureWidth).arg(report.pictureHeight);
    else
        source = QStringLiteral("encoded from ");
    const int levels = textureLevelCount(header);
    *how = QStringLiteral("%1 %2 x %3, %4 %5, %6")
               .arg(formatName(header.format))
               .arg(header.width)
               .arg(header.height)
               .arg(levels)
               .arg(levels == 1 ? QStringLiteral("level") : QStringLiteral("levels"), source + item.image);
    return true;
}

volatile std::sig_atomic_t g_Interrupted = 0;

bool interrupted()
{
    return g_Interrupted != 0;
}

extern "C" void onInterrupt(int)
{
    g_Interrupted = 1;
}

// While an import runs, Ctrl+C asks it to stop at its next step instead of killing the process, so
// that its temporary files and work folder are removed on the way out.
class InterruptGuard
{
public:
    InterruptGuard()
    {
        g_Interrupted = 0;
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        m_Installed = ::sigaction(SIGINT, &action, &m_Previous) == 0;
    }
    ~InterruptGuard()
    {
        if (m_Installed)
            ::sigaction(SIGINT, &m_Previous, nullptr);
    }
    InterruptGuard(const InterruptGuard &) = delete;
    InterruptGuard &operator=(const InterruptGuard &) = delete;

private:
    struct sigaction m_Previous;
    bool m_Installed = false;
};

int interruptedStatus(Reporter &lines, const QString &what)
{
    lines.failure(QStringLiteral("vrzbundle: interrupted: %1").arg(what));
    return CliInterrupted;
}

QString stepText(const Arguments &a, const Item &item, size_t number, size_t count)
{
    return QStringLiteral("%1: %2 (%3 of %4)").arg(a.command, resourceBaseName(item.index)).arg(number).arg(count);
}

// The textures of a command with several: each picture read and encoded on a thread of its own,
// ahead of the command's loop, which takes them in order, reports them and stops on Ctrl+C there; a
// hundred small pictures then go at the machine's throughput, not at that of the few block rows
// one of them has. A single picture keeps the whole machine for its levels and reports each.
class TexturesAhead
{
public:
    // modelsApart: the command makes models itself (replace); otherwise every item is made here.
    TexturesAhead(const BundleFile &bundle, const std::vector<Item> &items, bool resize, bool modelsApart)
        : m_Bundle(bundle)
        , m_Items(items)
        , m_Resize(resize)
        , m_ModelsApart(modelsApart)
        , m_Made(items.size())
    {
        int textures = 0;
        for (const Item &item : items)
            textures += bundle.hasResource(item.index) && bundle.resource(item.index).type == ResourceTexture;
        if (textures < 2)
            return;
        m_Pool = std::make_unique<WorkerPool>(workerThreadCount(0));
        // As many pictures in the work as there are threads, and as many done and waiting: the
        // memory stays at a few pictures per core.
        const int threads = m_Pool->threadCount() + 1;
        m_Ahead = std::make_unique<WorkAhead>(*m_Pool, int(items.size()), 2 * threads, [this](int i) { make(i); });
    }

    // Item i's replacement made here, or by a thread ahead: how it went, its file, how it was made
    // or why not. Items are taken in order.
    bool take(size_t i, ProtectedInputs &inputs, Reporter &lines, const QString &step, QByteArray &file, QString *how,
              QString *error)
    {
        QString warning;
        bool ok;
        if (!m_Ahead) {
            ok = makeReplacement(m_Bundle, m_Items[i], m_Resize, inputs, &lines, step, file, how, &warning, error);
        } else {
            lines.progress(step);
            m_Ahead->wait(int(i));
            Made &made = m_Made[i];
            file = std::move(made.file);
            *how = made.how;
            *error = made.error;
            warning = made.warning;
            ok = made.ok;
        }
        if (ok && !warning.isEmpty())
            lines.failure(QStringLiteral("%1: warning: %2").arg(resourceBaseName(m_Items[i].index), warning));
        return ok;
    }
    // Models, with modelsApart, are not made ahead; they are still taken in order.
    void skip(size_t i)
    {
        if (m_Ahead)
            m_Ahead->wait(int(i));
    }

private:
    struct Made
    {
        bool ok = false;
        QByteArray file;
        QString how;
        QString warning;
        QString error;
        ProtectedInputs inputs; // the picture, kept from the outputs until the command ends
    };

    void make(int i)
    {
        const Item &item = m_Items[size_t(i)];
        if (m_ModelsApart && m_Bundle.hasResource(item.index) && m_Bundle.resource(item.index).type == ResourceModel)
            return;
        Made &made = m_Made[size_t(i)];
        made.ok = makeReplacement(m_Bundle, item, m_Resize, made.inputs, nullptr, QString(), made.file, &made.how,
                                  &made.warning, &made.error, m_Pool.get());
    }

    const BundleFile &m_Bundle;
    const std::vector<Item> &m_Items;
    const bool m_Resize;
    const bool m_ModelsApart;
    std::vector<Made> m_Made;
    std::unique_ptr<WorkerPool> m_Pool;
    std::unique_ptr<WorkAhead> m_Ahead; // after the pool, so that it stops first
};

} // namespace

int importCommand(const Arguments &a, Reporter &lines)
{
    std::vector<Item> items;
    QString error;
    if (!parseItems(a.positional.mid(2), items, &error))
        return lines.usageError(error);
    BundleFile bundle;
    // Every picture read stays off limits to the outputs until the command ends.
    ProtectedInputs inputs;
    if (!bundle.open(a.positional[0], &error)) {
        lines.failure(QStringLiteral("vrzbundle: cannot open bundle %1: %2").arg(a.positional[0], error));
        return CliUsageError;
    }
    const QString outDir = a.positional[1];
    if (!makeFolders(outDir, &error)) {
        lines.failure(QStringLiteral("vrzbundle: cannot create directory %1: %2").arg(outDir, error));
        return CliUsageError;
    }
    const QString prefix = exportPrefix(outDir);
    const FolderClaim claim(outDir, [&prefix] { removeLeftoverTemporaries(prefix); });
    // The files are made durable together and only then reported, each line in the order given.
    struct Held
    {
        int index;
        QString text; // the file and how it was made, or why not
        int position; // in the batch; -1: it failed before a file was written
    };
    std::vector<Held> held;
    DurableBatch batch;
    bool failed = false;
    const auto report = [&]() {
        const std::vector<QString> results = batch.commit();
        for (const Held &h : held) {
            const QString why = h.position < 0 ? h.text : results[size_t(h.position)];
            if (h.position >= 0 && why.isEmpty()) {
                lines.line(h.text);
            } else {
                lines.failure(QStringLiteral("%1: %2").arg(resourceBaseName(h.index), why));
                failed = true;
            }
        }
        held.clear();
    };
    InterruptGuard interruptible;
    TexturesAhead ahead(bundle, items, a.resize, false);
    for (size_t i = 0; i < items.size(); ++i) {
        const Item &item = items[i];
        QByteArray file;
        QString how;
        if (interrupted())
            return interruptedStatus(lines, QStringLiteral("the files not listed above were not written"));
        if (!ahead.take(i, inputs, lines, stepText(a, item, i + 1, items.size()), file, &how, &error)) {
            // The files not yet reported are dropped with the batch, which removes their temporaries.
            if (interrupted())
                return interruptedStatus(lines, QStringLiteral("the files not listed above were not written"));
            held.push_back({item.index, error, -1});
            continue;
        }
        const QString path = prefix + resourceFileName(item.index, QStringLiteral(".vrz"));
        AtomicFile out(path);
        PendingFile pending;
        if (!out.open(&error) || !out.write(file.constData(), file.size(), &error)
            || !out.finishPending(&pending, &error)) {
            held.push_back({item.index, error, -1});
            continue;
        }
        held.push_back({item.index, QStringLiteral("%1: %2").arg(path, how), batch.add(std::move(pending))});
        if (batch.full())
            report();
    }
    report();
    return failed ? CliItemFailed : CliOk;
}

int replaceCommand(const Arguments &a, Reporter &lines)
{
    std::vector<Item> items;
    QString error;
    if (!parseItems(a.positional.mid(1), items, &error))
        return lines.usageError(error);
    const QString bundlePath = a.positional[0];
    const QString target = a.inPlace ? bundlePath : !a.output.isEmpty() ? a.output : rebuiltBundlePath(bundlePath);
    // Ctrl+C is honoured from here until the new bundle takes its name, the wait for another run
    // included.
    InterruptGuard interruptible;
    // For the whole read-modify-write: a second run on the bundle waits until this one has put its
    // result in place, then reads that, so no edit of either is lost.
    RebuildLocks locks;
    LockWaiting waiting;
    waiting.wait = [&lines](const QString &reason) {
        lines.failure(QStringLiteral("vrzbundle: waiting: %1").arg(reason));
        return true;
    };
    waiting.keepWaiting = [] { return !interrupted(); };
    if (!locks.take(bundlePath, target, waiting, &error)) {
        if (interrupted())
            return interruptedStatus(lines, QStringLiteral("nothing written"));
        lines.failure(QStringLiteral("vrzbundle: nothing written: %1").arg(error));
        return CliUsageError;
    }
    BundleFile bundle;
    // Every picture read stays off limits to the outputs until the command ends.
    ProtectedInputs inputs;
    if (!bundle.open(bundlePath, &error)) {
        lines.failure(QStringLiteral("vrzbundle: cannot open bundle %1: %2").arg(bundlePath, error));
        return CliUsageError;
    }
    // The refusal names what was given: pictures, model files, or both.
    bool pictures = false;
    bool modelFiles = false;
    for (const Item &item : items)
        (isModelFileName(item.image) ? modelFiles : pictures) = true;
    const QString every = !modelFiles  ? QStringLiteral("every picture")
                          : !pictures ? QStringLiteral("every model file")
                                      : QStringLiteral("every picture and model file");
    const auto refuse = [&lines, &target, &every]() {
        lines.failure(QStringLiteral("vrzbundle: nothing written: %1 is made with %2 or not at all").arg(target, every));
        return int(CliUsageError);
    };

    // Every mistake that needs no picture read is reported at once, before any work is done.
    bool refused = false;
    for (const Item &item : items) {
        if (!checkItem(bundle, item, nullptr, &error, true)) {
            lines.failure(QStringLiteral("%1: %2").arg(resourceBaseName(item.index), error));
            refused = true;
        }
    }
    if (refused)
        return refuse();

    TextureReplacement replacement(bundlePath);
    TexturesAhead ahead(bundle, items, a.resize, true);
    for (size_t i = 0; i < items.size(); ++i) {
        const Item &item = items[i];
        QByteArray file;
        QString how;
        bool made;
        if (interrupted())
            return interruptedStatus(lines, QStringLiteral("nothing written"));
        if (bundle.resource(item.index).type == ResourceModel) {
            ahead.skip(i);
            lines.progress(stepText(a, item, i + 1, items.size()));
            QByteArray header;
            QStringList warnings;
            made = makeModelReplacement(bundle, item, inputs, header, file, warnings, &error)
                   && replacement.addParts(item.index, header, file, &error);
            for (const QString &warning : std::as_const(warnings))
                lines.failure(QStringLiteral("%1: warning: %2").arg(resourceBaseName(item.index), warning));
        } else {
            made = ahead.take(i, inputs, lines, stepText(a, item, i + 1, items.size()), file, &how, &error)
                   && replacement.add(item.index, file, &error);
        }
        // The work folder goes with the replacement when this returns.
        if (interrupted())
            return interruptedStatus(lines, QStringLiteral("nothing written"));
        if (!made) {
            lines.failure(QStringLiteral("%1: %2").arg(resourceBaseName(item.index), error));
            return refuse();
        }
    }
    // Each step of the rebuild shows, and Ctrl+C is looked at before each, the last just before the
    // new bundle takes its name.
    const int count = bundle.resourceCount();
    const QString targetName = QFileInfo(target).fileName();
    const RebuildProceed proceed = [&](RebuildPass pass, int index) {
        if (index >= count) {
            lines.progress(QStringLiteral("%1: putting %2 in place").arg(a.command, targetName));
        } else {
            static const char *const kSteps[] = {"packing", "writing the header part of", "writing the body part of",
                                                 "checking"};
            lines.progress(QStringLiteral("%1: %2 %3 (%4 of %5)")
                               .arg(a.command, QLatin1String(kSteps[int(pass)]), resourceBaseName(index))
                               .arg(index + 1)
                               .arg(count));
        }
        return !interrupted();
    };
    BundleSaveReport report;
    // Only --in-place, or --output naming the bundle, writes over it; BUNDLE.temp leading to the
    // bundle through a link is refused like any output that would replace what is read.
    if (!replacement.finishTo(bundle, target, locks, &error, &report, a.inPlace || !a.output.isEmpty(), proceed)) {
        if (interrupted())
            return interruptedStatus(lines, QStringLiteral("nothing written"));
        lines.failure(QStringLiteral("%1: %2").arg(bundlePath, error));
        return refuse();
    }
    if (report.originalExisted)
        lines.failure(QStringLiteral("vrzbundle: %1 exists already and is left as it was: no copy of %2 as it was "
                                     "before this run is kept")
                          .arg(QFileInfo(report.original).fileName(), QFileInfo(report.written).fileName()));
    lines.line(target);
    return CliOk;
}

bool newPartsFromFiles(const BundleFile &bundle, const QStringList &texts, bool resize, Reporter &lines,
                       std::vector<NewParts> *out, QString *error)
{
    std::vector<Item> items;
    if (!parseItems(texts, items, error))
        return false;
    ProtectedInputs inputs;
    InterruptGuard interruptible;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item &item = items[i];
        QString why;
        NewParts parts;
        parts.index = item.index;
        bool made = checkItem(bundle, item, nullptr, &why, true);
        if (made && bundle.resource(item.index).type == ResourceModel) {
            QStringList warnings;
            made = makeModelReplacement(bundle, item, inputs, parts.header, parts.body, warnings, &why);
            for (const QString &warning : std::as_const(warnings))
                lines.failure(QStringLiteral("%1: warning: %2").arg(resourceBaseName(item.index), warning));
        } else if (made) {
            QByteArray file;
            QString how;
            QString warning;
            made = makeReplacement(bundle, item, resize, inputs, &lines,
                                   QStringLiteral("mod create: %1 (%2 of %3)")
                                       .arg(resourceBaseName(item.index))
                                       .arg(i + 1)
                                       .arg(items.size()),
                                   file, &how, &warning, &why);
            if (made && !warning.isEmpty())
                lines.failure(QStringLiteral("%1: warning: %2").arg(resourceBaseName(item.index), warning));
            if (made) {
                parts.header = file.mid(kRawTexturePrefixSize, kRawTextureHeaderEnd - kRawTexturePrefixSize);
                parts.body = file.mid(kRawTextureHeaderEnd);
            }
        }
        if (interrupted()) {
            *error = QStringLiteral("interrupted");
            return false;
        }
        if (!made) {
            *error = QStringLiteral("%1: %2").arg(resourceBaseName(item.index), why);
            return false;
        }
        out->push_back(parts);
    }
    return true;
}
