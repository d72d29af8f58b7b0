#include "commands/texturereplace.h"

#include "commands/bundlecheck.h"
#include "commands/rebuild.h"
#include "container/atomicfile.h"
#include "container/durablebatch.h"
#include "container/inputfile.h"
#include "container/bundlefile.h"
#include "container/replacementfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>

namespace vrz {

namespace {

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

QString fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

// A work folder is ".NAME.vrzreplace-XXXXXX" beside the bundle NAME, or ".vrzreplace-XXXXXX" where
// NAME is too long for the longer name: hidden, and recognisable by the next run.
const QLatin1String kWorkMark(".vrzreplace-");

bool isWorkFolderOf(const QString &name, const QString &bundleName)
{
    const QString mine = QLatin1Char('.') + bundleName + kWorkMark;
    return (name.startsWith(mine) && name.size() == mine.size() + 6)
           || (name.startsWith(kWorkMark) && name.size() == kWorkMark.size() + 6);
}

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return ::remove(path);
}

void removeTree(const QByteArray &path)
{
    ::nftw(path.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The work folders of replace runs on this bundle that were killed; run only while no other run
// holds the folder.
void removeLeftoverWorkFolders(const QByteArray &folder, const QString &bundleName)
{
    DIR *entries = ::opendir(folder.constData());
    if (!entries)
        return;
    std::vector<QByteArray> leftovers;
    while (const dirent *entry = ::readdir(entries)) {
        if (isWorkFolderOf(pathFromNative(QByteArray(entry->d_name)), bundleName))
            leftovers.push_back(folder + '/' + entry->d_name);
    }
    ::closedir(entries);
    for (const QByteArray &path : leftovers)
        removeTree(path);
}

bool sameStoredPart(const BundleFile &a, const BundleFile &b, int index, ResourcePart part)
{
    StoredPart pa;
    StoredPart pb;
    ByteVector x;
    ByteVector y;
    return a.storedPart(index, part, &pa) && b.storedPart(index, part, &pb) && pa.size == pb.size
           && a.readStored(pa.offset, pa.size, x) && b.readStored(pb.offset, pb.size, y) && x == y;
}

bool unpacksTo(const BundleFile &bundle, int index, ResourcePart part, const char *bytes, qsizetype size)
{
    ByteVector unpacked;
    return bundle.inflatePart(index, part, unpacked) && qsizetype(unpacked.size()) == size
           && std::memcmp(unpacked.data(), bytes, size_t(size)) == 0;
}

} // namespace

TextureReplacement::TextureReplacement(const QString &bundlePath)
    : m_BundlePath(bundlePath)
{
}

TextureReplacement::~TextureReplacement()
{
    if (!m_Work.isEmpty())
        removeTree(m_Work);
}

QString TextureReplacement::workFile(const QString &name) const
{
    return pathFromNative(m_Work) + QLatin1Char('/') + name;
}

bool TextureReplacement::makeWorkFolder(QString *error)
{
    if (!m_Work.isEmpty())
        return true;
    const QFileInfo bundle(m_BundlePath);
    const QString folder = bundle.path();
    const QString bundleName = bundle.fileName();
    const QByteArray nativeFolder = nativePath(folder);
    m_Claim = std::make_unique<FolderClaim>(folder, [&nativeFolder, &bundleName] {
        removeLeftoverWorkFolders(nativeFolder, bundleName);
    });
    QByteArray name = nativeFolder + "/." + nativePath(bundleName) + kWorkMark.data() + "XXXXXX";
    bool made = ::mkdtemp(name.data()) != nullptr;
    if (!made && errno == ENAMETOOLONG) {
        // A bundle name near the system's limit leaves no room for the longer work folder name.
        name = nativeFolder + '/' + kWorkMark.data() + "XXXXXX";
        made = ::mkdtemp(name.data()) != nullptr;
    }
    if (!made)
        return fail(error, QStringLiteral("Cannot create a work folder beside %1: %2")
                               .arg(bundleName, systemErrorText(errno)));
    m_Work = name;
    return true;
}

bool TextureReplacement::add(int index, const QByteArray &file, QString *error)
{
    if (!makeWorkFolder(error))
        return false;
    const QString path = workFile(resourceFileName(index, QStringLiteral(".vrz")));
    QString why;
    if (!writeFileAtomically(path, {{file.constData(), file.size()}}, &why))
        return fail(error, QStringLiteral("Cannot write %1 into the work folder: %2").arg(fileNameOf(path), why));
    m_Files.insert(index, path);
    return true;
}

bool TextureReplacement::finish(QString *error)
{
    if (!makeWorkFolder(error))
        return false;
    QStringList names;
    QMap<QString, QString> paths;
    for (const QString &path : std::as_const(m_Files)) {
        names << fileNameOf(path);
        paths.insert(fileNameOf(path), path);
    }
    const QString target = rebuiltBundlePath(m_BundlePath);
    // Named as the result will be, so that any message about it names the file the user expects.
    const QString candidate = workFile(fileNameOf(target));
    if (!rebuildBundleTo(m_BundlePath, candidate, names, paths, error))
        return false;
    if (!checkRebuiltBundle(m_BundlePath, candidate, m_Files, error))
        return false;
    // By the writer's rules: through a link to the file it leads to, never over a file this command
    // reads, an old file's permissions kept.
    if (!placeFileAtomically(nativePath(candidate), target, error))
        return false;
    return true;
}

bool checkRebuiltBundle(const QString &sourcePath, const QString &rebuiltPath, const QMap<int, QString> &replacements,
                        QString *error)
{
    BundleFile source;
    BundleFile rebuilt;
    const QString name = fileNameOf(rebuiltPath);
    if (!source.open(sourcePath))
        return fail(error, QStringLiteral("Cannot open %1 as a bundle").arg(fileNameOf(sourcePath)));
    if (!rebuilt.open(rebuiltPath))
        return fail(error, QStringLiteral("The rebuilt %1 does not open as a bundle").arg(name));
    if (rebuilt.resourceCount() != source.resourceCount())
        return fail(error, QStringLiteral("The rebuilt %1 has %2 resources, its source %3")
                               .arg(name)
                               .arg(rebuilt.resourceCount())
                               .arg(source.resourceCount()));
    for (int i = 0; i < source.resourceCount(); ++i) {
        const QString resource = resourceBaseName(i);
        const auto replacement = replacements.constFind(i);
        if (replacement == replacements.constEnd()) {
            const ResourceInfo &a = source.resource(i);
            const ResourceInfo &b = rebuilt.resource(i);
            if (a.type != b.type || a.headerSize != b.headerSize || a.bodySize != b.bodySize
                || !sameStoredPart(source, rebuilt, i, ResourcePart::Header)
                || !sameStoredPart(source, rebuilt, i, ResourcePart::Body))
                return fail(error, QStringLiteral("In the rebuilt %1, %2 differs from its source").arg(name, resource));
            continue;
        }
        QFile file;
        const QByteArray bytes = openRegularFile(file, *replacement) ? file.readAll() : QByteArray();
        if (bytes.size() < kRawTextureHeaderEnd)
            return fail(error, QStringLiteral("Cannot read %1 again").arg(fileNameOf(*replacement)));
        const std::vector<ResourceProblem> problems = checkResource(rebuilt, i);
        if (!problems.empty())
            return fail(error, QStringLiteral("In the rebuilt %1, %2: %3").arg(name, resource, problems.front().text));
        if (rebuilt.resource(i).type != source.resource(i).type
            || !unpacksTo(rebuilt, i, ResourcePart::Header, bytes.constData() + kRawTexturePrefixSize,
                          kRawTextureHeaderEnd - kRawTexturePrefixSize)
            || !unpacksTo(rebuilt, i, ResourcePart::Body, bytes.constData() + kRawTextureHeaderEnd,
                          bytes.size() - kRawTextureHeaderEnd))
            return fail(error, QStringLiteral("In the rebuilt %1, %2 does not hold its replacement").arg(name, resource));
    }
    return true;
}

} // namespace vrz
