/*
 * Collects replacement resources as files in a work folder beside the bundle, then rebuilds the
 * bundle from them. add and addParts create the folder on first use and record their paths by
 * resource index. finish takes the locks and opens the source, and finishTo turns the recorded
 * paths into replacement parts for saveRebuiltBundle. The folder lasts until finishTo succeeds or
 * the object is destroyed.
 */
#include "commands/texturereplace.h"

#include "commands/bundlecheck.h"
#include "commands/rebuild.h"
#include "container/atomicfile.h"
#include "container/bundlefile.h"
#include "container/durablebatch.h"
#include "container/failure.h"
#include "container/inputfile.h"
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

QString fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

const QLatin1String kWorkMark(kWorkFolderMark);

} // namespace

TextureReplacement::TextureReplacement(const QString &bundlePath)
    : m_BundlePath(bundlePath)
{
}

TextureReplacement::~TextureReplacement()
{
    // Runs before the members are destroyed, so the folder goes while m_Claim is still held.
    // m_Work is empty if no folder was made or finishTo has already removed it.
    if (!m_Work.isEmpty())
        removeFolderTree(m_Work);
}

QString TextureReplacement::workFile(const QString &name) const
{
    return pathFromNative(m_Work) + QLatin1Char('/') + name;
}

bool TextureReplacement::makeWorkFolder(QString *error)
{
    // One folder serves all later calls, until finishTo clears m_Work.
    if (!m_Work.isEmpty())
        return true;
    const QFileInfo bundle(m_BundlePath);
    const QString folder = bundle.path();
    const QString bundleName = bundle.fileName();
    const QByteArray nativeFolder = nativePath(folder);
    // The callback refers to the locals folder and bundleName, so it must not be called after this
    // function returns.
    m_Claim = std::make_unique<FolderClaim>(folder, [&folder, &bundleName] {
        removeLeftoverWorkFolders(folder, bundleName, true);
    });
    // mkdtemp overwrites the six X in place, so on success name holds the path of the real folder.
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
    // An index stays in only one of the two maps, so the latest call wins: addParts(7) after
    // add(7) leaves 7 in m_Parts alone. The maps change only once the file has been written.
    m_Parts.remove(index);
    m_Files.insert(index, path);
    return true;
}

bool TextureReplacement::addParts(int index, const QByteArray &header, const QByteArray &body, QString *error)
{
    if (!makeWorkFolder(error))
        return false;
    std::pair<QString, QString> paths;
    // Writes the header file, then the body file. The paths are recorded after the loop, so a
    // failure at either one leaves both maps unchanged.
    for (const bool isHeader : {true, false}) {
        const QString path = workFile(resourceFileName(index, isHeader ? QStringLiteral(".hdr") : QStringLiteral(".body")));
        const QByteArray &bytes = isHeader ? header : body;
        QString why;
        if (!writeFileAtomically(path, {{bytes.constData(), bytes.size()}}, &why))
            return fail(error, QStringLiteral("Cannot write %1 into the work folder: %2").arg(fileNameOf(path), why));
        (isHeader ? paths.first : paths.second) = path;
    }
    m_Files.remove(index);
    m_Parts.insert(index, paths);
    return true;
}

bool TextureReplacement::finish(QString *error)
{
    RebuildLocks locks;
    const QString target = rebuiltBundlePath(m_BundlePath);
    // The locks come before the open, so the source is read under them. As locks is declared
    // first, it is also destroyed after source.
    if (!locks.take(m_BundlePath, target, {}, error))
        return false;
    BundleFile source;
    QString why;
    if (!source.open(m_BundlePath, &why))
        return fail(error, QStringLiteral("Cannot open %1 as a bundle: %2").arg(fileNameOf(m_BundlePath), why));
    // The target here is the derived name, not the bundle, hence overBundle is false.
    return finishTo(source, target, locks, error, nullptr, false);
}

bool TextureReplacement::finishTo(const BundleFile &source, const QString &target, const RebuildLocks &locks,
                                  QString *error, BundleSaveReport *report, bool overBundle, const RebuildProceed &proceed)
{
    ResourceReplacements parts;
    for (auto file = m_Files.constBegin(); file != m_Files.constEnd(); ++file)
        parts[file.key()] = rawTextureFileReplacement(file.value());
    // Cannot overwrite an entry from the loop above, because add and addParts keep each index in
    // one map.
    for (auto file = m_Parts.constBegin(); file != m_Parts.constEnd(); ++file)
        parts[file.key()] = {ReplacementPart::unpackedFile(file.value().first),
                             ReplacementPart::unpackedFile(file.value().second)};
    BundleSaveOptions options;
    options.proceed = proceed;
    options.overBundle = overBundle;
    // The parts name files inside the work folder, so it must survive until this returns. On
    // failure the folder and the maps stay, and the destructor does the removal.
    if (!saveRebuiltBundle(source, target, parts, locks, options, error, report))
        return false;
    // The folder goes first and the claim last. Clearing m_Work keeps the destructor from removing
    // the folder again.
    removeFolderTree(m_Work);
    m_Work.clear();
    m_Claim.reset();
    return true;
}

bool checkRebuiltBundle(const QString &sourcePath, const QString &rebuiltPath, const QMap<int, QString> &replacements,
                        QString *error)
{
    // Builds the parts with the same conversion finishTo uses for m_Files, so only raw texture
    // files fit here, not header and body pairs from addParts.
    ResourceReplacements parts;
    for (auto file = replacements.constBegin(); file != replacements.constEnd(); ++file)
        parts[file.key()] = rawTextureFileReplacement(file.value());
    return checkRebuiltParts(sourcePath, rebuiltPath, parts, error);
}

} // namespace vrz
