/*
 * Collects replacement textures for one bundle as files in a work folder beside it, then passes
 * them together to saveRebuiltBundle. The first add claims the bundle's folder and makes the work
 * folder; later ones reuse it, and finish or finishTo comes last. A successful save removes the
 * work folder and gives up the claim, while after a failed one both stay until the object is
 * destroyed.
 */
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
    // mkdtemp puts six characters in place of XXXXXX, hence the 6. For "cars.bndl" the prefix has
    // 22 characters, so the long form matches only names of 28. The short form carries no bundle
    // name and matches for every bundle in the folder, so a sweep must not run beside another live
    // run.
    const QString mine = QLatin1Char('.') + bundleName + kWorkMark;
    return (name.startsWith(mine) && name.size() == mine.size() + 6)
           || (name.startsWith(kWorkMark) && name.size() == kWorkMark.size() + 6);
}

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return ::remove(path);
}

// FTW_DEPTH visits a folder's contents before the folder itself, which remove() needs to find
// empty. FTW_PHYS keeps the walk from following links, so a link is removed and what it points to
// stays.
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
    // The names are gathered first and removed after closedir, so the folder does not change while
    // it is being read.
    std::vector<QByteArray> leftovers;
    while (const dirent *entry = ::readdir(entries)) {
        if (isWorkFolderOf(pathFromNative(QByteArray(entry->d_name)), bundleName))
            leftovers.push_back(folder + '/' + entry->d_name);
    }
    ::closedir(entries);
    for (const QByteArray &path : leftovers)
        removeTree(path);
}

} // namespace

TextureReplacement::TextureReplacement(const QString &bundlePath)
    : m_BundlePath(bundlePath)
{
}

TextureReplacement::~TextureReplacement()
{
    // The claim is a member and is released only after this body, so the work folder is gone
    // before another run can take the bundle's folder.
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
    // Claimed before the new work folder exists, because the cleanup would match that folder's
    // name as well. The lambda refers to locals of this call, so it must not be run after
    // makeWorkFolder returns.
    m_Claim = std::make_unique<FolderClaim>(folder, [&nativeFolder, &bundleName] {
        removeLeftoverWorkFolders(nativeFolder, bundleName);
    });
    // mkdtemp writes the chosen characters into this buffer, so on success name holds the real
    // folder name that m_Work keeps.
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
    // Recorded only once the file is written. The file name depends on the index alone, so adding
    // the same index again replaces both the file and its entry.
    m_Files.insert(index, path);
    return true;
}

bool TextureReplacement::finish(QString *error)
{
    return finishTo(rebuiltBundlePath(m_BundlePath), error, nullptr, false);
}

bool TextureReplacement::finishTo(const QString &target, QString *error, BundleSaveReport *report, bool overBundle)
{
    ResourceReplacements parts;
    for (auto file = m_Files.constBegin(); file != m_Files.constEnd(); ++file)
        parts[file.key()] = rawTextureFileReplacement(file.value());
    // The parts refer to files in the work folder, so it has to last until the save is through.
    if (!saveRebuiltBundle(m_BundlePath, target, parts, error, {}, report, overBundle))
        return false;
    // The claim goes last: while it is held, no other run clears this folder as a leftover.
    removeTree(m_Work);
    m_Work.clear();
    m_Claim.reset();
    return true;
}

bool checkRebuiltBundle(const QString &sourcePath, const QString &rebuiltPath, const QMap<int, QString> &replacements,
                        QString *error)
{
    // Each file is split into header and body parts just as finishTo does it, so the check
    // compares the same parts that a save puts in.
    ResourceReplacements parts;
    for (auto file = replacements.constBegin(); file != replacements.constEnd(); ++file)
        parts[file.key()] = rawTextureFileReplacement(file.value());
    return checkRebuiltParts(sourcePath, rebuiltPath, parts, error);
}

} // namespace vrz
