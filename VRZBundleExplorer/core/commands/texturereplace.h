#ifndef VRZ_TEXTUREREPLACE_H
#define VRZ_TEXTUREREPLACE_H

#include "commands/bundlesave.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>


namespace vrz {

class FolderClaim;

// Rebuilds a bundle with some textures replaced, all or nothing: the replacement files, their packed
// side files and the rebuilt bundle are made in a hidden work folder beside the bundle,
// ".NAME.vrzreplace-XXXXXX" (so the last step is a rename on the same disk; a killed run's folder is
// removed by the next run on that bundle that finds no other live one), the rebuilt bundle is checked against its sources, and only then does
// it take its name rebuiltBundlePath(bundlePath). On any failure, and when the object goes without
// finish(), the work folder is removed and nothing else has been written; the source bundle is
// never written at all.
class TextureReplacement
{
public:
    explicit TextureReplacement(const QString &bundlePath);
    ~TextureReplacement();
    TextureReplacement(const TextureReplacement &) = delete;
    TextureReplacement &operator=(const TextureReplacement &) = delete;

    // Keeps file, a raw texture file as makeReplacementFromPicture makes it, as the replacement of
    // resource index: written into the work folder as file_NNNN.vrz.
    bool add(int index, const QByteArray &file, QString *error = nullptr);
    // Keeps the unpacked header and body parts of any resource (a model made from a model file) as
    // its replacement: written into the work folder as file_NNNN.hdr and file_NNNN.body.
    bool addParts(int index, const QByteArray &header, const QByteArray &body, QString *error = nullptr);
    // Takes the locks, opens the bundle, then rebuilds, checks and renames as above.
    bool finish(QString *error = nullptr);
    // The same from source, the bundle opened under locks, into target instead of
    // rebuiltBundlePath (saveRebuiltBundle); a target that is the bundle itself is written over,
    // its original kept once.
    bool finishTo(const BundleFile &source, const QString &target, const RebuildLocks &locks, QString *error = nullptr,
                  BundleSaveReport *report = nullptr, bool overBundle = true, const RebuildProceed &proceed = {});

private:
    bool makeWorkFolder(QString *error);
    QString workFile(const QString &name) const;

    QString m_BundlePath;
    std::unique_ptr<FolderClaim> m_Claim; // the bundle's folder, while the work folder lives
    QByteArray m_Work;                    // the work folder, as the system names it

    QMap<int, QString> m_Files; // resource index -> replacement file in the work folder
    QMap<int, std::pair<QString, QString>> m_Parts; // resource index -> its two part files there
};

// Whether rebuilt is source with the resources named in replacements (index -> raw texture file)
// replaced and nothing else changed: every other resource keeps its type, sizes and stored bytes,
// and each replaced one unpacks to exactly its file's header and body and passes the bundle check.
// error names the first difference.
bool checkRebuiltBundle(const QString &sourcePath, const QString &rebuiltPath, const QMap<int, QString> &replacements,
                        QString *error = nullptr);

} // namespace vrz

#endif
