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
    return finishTo(rebuiltBundlePath(m_BundlePath), error);
}

bool TextureReplacement::finishTo(const QString &target, QString *error, BundleSaveReport *report)
{
    ResourceReplacements parts;
    for (auto file = m_Files.constBegin(); file != m_Files.constEnd(); ++file)
        parts[file.key()] = rawTextureFileReplacement(file.value());
    if (!saveRebuiltBundle(m_BundlePath, target, parts, error, {}, report))
        return false;
    m_Work.reset();
    return true;
}

bool checkRebuiltBundle(const QString &sourcePath, const QString &rebuiltPath, const QMap<int, QString> &replacements,
                        QString *error)
{
    ResourceReplacements parts;
    for (auto file = replacements.constBegin(); file != replacements.constEnd(); ++file)
        parts[file.key()] = rawTextureFileReplacement(file.value());
    return checkRebuiltParts(sourcePath, rebuiltPath, parts, error);
}

} // namespace vrz
