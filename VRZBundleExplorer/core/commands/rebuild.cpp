#include "commands/rebuild.h"

#include "container/atomicfile.h"
#include "container/bundlefile.h"
#include "container/durablebatch.h"
#include "container/failure.h"
#include "container/inputfile.h"
#include "container/replacementfile.h"
#include "container/zlib_adapter.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif

namespace vrz {

namespace {

constexpr quint64 kHeaderPartAlign = 16;
constexpr quint64 kBodyPartAlign = 128;
constexpr quint64 kBodyAreaAlign = 128;
constexpr int kRawTextureHeaderSize = kRawTextureHeaderEnd - kRawTexturePrefixSize;
// Stored parts are copied through a buffer of this size.
constexpr quint64 kCopyChunk = quint64(4) << 20;
// How much written data may wait before the disk is asked to start on it.
constexpr quint64 kWritebackStep = quint64(32) << 20;

const uchar kZeros[128] = {};

quint64 roundUp(quint64 value, quint64 multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

QString fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

// Writes the output and counts what it wrote. Stored bytes of the source are copied part by part
// through one buffer, read with pread, never through the mapping, so a source cut short by another
// program fails the rebuild instead of the process.
class OutputWriter
{
public:
    OutputWriter(AtomicFile &out, const BundleFile &source)
        : m_Out(out)
        , m_Source(source)
    {
    }

    // Bytes [offset, offset + size) of the source file.
    bool copyStored(quint64 offset, quint64 size)
    {
        if (size && m_Copy.empty())
            m_Copy.resize(size_t(kCopyChunk));
        while (size > 0) {
            const quint64 n = std::min(size, kCopyChunk);
            if (!m_Source.readStored(quint32(offset), quint32(n), m_Copy.data(), &m_Error) || !write(m_Copy.data(), n))
                return false;
            offset += n;
            size -= n;
        }
        return true;
    }

    bool write(const void *data, quint64 size)
    {
        if (!m_Out.write(data, qint64(size), &m_Error))
            return false;
        m_Written += size;
        return startWriteback();
    }

    quint64 written() const { return m_Written; }
    // Why the last call failed: a read of the source or a write of the output.
    QString error() const { return m_Error; }

private:
    // The commit waits until the whole file is on disk. Left alone, the kernel would start writing
    // only then; asking it to start on each written stretch overlaps the disk with the copying
    // (BM_Rebuild against BM_PlainCopyAtomic shows it).
    bool startWriteback()
    {
#ifdef Q_OS_LINUX
        if (m_Written - m_WritebackFrom < kWritebackStep)
            return true;
        if (!m_Out.flush(&m_Error))
            return false;
        // Only advice: a file system that cannot do it still gets everything at the commit.
        ::sync_file_range(m_Out.handle(), off64_t(m_WritebackFrom), off64_t(m_Written - m_WritebackFrom),
                          SYNC_FILE_RANGE_WRITE);
        m_WritebackFrom = m_Written;
#endif
        return true;
    }

    AtomicFile &m_Out;
    const BundleFile &m_Source;
    ByteVector m_Copy;
    quint64 m_Written = 0;
    quint64 m_WritebackFrom = 0;
    QString m_Error;
};

// A stored part of the source followed by its zero padding.
bool copyStoredPart(OutputWriter &writer, const StoredPart &part, quint64 align)
{
    const quint64 pad = roundUp(part.size, align) - part.size;
    return writer.copyStored(part.offset, part.size) && writer.write(kZeros, pad);
}

// Where a replaced part's packed stream is once the first pass is done.
struct PackedPart
{
    ByteVector memory;
    QString path; // or in this file, from offset, size bytes
    qint64 offset = 0;
    quint32 size = 0;
    quint32 unpackedSize = 0;
    bool absent = false;
};

QString partName(ResourcePart part)
{
    return part == ResourcePart::Header ? QStringLiteral("header part") : QStringLiteral("body part");
}

// The bytes a part's source holds: from memory, or from its stretch of a file.
bool readPartSource(const ReplacementPart &part, QByteArray &out, QString *error, ProtectedInputs *inputs = nullptr)
{
    if (part.path.isEmpty()) {
        out = part.bytes;
        return true;
    }
    QFile file(part.path);
    QString why;
    if (!openRegularFile(file, &why))
        return fail(error, QStringLiteral("Cannot open %1: %2").arg(fileNameOf(part.path), why));
    if (inputs)
        inputs->add(file.handle());
    const qint64 size = part.size < 0 ? file.size() - part.offset : part.size;
    if (part.offset < 0 || size < 0 || part.offset + size > file.size())
        return fail(error, QStringLiteral("%1 is shorter than expected").arg(fileNameOf(part.path)));
    // Nothing a bundle entry can hold is larger than this; a bigger file is no part of one.
    if (size > qint64(UINT32_MAX))
        return fail(error, QStringLiteral("%1 is too large for a bundle").arg(fileNameOf(part.path)));
    if (!file.seek(part.offset))
        return fail(error, QStringLiteral("Cannot read %1").arg(fileNameOf(part.path)));
    out = file.read(size);
    if (out.size() != size)
        return fail(error, QStringLiteral("Cannot read %1").arg(fileNameOf(part.path)));
    return true;
}

// Packs the part if it is not packed yet and learns its sizes: the first pass's work for one part.
bool resolvePart(const ReplacementPart &part, ResourcePart which, int index, ProtectedInputs &inputs, PackedPart &out,
                 QString *error)
{
    const QString what = QStringLiteral("the %1 of %2").arg(partName(which), resourceBaseName(index));
    if (part.absent) {
        if (which == ResourcePart::Header)
            return fail(error, QStringLiteral("%1 cannot be left out").arg(what));
        out.absent = true;
        return true;
    }
    if (part.packed) {
        if (part.unpackedSize > kSizeWordMask)
            return fail(error, QStringLiteral("%1 is too large for a bundle").arg(what));
        out.unpackedSize = part.unpackedSize;
        if (part.path.isEmpty()) {
            if (quint64(part.bytes.size()) > UINT32_MAX)
                return fail(error, QStringLiteral("%1 is too large for a bundle").arg(what));
            out.memory.assign(part.bytes.constBegin(), part.bytes.constEnd());
            out.size = quint32(out.memory.size());
            return true;
        }
        QFile file(part.path);
        QString why;
        if (!openRegularFile(file, &why))
            return fail(error, QStringLiteral("Cannot open %1: %2").arg(fileNameOf(part.path), why));
        inputs.add(file.handle());
        const qint64 size = part.size < 0 ? file.size() - part.offset : part.size;
        if (part.offset < 0 || size < 0 || part.offset + size > file.size() || size > qint64(UINT32_MAX))
            return fail(error, QStringLiteral("%1 does not hold %2").arg(fileNameOf(part.path), what));
        out.path = part.path;
        out.offset = part.offset;
        out.size = quint32(size);
        return true;
    }
    QByteArray bytes;
    if (!readPartSource(part, bytes, error, &inputs))
        return false;
    // The unpacked size goes into the 24 bits of a size word.
    if (bytes.size() > qint64(kSizeWordMask))
        return fail(error, QStringLiteral("%1 is too large for a bundle").arg(what));
    ByteVector packed;
    if (deflateToVector(reinterpret_cast<const quint8 *>(bytes.constData()), int(bytes.size()), packed) <= 0)
        return fail(error, QStringLiteral("Cannot compress %1").arg(what));
    out.unpackedSize = quint32(bytes.size());
    out.size = quint32(packed.size());
    if (part.packedPath.isEmpty()) {
        out.memory = std::move(packed);
        return true;
    }
    QString why;
    if (!writeFileAtomically(part.packedPath, {{packed.data(), qint64(packed.size())}}, &why))
        return fail(error, QStringLiteral("Cannot write %1: %2").arg(fileNameOf(part.packedPath), why));
    inputs.addPath(part.packedPath);
    out.path = part.packedPath;
    return true;
}

// A replaced part's packed stream followed by its zero padding. A file must still hold what was
// packed: its size is already in the entry table. A failure other than a write to the output sets
// reason.
bool copyPackedPart(OutputWriter &writer, const PackedPart &part, quint64 align, QString *reason)
{
    const quint64 pad = roundUp(part.size, align) - part.size;
    if (part.path.isEmpty())
        return writer.write(part.memory.data(), part.size) && writer.write(kZeros, pad);
    QFile file(part.path);
    QString why;
    if (!openRegularFile(file, &why))
        return fail(reason, QStringLiteral("Cannot open %1: %2").arg(fileNameOf(part.path), why));
    if (file.size() < part.offset + qint64(part.size) || (part.offset == 0 && file.size() != qint64(part.size)))
        return fail(reason, QStringLiteral("%1 changed during the rebuild").arg(fileNameOf(part.path)));
    if (!file.seek(part.offset))
        return fail(reason, QStringLiteral("Cannot read %1").arg(fileNameOf(part.path)));
    const QByteArray bytes = file.read(part.size);
    if (bytes.size() != qint64(part.size))
        return fail(reason, QStringLiteral("Cannot read %1").arg(fileNameOf(part.path)));
    return writer.write(bytes.constData(), quint64(bytes.size())) && writer.write(kZeros, pad);
}

// Called in the first pass for each replaced resource before its parts are read: the assembler
// checks and packs its raw texture files there, so that a broken source is refused before any side
// file is written.
using PrepareReplacement =
    std::function<bool(int index, ResourceReplacement &parts, ProtectedInputs &inputs, QString *error)>;

bool rebuild(const BundleFile &source, const QString &outputPath, ResourceReplacements replacements,
             const PrepareReplacement &prepare, QString *error, const RebuildProceed &proceed);

} // namespace

QString rebuiltBundlePath(const QString &bundlePath)
{
    return bundlePath + QStringLiteral(".temp");
}

QString replacementHeaderSideFile(const QString &replacementPath)
{
    return replacementPath + QStringLiteral("c_hdr");
}

QString replacementBodySideFile(const QString &replacementPath)
{
    return replacementPath + QStringLiteral("c_body");
}

int resourceIndexOfReplacementName(const QString &name)
{
    const QLatin1String prefix("file_");
    const QLatin1String suffix(".vrz");
    if (!name.startsWith(prefix) || !name.endsWith(suffix))
        return -1;
    const QStringView digits = QStringView(name).mid(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Nine digits bound the value well inside an int; no bundle holds a billion entries.
    if (digits.size() < 4 || digits.size() > 9)
        return -1;
    int index = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        index = index * 10 + (c.unicode() - '0');
    }
    // Zero padding only up to four digits: "file_00007.vrz" is not resource 7's name.
    return resourceFileName(index, QString(suffix)) == name ? index : -1;
}

QStringList unmatchedReplacementNames(const QStringList &names, int resourceCount)
{
    QStringList unmatched;
    for (const QString &name : names) {
        const int index = resourceIndexOfReplacementName(name);
        if (index < 0 || index >= resourceCount)
            unmatched << name;
    }
    return unmatched;
}

bool packReplacement(QFile &file, const QString &path, ResourceInfo &record, QString *error, ProtectedInputs *inputs)
{
    const QString name = fileNameOf(path);
    const qint64 remaining = file.size() - file.pos();
    if (remaining < kRawTextureHeaderSize)
        return fail(error, QStringLiteral("%1 is too short for a texture header").arg(name));
    const qint64 bodySize = remaining - kRawTextureHeaderSize;
    // The unpacked size goes into the 24 bits of a size word.
    if (bodySize > qint64(kSizeWordMask))
        return fail(error, QStringLiteral("The body of %1 is too large for a bundle").arg(name));

    const QByteArray header = file.read(kRawTextureHeaderSize);
    const QByteArray body = file.read(bodySize);
    if (header.size() != kRawTextureHeaderSize || body.size() != bodySize)
        return fail(error, QStringLiteral("Cannot read %1").arg(name));

    ByteVector packedHeader;
    ByteVector packedBody;
    if (deflateToVector(reinterpret_cast<const quint8 *>(header.constData()), int(header.size()), packedHeader) <= 0
        || deflateToVector(reinterpret_cast<const quint8 *>(body.constData()), int(body.size()), packedBody) <= 0)
        return fail(error, QStringLiteral("Cannot compress %1").arg(name));

    const QString headerPath = replacementHeaderSideFile(path);
    const QString bodyPath = replacementBodySideFile(path);
    QString why;
    if (!writeFileAtomically(headerPath, {{packedHeader.data(), qint64(packedHeader.size())}}, &why))
        return fail(error, QStringLiteral("Cannot write %1: %2").arg(fileNameOf(headerPath), why));
    if (inputs)
        inputs->addPath(headerPath);
    if (!writeFileAtomically(bodyPath, {{packedBody.data(), qint64(packedBody.size())}}, &why))
        return fail(error, QStringLiteral("Cannot write %1: %2").arg(fileNameOf(bodyPath), why));
    if (inputs)
        inputs->addPath(bodyPath);

    record.headerSize = quint32(kRawTextureHeaderSize);
    record.headerPackedSize = quint32(packedHeader.size());
    record.bodySize = quint32(bodySize);
    record.bodyPackedSize = quint32(packedBody.size());
    return true;
}

bool packReplacement(QFile &file, ResourceInfo &record, QString *error)
{
    return packReplacement(file, file.fileName(), record, error);
}

bool rebuildBundle(const QString &bundlePath, const QStringList &checkedNames,
                   const QMap<QString, QString> &filePaths, QString *error, const RebuildProceed &proceed)
{
    // What a killed assemble of this bundle left goes, the hidden temporaries of BUNDLE.temp and of
    // its replacements' side files; a live run's stay. One claim per folder, for the whole rebuild.
    std::map<QString, QStringList> leftovers; // folder -> how the temporaries there begin
    const auto expect = [&leftovers](const QString &path) {
        const QFileInfo file(path);
        leftovers[file.absolutePath()] << QLatin1Char('.') + file.fileName() + QStringLiteral(".vrzpart-");
    };
    expect(rebuiltBundlePath(bundlePath));
    for (const QString &name : checkedNames) {
        const QString path = filePaths.value(name);
        if (!path.isEmpty()) {
            expect(replacementHeaderSideFile(path));
            expect(replacementBodySideFile(path));
        }
    }
    std::vector<std::unique_ptr<FolderClaim>> claims;
    for (const auto &folder : leftovers) {
        claims.push_back(std::make_unique<FolderClaim>(folder.first, [&folder] {
            removeLeftoverTemporaries(folder.first, [&folder](const QString &name) {
                if (name.startsWith(QLatin1String(".vrzpart-")))
                    return true;
                for (const QString &begin : folder.second) {
                    if (name.startsWith(begin))
                        return true;
                }
                return false;
            });
        }));
    }
    return rebuildBundleTo(bundlePath, rebuiltBundlePath(bundlePath), checkedNames, filePaths, error, proceed);
}

bool rebuildBundleTo(const QString &bundlePath, const QString &outputPath, const QStringList &checkedNames,
                     const QMap<QString, QString> &filePaths, QString *error, const RebuildProceed &proceed)
{
    // Only the count is needed to match the names; a source that does not open is refused by the
    // rebuild itself, with its reason.
    int count = 0;
    {
        BundleFile source;
        if (source.open(bundlePath, BundleFile::OpenOptions{BundleFile::EntryTable::OnDemand, 0xFFFFFFFFu}))
            count = source.resourceCount();
    }
    ResourceReplacements replacements;
    QHash<int, QString> files;
    for (const QString &name : checkedNames) {
        const int index = resourceIndexOfReplacementName(name);
        if (index >= 0 && index < count) {
            files.insert(index, filePaths.value(name));
            replacements[index] = ResourceReplacement();
        }
    }
    const PrepareReplacement pack = [&files](int index, ResourceReplacement &parts, ProtectedInputs &inputs,
                                             QString *why) {
        const QString path = files.value(index);
        if (path.isEmpty())
            return fail(why, QStringLiteral("No file is known for resource %1").arg(resourceIndexText(index)));
        QFile file(path);
        QString reason;
        if (!openRegularFile(file, &reason))
            return fail(why, QStringLiteral("Cannot open %1: %2").arg(fileNameOf(path), reason));
        inputs.add(file.handle());
        char prefix[kRawTexturePrefixSize];
        if (file.read(prefix, kRawTexturePrefixSize) != kRawTexturePrefixSize)
            return fail(why, QStringLiteral("%1 is too short to be a raw texture file").arg(fileNameOf(path)));
        quint32 version = 0;
        std::memcpy(&version, prefix + 4, 4);
        if (version != kRawTextureVersion)
            return fail(why, QStringLiteral("%1 is no longer a raw texture file").arg(fileNameOf(path)));
        ResourceInfo record;
        if (!packReplacement(file, path, record, why, &inputs))
            return false;
        parts.header = ReplacementPart::packedFile(replacementHeaderSideFile(path), record.headerSize);
        parts.body = ReplacementPart::packedFile(replacementBodySideFile(path), record.bodySize);
        return true;
    };
    BundleFile source;
    QString why;
    if (!source.open(bundlePath, &why))
        return fail(error, QStringLiteral("Cannot open %1 as a bundle: %2").arg(fileNameOf(bundlePath), why));
    return rebuild(source, outputPath, std::move(replacements), pack, error, proceed);
}

bool readReplacementPart(const ReplacementPart &part, QByteArray &out, QString *error)
{
    return readPartSource(part, out, error);
}

ReplacementPart ReplacementPart::unpacked(const QByteArray &bytes)
{
    ReplacementPart part;
    part.bytes = bytes;
    return part;
}

ReplacementPart ReplacementPart::unpackedFile(const QString &path, qint64 offset, qint64 size)
{
    ReplacementPart part;
    part.path = path;
    part.offset = offset;
    part.size = size;
    return part;
}

ReplacementPart ReplacementPart::packedFile(const QString &path, quint32 unpackedSize)
{
    ReplacementPart part = unpackedFile(path);
    part.packed = true;
    part.unpackedSize = unpackedSize;
    return part;
}

ReplacementPart ReplacementPart::none()
{
    ReplacementPart part;
    part.absent = true;
    return part;
}

ResourceReplacement rawTextureFileReplacement(const QString &path)
{
    ResourceReplacement parts;
    parts.header = ReplacementPart::unpackedFile(path, kRawTexturePrefixSize, kRawTextureHeaderSize);
    parts.header.packedPath = replacementHeaderSideFile(path);
    parts.body = ReplacementPart::unpackedFile(path, kRawTextureHeaderEnd);
    parts.body.packedPath = replacementBodySideFile(path);
    return parts;
}

bool rebuildBundleWithParts(const QString &bundlePath, const QString &outputPath,
                            const ResourceReplacements &replacements, QString *error, const RebuildProceed &proceed)
{
    BundleFile source;
    QString why;
    if (!source.open(bundlePath, &why))
        return fail(error, QStringLiteral("Cannot open %1 as a bundle: %2").arg(fileNameOf(bundlePath), why));
    return rebuild(source, outputPath, replacements, {}, error, proceed);
}

bool rebuildBundleWithParts(const BundleFile &source, const QString &outputPath,
                            const ResourceReplacements &replacements, QString *error, const RebuildProceed &proceed)
{
    return rebuild(source, outputPath, replacements, {}, error, proceed);
}

namespace {

// Asks proceed whether to go on with a pass at resource index; no proceed: always.
using StopsAt = std::function<bool(RebuildPass pass, int index)>;

// Where the source's parts of the header area begin, with whatever lies between its entry table
// and there, which is carried over so every part offset in the new table still points at its part.
struct SourceLayout
{
    quint64 tableEnd = 0;
    quint64 headerArea = 0;
    quint64 gapSize = 0;
};

bool checkSourceLayout(const BundleFile &source, const ResourceReplacements &replacements, SourceLayout &layout,
                       QString *error)
{
    const QString bundlePath = source.path();
    const int count = source.resourceCount();
    if (!replacements.empty() && (replacements.begin()->first < 0 || replacements.rbegin()->first >= count))
        return fail(error, QStringLiteral("%1 has no resource %2")
                               .arg(fileNameOf(bundlePath),
                                    resourceIndexText(replacements.begin()->first < 0 ? replacements.begin()->first
                                                                                      : replacements.rbegin()->first)));
    layout.tableEnd = sizeof(BundleHeader) + quint64(count) * sizeof(BundleEntry);
    layout.headerArea = source.header().headerAreaOffset;
    if (layout.headerArea < layout.tableEnd)
        return fail(error, QStringLiteral("The header area of %1 begins inside its entry table")
                               .arg(fileNameOf(bundlePath)));
    layout.gapSize = layout.headerArea - layout.tableEnd;
    if (layout.gapSize && !source.rangeInside(layout.tableEnd, layout.gapSize))
        return fail(error, QStringLiteral("%1 ends before its header area").arg(fileNameOf(bundlePath)));
    return true;
}

// Every part that is copied must lie inside the source; a broken source is refused before any
// replacement is packed.
bool locateCopiedParts(const BundleFile &source, const ResourceReplacements &replacements,
                       std::vector<StoredPart> &headerParts, std::vector<StoredPart> &bodyParts, QString *error)
{
    const int count = source.resourceCount();
    headerParts.assign(size_t(count), StoredPart());
    bodyParts.assign(size_t(count), StoredPart());
    for (int i = 0; i < count; ++i) {
        if (replacements.count(i))
            continue;
        if (!source.storedPart(i, ResourcePart::Header, &headerParts[size_t(i)])
            || !source.storedPart(i, ResourcePart::Body, &bodyParts[size_t(i)]))
            return fail(error, QStringLiteral("Resource %1 of %2 lies past the end of the file")
                                   .arg(resourceIndexText(i), fileNameOf(source.path())));
    }
    return true;
}

// What the entry pass decides: each resource's sizes and new entry, the packed replacements, and
// how long each area is.
struct EntryLayout
{
    std::vector<ResourceInfo> work;
    std::vector<BundleEntry> entries;
    std::map<int, std::pair<PackedPart, PackedPart>> packed;
    quint64 headerCursor = 0;
    quint64 bodyCursor = 0;
};

// The entry pass: packs the replacements and lays out both areas.
bool layOutEntries(const BundleFile &source, ResourceReplacements &replacements, const PrepareReplacement &prepare,
                   ProtectedInputs &inputs, const StopsAt &stopsAt, EntryLayout &layout, QString *error)
{
    const int count = source.resourceCount();
    layout.work.resize(size_t(count));
    layout.entries.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        if (stopsAt(RebuildPass::Entries, i))
            return fail(error, QStringLiteral("Cancelled"));
        ResourceInfo &r = layout.work[size_t(i)];
        r = source.resource(i);
        const auto replacement = replacements.find(i);
        if (replacement != replacements.end()) {
            if (prepare && !prepare(i, replacement->second, inputs, error))
                return false;
            auto &[header, body] = layout.packed[i];
            if (!resolvePart(replacement->second.header, ResourcePart::Header, i, inputs, header, error)
                || !resolvePart(replacement->second.body, ResourcePart::Body, i, inputs, body, error))
                return false;
            r.headerSize = header.unpackedSize;
            r.headerPackedSize = header.size;
            r.bodySize = body.absent ? 0 : body.unpackedSize;
            r.bodyPackedSize = body.absent ? 0 : body.size;
        }

        BundleEntry &e = layout.entries[size_t(i)];
        e = source.entry(i);
        e.headerSizeWord = (e.headerSizeWord & ~kSizeWordMask) | (r.headerSize & kSizeWordMask);
        e.bodySizeWord = (e.bodySizeWord & ~kSizeWordMask) | (r.bodySize & kSizeWordMask);
        e.headerPackedSize = r.headerPackedSize;
        e.bodyPackedSize = r.bodyPackedSize;
        // The cursors are checked against the 32-bit file size once the whole layout is known.
        e.headerPartOffset = quint32(layout.headerCursor);
        e.bodyPartOffset = r.bodyPackedSize ? quint32(layout.bodyCursor) : 0;
        layout.headerCursor += roundUp(r.headerPackedSize, kHeaderPartAlign);
        layout.bodyCursor += roundUp(r.bodyPackedSize, kBodyPartAlign);
    }
    return true;
}

// The header-part pass, then the zeros up to the body area.
bool writeHeaderParts(OutputWriter &writer, const EntryLayout &layout, const std::vector<StoredPart> &headerParts,
                      quint64 padding, const StopsAt &stopsAt, QString *error)
{
    for (int i = 0; i < int(layout.work.size()); ++i) {
        if (stopsAt(RebuildPass::HeaderParts, i))
            return fail(error, QStringLiteral("Cancelled"));
        const auto replacement = layout.packed.find(i);
        QString reason;
        const bool ok = replacement != layout.packed.end()
            ? copyPackedPart(writer, replacement->second.first, kHeaderPartAlign, &reason)
            : copyStoredPart(writer, headerParts[size_t(i)], kHeaderPartAlign);
        if (!ok)
            return fail(error, reason.isEmpty() ? writer.error() : reason);
    }
    if (!writer.write(kZeros, padding))
        return fail(error, writer.error());
    return true;
}

// The body-part pass.
bool writeBodyParts(OutputWriter &writer, const EntryLayout &layout, const std::vector<StoredPart> &bodyParts,
                    const StopsAt &stopsAt, QString *error)
{
    for (int i = 0; i < int(layout.work.size()); ++i) {
        if (stopsAt(RebuildPass::BodyParts, i))
            return fail(error, QStringLiteral("Cancelled"));
        const ResourceInfo &r = layout.work[size_t(i)];
        if (r.bodyPackedSize == 0)
            continue;
        const auto replacement = layout.packed.find(i);
        QString reason;
        const bool ok = replacement != layout.packed.end()
            ? copyPackedPart(writer, replacement->second.second, kBodyPartAlign, &reason)
            : copyStoredPart(writer, bodyParts[size_t(i)], kBodyPartAlign);
        if (!ok)
            return fail(error, reason.isEmpty() ? writer.error() : reason);
    }
    return true;
}

bool rebuild(const BundleFile &source, const QString &outputPath, ResourceReplacements replacements,
             const PrepareReplacement &prepare, QString *error, const RebuildProceed &proceed)
{
    const StopsAt stopsAt = [&proceed](RebuildPass pass, int index) { return proceed && !proceed(pass, index); };
    SourceLayout sourceLayout;
    if (!checkSourceLayout(source, replacements, sourceLayout, error))
        return false;
    // No output of the rebuild, the side files included, may replace a file it reads.
    ProtectedInputs inputs;
    std::vector<StoredPart> headerParts;
    std::vector<StoredPart> bodyParts;
    if (!locateCopiedParts(source, replacements, headerParts, bodyParts, error))
        return false;
    EntryLayout layout;
    if (!layOutEntries(source, replacements, prepare, inputs, stopsAt, layout, error))
        return false;

    const quint64 headerAreaEnd = sourceLayout.headerArea + layout.headerCursor;
    const quint64 bodyArea = roundUp(headerAreaEnd, kBodyAreaAlign);
    const quint64 tail = bodyArea + layout.bodyCursor;
    if (tail > quint64(UINT32_MAX))
        return fail(error, QStringLiteral("The rebuilt bundle would exceed the 4 GiB a bundle can address"));

    BundleHeader header = source.header();
    header.bodyAreaOffset = quint32(bodyArea);
    header.tailOffset = quint32(tail);
    header.extraAreaOffsets[0] = quint32(tail);
    header.extraAreaOffsets[1] = quint32(tail);

    AtomicFile out(outputPath);
    QString why;
    if (!out.open(&why))
        return fail(error, why);
    OutputWriter writer(out, source);
    if (!writer.write(&header, sizeof(header))
        || !writer.write(layout.entries.data(), layout.entries.size() * sizeof(BundleEntry))
        || !writer.copyStored(sourceLayout.tableEnd, sourceLayout.gapSize))
        return fail(error, writer.error());
    if (!writeHeaderParts(writer, layout, headerParts, bodyArea - headerAreaEnd, stopsAt, error)
        || !writeBodyParts(writer, layout, bodyParts, stopsAt, error))
        return false;
    if (writer.written() != tail)
        return fail(error, QStringLiteral("could not write %1: %2 bytes were written of %3")
                               .arg(outputPath)
                               .arg(writer.written())
                               .arg(tail));
    return out.commit(error);
}

} // namespace

} // namespace vrz
