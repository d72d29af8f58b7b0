#include "commands/texturereplace.h"

#include "commands/bundlecheck.h"
#include "commands/rebuild.h"
#include "container/atomicfile.h"
#include "container/bundlefile.h"
#include "container/replacementfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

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

// Puts from in to's place in one step, an earlier file at to included: readers see the old file or
// the new one, never neither.
bool renameOver(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    return MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(from).utf16()),
                       reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(to).utf16()), MOVEFILE_REPLACE_EXISTING)
           != 0;
#else
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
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

TextureReplacement::~TextureReplacement() = default;

bool TextureReplacement::makeWorkFolder(QString *error)
{
    if (m_Work)
        return true;
    const QFileInfo bundle(m_BundlePath);
    auto work = std::make_unique<QTemporaryDir>(bundle.absolutePath() + QLatin1Char('/') + bundle.fileName()
                                                + QStringLiteral(".replace-XXXXXX"));
    if (!work->isValid())
        return fail(error, QStringLiteral("Cannot create a work folder beside %1: %2")
                               .arg(bundle.fileName(), work->errorString()));
    m_Work = std::move(work);
    return true;
}

bool TextureReplacement::add(int index, const QByteArray &file, QString *error)
{
    if (!makeWorkFolder(error))
        return false;
    const QString path = m_Work->filePath(resourceFileName(index, QStringLiteral(".vrz")));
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
    const QString candidate = m_Work->filePath(fileNameOf(target));
    if (!rebuildBundleTo(m_BundlePath, candidate, names, paths, error))
        return false;
    if (!checkRebuiltBundle(m_BundlePath, candidate, m_Files, error))
        return false;
    if (!renameOver(candidate, target))
        return fail(error, QStringLiteral("Cannot write %1").arg(fileNameOf(target)));
    m_Work.reset();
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
        QFile file(*replacement);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
