#include "commands/bundlesave.h"

#include "commands/bundlecheck.h"
#include "container/atomicfile.h"
#include "container/bundlefile.h"
#include "container/failure.h"
#include "container/workerpool.h"
#include "container/inputfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vrz {

namespace {

QString fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString systemReason(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

// The folder's entries (a rename into it) reach the disk.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// How many resources a thread of the check compares between two questions to proceed, and how
// many threads: reading is bound by memory, which a few threads fill.
constexpr int kCheckChunk = 64;
constexpr int kCheckThreads = 4;
// Each thread's two buffers of stored bytes, kept from one resource to the next.
thread_local std::pair<ByteVector, ByteVector> t_CheckBuffers;

bool sameStoredPart(const BundleFile &a, const BundleFile &b, int index, ResourcePart part, ByteVector &x,
                    ByteVector &y)
{
    StoredPart pa;
    StoredPart pb;
    return a.storedPart(index, part, &pa) && b.storedPart(index, part, &pb) && pa.size == pb.size
           && a.readStored(pa.offset, pa.size, x) && b.readStored(pb.offset, pb.size, y) && x == y;
}

// Whether the rebuilt part is what its replacement asked for.
bool holdsPart(const BundleFile &rebuilt, int index, ResourcePart which, const ReplacementPart &part,
               QString *reason)
{
    if (part.absent) {
        StoredPart stored;
        return rebuilt.storedPart(index, which, &stored) && stored.size == 0;
    }
    QByteArray expected;
    if (!readReplacementPart(part, expected, reason))
        return false;
    ByteVector bytes;
    if (part.packed) {
        StoredPart stored;
        return rebuilt.storedPart(index, which, &stored) && qint64(stored.size) == expected.size()
               && rebuilt.readStored(stored.offset, stored.size, bytes)
               && std::memcmp(bytes.data(), expected.constData(), bytes.size()) == 0;
    }
    // An empty part cannot be inflated into a buffer (nothing comes out), but the bundle check has
    // already read it to its end and found it exactly as long as declared.
    if (expected.isEmpty())
        return true;
    return rebuilt.inflatePart(index, which, bytes) && qint64(bytes.size()) == expected.size()
           && std::memcmp(bytes.data(), expected.constData(), bytes.size()) == 0;
}

const QLatin1String kWorkMark(kWorkFolderMark);

} // namespace

QString originalBundlePath(const QString &bundlePath)
{
    return bundlePath + QStringLiteral(".orig");
}

bool isSameFile(const QString &a, const QString &b)
{
    struct stat sa;
    struct stat sb;
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool checkRebuiltParts(const QString &sourcePath, const QString &rebuiltPath, const ResourceReplacements &replacements,
                       QString *error, const RebuildProceed &proceed)
{
    BundleFile source;
    if (!source.open(sourcePath))
        return fail(error, QStringLiteral("Cannot open %1 as a bundle").arg(fileNameOf(sourcePath)));
    return checkRebuiltParts(source, rebuiltPath, replacements, error, proceed);
}

bool checkRebuiltParts(const BundleFile &source, const QString &rebuiltPath, const ResourceReplacements &replacements,
                       QString *error, const RebuildProceed &proceed)
{
    BundleFile rebuilt;
    const QString name = fileNameOf(rebuiltPath);
    if (!rebuilt.open(rebuiltPath))
        return fail(error, QStringLiteral("The rebuilt %1 does not open as a bundle").arg(name));
    if (rebuilt.resourceCount() != source.resourceCount())
        return fail(error, QStringLiteral("The rebuilt %1 has %2 resources, its source %3")
                               .arg(name)
                               .arg(rebuilt.resourceCount())
                               .arg(source.resourceCount()));
    // The copied resources, compared on a few threads in chunks: read whole on one thread, both files
    // are most of what a save adds to the copy itself (BM_ModApply, BM_SaveOneReplaced). proceed is
    // still asked for each resource in order, on this thread, before its chunk.
    const int count = source.resourceCount();
    const auto chunkEnd = [count](int first) { return std::min(count, first + kCheckChunk); };
    const auto sameAsSource = [&](int i, ByteVector &x, ByteVector &y) {
        const ResourceInfo &a = source.resource(i);
        const ResourceInfo &b = rebuilt.resource(i);
        return a.type == b.type && a.headerSize == b.headerSize && a.bodySize == b.bodySize
               && sameStoredPart(source, rebuilt, i, ResourcePart::Header, x, y)
               && sameStoredPart(source, rebuilt, i, ResourcePart::Body, x, y);
    };
    bool cancelled = false;
    bool same = false;
    {
        WorkerPool pool(std::min(workerThreadCount(0), kCheckThreads) - 1);
        same = pool.runInChunks(
            count, chunkEnd,
            [&](int first) {
                for (int i = first; i < chunkEnd(first); ++i) {
                    if (proceed && !proceed(RebuildPass::Check, i)) {
                        cancelled = true;
                        return false;
                    }
                }
                return true;
            },
            [&](int i) { return replacements.count(i) || sameAsSource(i, t_CheckBuffers.first, t_CheckBuffers.second); });
    }
    t_CheckBuffers = {};
    if (cancelled)
        return fail(error, QStringLiteral("Cancelled"));
    ByteVector x;
    ByteVector y;
    ResourceChecker checker(rebuilt);
    ResourceChecker sourceChecker(source);
    for (int i = 0; i < count; ++i) {
        const QString resource = resourceBaseName(i);
        const auto replacement = replacements.find(i);
        if (replacement == replacements.end()) {
            // The first that differs, named as it would be on one thread.
            if (!same && !sameAsSource(i, x, y))
                return fail(error, QStringLiteral("In the rebuilt %1, %2 differs from its source").arg(name, resource));
            continue;
        }
        const ResourceInfo &a = source.resource(i);
        const ResourceInfo &b = rebuilt.resource(i);
        // Only what the replacement brought in is refused: a model whose mesh has records of an
        // unknown layout keeps that mesh as it was, and with it the same problem.
        const std::vector<ResourceProblem> problems = checker.check(i);
        std::vector<ResourceProblem> before;
        if (!problems.empty())
            before = sourceChecker.check(i);
        for (const ResourceProblem &problem : problems) {
            const bool had = std::any_of(before.begin(), before.end(), [&problem](const ResourceProblem &p) {
                return !p.unreadable && p.text == problem.text;
            });
            if (!had)
                return fail(error, QStringLiteral("In the rebuilt %1, %2: %3").arg(name, resource, problem.text));
        }
        QString reason;
        if (a.type != b.type || !holdsPart(rebuilt, i, ResourcePart::Header, replacement->second.header, &reason)
            || !holdsPart(rebuilt, i, ResourcePart::Body, replacement->second.body, &reason))
            return fail(error, reason.isEmpty() ? QStringLiteral("In the rebuilt %1, %2 does not hold its replacement")
                                                      .arg(name, resource)
                                                : reason);
    }
    return true;
}

QString replacedWhileOpenReason(const QString &bundlePath, const QString &change)
{
    return QStringLiteral("%1 was replaced or changed by another program while it was open (%2): nothing was written")
        .arg(fileNameOf(bundlePath), change);
}

bool saveRebuiltBundle(const QString &bundlePath, const QString &target, const ResourceReplacements &replacements,
                       QString *error, const RebuildProceed &proceed, BundleSaveReport *report, bool overBundle,
                       const LockWaiting &waiting)
{
    RebuildLocks locks;
    if (!locks.take(bundlePath, target, waiting, error))
        return false;
    BundleFile source;
    QString why;
    if (!source.open(bundlePath, &why))
        return fail(error, QStringLiteral("Cannot open %1 as a bundle: %2").arg(fileNameOf(bundlePath), why));
    BundleSaveOptions options;
    options.proceed = proceed;
    options.overBundle = overBundle;
    return saveRebuiltBundle(source, target, replacements, locks, options, error, report);
}

bool saveRebuiltBundle(const BundleFile &source, const QString &target, const ResourceReplacements &replacements,
                       const RebuildLocks &locks, const BundleSaveOptions &options, QString *error,
                       BundleSaveReport *report)
{
    const RebuildProceed &proceed = options.proceed;
    const QString bundlePath = source.path();
    const auto stillThere = [&] { return options.sourceMayBeReplaced || source.isStillAt(bundlePath); };
    const auto replaced = [&] {
        if (report)
            report->sourceReplaced = true;
        QString change;
        source.isStillAt(bundlePath, &change);
        return fail(error, replacedWhileOpenReason(bundlePath, change.isEmpty() ? QStringLiteral("another file took its "
                                                                                                  "name meanwhile")
                                                                                : change));
    };
    if (!locks.holdsForWriting(target))
        return fail(error, QStringLiteral("could not write %1: it is not locked for this save").arg(target));
    if (!stillThere())
        return replaced();
    // Otherwise a target that is the bundle is refused by the writer's rules, as any output is.
    const bool inPlace = options.overBundle && source.identity().sameFile(fileIdentityOfPath(target));
    if (inPlace && !source.isStillAt(bundlePath))
        return replaced();
    // A link is kept and the file it leads to is written, as editors do.
    const QFileInfo targetInfo(target);
    QString written = targetInfo.isSymLink() && targetInfo.exists() ? targetInfo.canonicalFilePath()
                                                                     : targetInfo.absoluteFilePath();
    const QFileInfo writtenInfo(written);
    if (writtenInfo.isDir())
        return fail(error, QStringLiteral("could not write %1: a folder of that name is in the way").arg(target));

    // Named as replace's work folders are, so that the next run on that bundle removes what a killed
    // save left.
    auto work = std::make_unique<QTemporaryDir>(writtenInfo.absolutePath() + QStringLiteral("/.")
                                                + writtenInfo.fileName() + kWorkMark + QStringLiteral("XXXXXX"));
    if (!work->isValid() && nativePath(writtenInfo.fileName()).size() > 200) {
        // A name near the system's limit leaves no room for the longer folder name.
        work = std::make_unique<QTemporaryDir>(writtenInfo.absolutePath() + QStringLiteral("/") + kWorkMark
                                               + QStringLiteral("XXXXXX"));
    }
    if (!work->isValid())
        return fail(error, QStringLiteral("Cannot create a work folder beside %1: %2")
                               .arg(writtenInfo.fileName(), work->errorString()));
    // Named as the result will be, so that any message about it names the file the user expects.
    const QString candidate = work->filePath(writtenInfo.fileName());
    if (!rebuildBundleWithParts(source, candidate, replacements, error, proceed)
        || !checkRebuiltParts(source, candidate, replacements, error, proceed))
        return false;
    if (proceed && !proceed(RebuildPass::Check, source.resourceCount()))
        return fail(error, QStringLiteral("Cancelled"));
    if (!stillThere() || (inPlace && !source.isStillAt(bundlePath)))
        return replaced();

    if (!inPlace) {
        // By the writer's rules: through a link to the file it leads to, never over a file this
        // program reads, an old file's permissions kept.
        if (!placeFileAtomically(nativePath(candidate), target, error))
            return false;
        if (report)
            report->written = written;
        return true;
    }

    const QByteArray to = nativePath(written);
    // The new bundle stands in for the old file: same permissions.
    struct stat old;
    if (::stat(to.constData(), &old) == 0)
        ::chmod(nativePath(candidate).constData(), old.st_mode & 07777);

    QString original = originalBundlePath(written);
    bool keptOriginal = false;
    bool originalExisted = false;
    {
        const QByteArray orig = nativePath(original);
        // A second name for the original costs nothing and cannot be half written; only a file system
        // without hard links gets a copy. An existing .orig is never replaced.
        if (::link(to.constData(), orig.constData()) == 0) {
            keptOriginal = true;
            // The name may have changed hands between the check and the link.
            if (!source.identity().sameFile(fileIdentityOfPath(original))) {
                ::unlink(orig.constData());
                return replaced();
            }
        } else if (errno == EEXIST) {
            originalExisted = true;
        } else {
            if (QFileInfo::exists(original))
                return fail(error, QStringLiteral("Cannot keep the original as %1").arg(fileNameOf(original)));
            QString why;
            if (!copyFileAtomically(written, original, &why))
                return fail(error, QStringLiteral("Cannot keep the original as %1: %2").arg(fileNameOf(original), why));
            keptOriginal = true;
            if (!source.isStillAt(bundlePath)) {
                ::unlink(nativePath(original).constData());
                return replaced();
            }
        }
    }
    if (::rename(nativePath(candidate).constData(), to.constData()) != 0) {
        const int e = errno;
        if (keptOriginal)
            ::unlink(nativePath(original).constData());
        return fail(error, QStringLiteral("Cannot write %1: %2").arg(written, systemReason(e)));
    }
    syncFolder(writtenInfo.absolutePath());
    if (report) {
        report->written = written;
        report->original = original;
        report->keptOriginal = keptOriginal;
        report->originalExisted = originalExisted;
    }
    return true;
}

} // namespace vrz
