#ifndef VRZ_REBUILD_H
#define VRZ_REBUILD_H

#include "container/bundleformat.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <QByteArray>

#include <functional>
#include <map>

class QFile;

namespace vrz {

class BundleFile;
class ProtectedInputs;

// The rebuilt bundle is written beside its source: "cars.bndl" gives "cars.bndl.temp".
QString rebuiltBundlePath(const QString &bundlePath);
// The compressed parts of a replacement file are kept beside it, the suffix appended directly:
// "file_0007.vrz" gives "file_0007.vrzc_hdr" and "file_0007.vrzc_body".
QString replacementHeaderSideFile(const QString &replacementPath);
QString replacementBodySideFile(const QString &replacementPath);

// The resource index that a replacement file stands for, from its name alone: "file_0007.vrz"
// gives 7. Only the exact name the index formats to counts, so "FILE_0007.vrz", "file_7.vrz" and
// "file_00007.vrz" give -1.
int resourceIndexOfReplacementName(const QString &name);
// The names, in their order, that stand for no resource of a bundle of resourceCount resources:
// the rebuild leaves those files unused.
QStringList unmatchedReplacementNames(const QStringList &names, int resourceCount);

// Packs the raw texture file that file holds, open for reading and positioned just after its
// version word: the 32-byte header part and the body part (the rest of the file) are compressed,
// written atomically to the two side files beside path (the file's name), and their sizes stored in
// record. With inputs, each side file is protected once written, as the rebuild reads it back. False (with a short reason) when the file is shorter than 40 bytes, its body does not fit
// the 24 bits of a size word, a read comes up short, compression fails or a side file cannot be
// written.
bool packReplacement(QFile &file, const QString &path, ResourceInfo &record, QString *error = nullptr,
                     ProtectedInputs *inputs = nullptr);
// The same with path = file.fileName(), for a file opened by its name.
bool packReplacement(QFile &file, ResourceInfo &record, QString *error = nullptr);

// One part of a resource's replacement: its bytes in memory or in a file (from offset, size bytes;
// -1: to the end), either as they unpack or already packed into one zlib stream.
struct ReplacementPart
{
    QByteArray bytes;
    QString path;
    qint64 offset = 0;
    qint64 size = -1;
    bool packed = false;
    quint32 unpackedSize = 0; // of a packed part
    // An unpacked part is packed once, before anything is written; its stream waits here until it is
    // copied (empty: in memory).
    QString packedPath;
    // No part at all: a body part that is absent, as models without one have.
    bool absent = false;

    static ReplacementPart unpacked(const QByteArray &bytes);
    static ReplacementPart unpackedFile(const QString &path, qint64 offset = 0, qint64 size = -1);
    static ReplacementPart packedFile(const QString &path, quint32 unpackedSize);
    static ReplacementPart none();
};

struct ResourceReplacement
{
    ReplacementPart header;
    ReplacementPart body;
};
// By resource index.
using ResourceReplacements = std::map<int, ResourceReplacement>;

// The bytes a part's source holds, from memory or from its stretch of a file: a packed part's
// stream, an unpacked part's unpacked bytes.
bool readReplacementPart(const ReplacementPart &part, QByteArray &out, QString *error = nullptr);

// The raw texture file at path (as the converter or the import writes it) as a replacement: its
// 32-byte header part and its body part, both packed into the side files beside it.
ResourceReplacement rawTextureFileReplacement(const QString &path);

// The rebuild walks the resources three times: packing the replacements and laying out the entry
// table, then copying the header parts, then the body parts. A save then checks each resource.
enum class RebuildPass { Entries, HeaderParts, BodyParts, Check };
// Asked before each resource of each pass; false stops the rebuild, which then writes no bundle.
using RebuildProceed = std::function<bool(RebuildPass pass, int index)>;

// Writes rebuiltBundlePath(bundlePath): the source bundle with every resource whose replacement
// file name is in checkedNames replaced by that file (full paths from filePaths), every other
// resource copied as stored. The output is written atomically: on failure there is no new file and
// an earlier one keeps its contents. error receives a short reason on failure.
bool rebuildBundle(const QString &bundlePath, const QStringList &checkedNames,
                   const QMap<QString, QString> &filePaths, QString *error = nullptr,
                   const RebuildProceed &proceed = {});
// The one rebuild every writer of bundles goes through: bundlePath's resources into outputPath, each
// one in replacements made of its new parts, every other one copied as stored. Each replacement is
// read and packed in the first pass, before the output is opened; the output is written atomically,
// so on failure there is no new file and an earlier one keeps its contents.
bool rebuildBundleWithParts(const QString &bundlePath, const QString &outputPath,
                            const ResourceReplacements &replacements, QString *error = nullptr,
                            const RebuildProceed &proceed = {});
// The same from a bundle the caller opened: what was read and decided on is what is rebuilt, even
// when its path names another file by now.
bool rebuildBundleWithParts(const BundleFile &source, const QString &outputPath,
                            const ResourceReplacements &replacements, QString *error = nullptr,
                            const RebuildProceed &proceed = {});
// The same into outputPath, for a caller that checks the rebuilt bundle before it takes its name.
bool rebuildBundleTo(const QString &bundlePath, const QString &outputPath, const QStringList &checkedNames,
                     const QMap<QString, QString> &filePaths, QString *error = nullptr,
                     const RebuildProceed &proceed = {});

} // namespace vrz

#endif
