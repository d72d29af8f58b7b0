#include "rebuild.h"

#include "atomicfile.h"
#include "bundlefile.h"
#include "qtmappedfile.h"
#include "rawresource.h"
#include "zlib_adapter.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <algorithm>
#include <cstring>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif

namespace {

constexpr quint64 kHeaderPartAlign = 16;
constexpr quint64 kBodyPartAlign = 128;
constexpr quint64 kBodyAreaAlign = 128;
constexpr int kRawTextureHeaderSize = kRawTextureHeaderEnd - kRawTexturePrefixSize;
// One write call never carries more than this, so a huge run does not meet a platform limit.
constexpr quint64 kMaxWrite = quint64(64) << 20;
// How much written data may wait before the disk is asked to start on it.
constexpr quint64 kWritebackStep = quint64(32) << 20;

const uchar kZeros[128] = {};

quint64 roundUp(quint64 value, quint64 multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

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

// Writes the output in long runs. Bytes copied from the source mapping are held back while each
// next piece continues where the last one ended in the mapping, which is the usual case: a source
// laid out the way the rebuild lays it out. A whole area then goes out in a few large writes
// straight from the mapping instead of one small write per part and per padding.
class RunWriter
{
public:
    explicit RunWriter(QSaveFile &out)
        : m_Out(out)
    {
    }

    // Bytes inside the source mapping, which stays mapped for the whole rebuild.
    bool appendMapped(const uchar *data, quint64 size)
    {
        if (size == 0)
            return true;
        if (m_Pending && data == m_Pending + m_PendingSize) {
            m_PendingSize += size;
            // A long run goes out once it reaches one write's worth, so that the output keeps pace
            // with the passes instead of waiting for one huge write at the end.
            return m_PendingSize < kMaxWrite || flush();
        }
        if (!flush())
            return false;
        m_Pending = data;
        m_PendingSize = size;
        return true;
    }

    // Bytes that live only for the call.
    bool writeNow(const void *data, quint64 size) { return flush() && writeRaw(static_cast<const char *>(data), size); }

    bool flush()
    {
        const uchar *data = m_Pending;
        const quint64 size = m_PendingSize;
        m_Pending = nullptr;
        m_PendingSize = 0;
        return writeRaw(reinterpret_cast<const char *>(data), size);
    }

    quint64 written() const { return m_Written + m_PendingSize; }

private:
    bool writeRaw(const char *data, quint64 size)
    {
        while (size > 0) {
            const qint64 n = qint64(std::min(size, kMaxWrite));
            if (m_Out.write(data, n) != n)
                return false;
            data += n;
            size -= quint64(n);
            m_Written += quint64(n);
            if (!startWriteback())
                return false;
        }
        return true;
    }

    // The commit waits until the whole file is on disk. Left alone, the kernel would start writing
    // only then; asking it to start on each written stretch overlaps the disk with the copying.
    bool startWriteback()
    {
#ifdef Q_OS_LINUX
        if (m_Written - m_WritebackFrom < kWritebackStep)
            return true;
        if (!m_Out.flush())
            return false;
        // Only advice: a file system that cannot do it still gets everything at the commit.
        ::sync_file_range(m_Out.handle(), off64_t(m_WritebackFrom), off64_t(m_Written - m_WritebackFrom),
                          SYNC_FILE_RANGE_WRITE);
        m_WritebackFrom = m_Written;
#endif
        return true;
    }

    QSaveFile &m_Out;
    const uchar *m_Pending = nullptr;
    quint64 m_PendingSize = 0;
    quint64 m_Written = 0;
    quint64 m_WritebackFrom = 0;
};

// A stored part of the source followed by its zero padding. When the source already holds zeros
// right after the part, the padding is taken from there, so the run from the mapping goes on.
bool copyStoredPart(RunWriter &writer, const BundleFile &source, const StoredPart &part, quint64 align)
{
    if (!writer.appendMapped(part.data, part.size))
        return false;
    const quint64 pad = roundUp(part.size, align) - part.size;
    if (pad == 0)
        return true;
    const quint64 end = quint64(part.data - source.pointerAt(0)) + part.size;
    const uchar *after = source.storedRange(quint32(end), quint32(pad));
    if (after && std::memcmp(after, kZeros, size_t(pad)) == 0)
        return writer.appendMapped(after, pad);
    return writer.writeNow(kZeros, pad);
}

// A part packed into a side file by packReplacement, followed by its zero padding. The side file
// must still hold what was packed: its size is already in the entry table.
// A failure other than a write to the output sets reason.
bool copySideFile(RunWriter &writer, const QString &path, quint32 expectedSize, quint64 align, QString *reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(reason, QStringLiteral("Cannot open %1").arg(fileNameOf(path)));
    if (file.size() != qint64(expectedSize))
        return fail(reason, QStringLiteral("%1 changed during the rebuild").arg(fileNameOf(path)));
    const QByteArray bytes = file.readAll();
    if (bytes.size() != qint64(expectedSize))
        return fail(reason, QStringLiteral("Cannot read %1").arg(fileNameOf(path)));
    const quint64 pad = roundUp(expectedSize, align) - expectedSize;
    return writer.writeNow(bytes.constData(), quint64(bytes.size())) && writer.writeNow(kZeros, pad);
}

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

bool packReplacement(QFile &file, ResourceInfo &record, QString *error)
{
    const QString name = fileNameOf(file.fileName());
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

    const QString headerPath = replacementHeaderSideFile(file.fileName());
    const QString bodyPath = replacementBodySideFile(file.fileName());
    if (!writeFileAtomically(headerPath, {{packedHeader.data(), qint64(packedHeader.size())}}))
        return fail(error, QStringLiteral("Cannot write %1").arg(fileNameOf(headerPath)));
    if (!writeFileAtomically(bodyPath, {{packedBody.data(), qint64(packedBody.size())}}))
        return fail(error, QStringLiteral("Cannot write %1").arg(fileNameOf(bodyPath)));

    record.headerSize = quint32(kRawTextureHeaderSize);
    record.headerPackedSize = quint32(packedHeader.size());
    record.bodySize = quint32(bodySize);
    record.bodyPackedSize = quint32(packedBody.size());
    return true;
}

bool rebuildBundle(const QString &bundlePath, const QStringList &checkedNames,
                   const QMap<QString, QString> &filePaths, QString *error, const RebuildProceed &proceed)
{
    const QString cancelled = QStringLiteral("Cancelled");
    auto stopsAt = [&proceed](RebuildPass pass, int index) { return proceed && !proceed(pass, index); };

    BundleFile source;
    if (!source.open(bundlePath))
        return fail(error, QStringLiteral("Cannot open %1 as a bundle").arg(fileNameOf(bundlePath)));
    const int count = source.resourceCount();
    const BundleHeader &sourceHeader = source.header();

    // The header-part area keeps its offset. Whatever the source holds between its entry table and
    // that offset is carried over, so every part offset in the new table still points at its part.
    const quint64 tableEnd = sizeof(BundleHeader) + quint64(count) * sizeof(BundleEntry);
    const quint64 headerArea = sourceHeader.headerAreaOffset;
    if (headerArea < tableEnd)
        return fail(error, QStringLiteral("The header area of %1 begins inside its entry table")
                               .arg(fileNameOf(bundlePath)));
    const quint64 gapSize = headerArea - tableEnd;
    const uchar *gap = gapSize ? source.storedRange(quint32(tableEnd), quint32(gapSize)) : nullptr;
    if (gapSize && !gap)
        return fail(error, QStringLiteral("%1 ends before its header area").arg(fileNameOf(bundlePath)));

    QHash<int, QString> replacements;
    for (const QString &name : checkedNames) {
        const int index = resourceIndexOfReplacementName(name);
        if (index >= 0 && index < count)
            replacements.insert(index, filePaths.value(name));
    }

    // Every part that is copied must lie inside the source; a broken source is refused before any
    // replacement is packed.
    const size_t n = size_t(count);
    std::vector<StoredPart> headerParts(n);
    std::vector<StoredPart> bodyParts(n);
    for (int i = 0; i < count; ++i) {
        if (replacements.contains(i))
            continue;
        if (!source.storedPart(i, ResourcePart::Header, &headerParts[size_t(i)])
            || !source.storedPart(i, ResourcePart::Body, &bodyParts[size_t(i)]))
            return fail(error, QStringLiteral("Resource %1 of %2 lies past the end of the file")
                                   .arg(resourceIndexText(i), fileNameOf(bundlePath)));
    }

    // Entry pass: pack the replacements and lay out both areas.
    std::vector<ResourceInfo> work(n);
    std::vector<BundleEntry> entries(n);
    quint64 headerCursor = 0;
    quint64 bodyCursor = 0;
    for (int i = 0; i < count; ++i) {
        if (stopsAt(RebuildPass::Entries, i))
            return fail(error, cancelled);
        ResourceInfo &r = work[size_t(i)];
        r = source.resource(i);
        const auto replacement = replacements.constFind(i);
        if (replacement != replacements.constEnd()) {
            if (replacement->isEmpty())
                return fail(error, QStringLiteral("No file is known for resource %1").arg(resourceIndexText(i)));
            QFile file(*replacement);
            if (!file.open(QIODevice::ReadOnly))
                return fail(error, QStringLiteral("Cannot open %1").arg(fileNameOf(*replacement)));
            char prefix[kRawTexturePrefixSize];
            if (file.read(prefix, kRawTexturePrefixSize) != kRawTexturePrefixSize)
                return fail(error, QStringLiteral("%1 is too short to be a raw texture file")
                                       .arg(fileNameOf(*replacement)));
            quint32 version = 0;
            std::memcpy(&version, prefix + 4, 4);
            if (version != kRawTextureVersion)
                return fail(error, QStringLiteral("%1 is no longer a raw texture file").arg(fileNameOf(*replacement)));
            if (!packReplacement(file, r, error))
                return false;
        }

        BundleEntry &e = entries[size_t(i)];
        e = source.entry(i);
        e.headerSizeWord = (e.headerSizeWord & ~kSizeWordMask) | (r.headerSize & kSizeWordMask);
        e.bodySizeWord = (e.bodySizeWord & ~kSizeWordMask) | (r.bodySize & kSizeWordMask);
        e.headerPackedSize = r.headerPackedSize;
        e.bodyPackedSize = r.bodyPackedSize;
        // The cursors are checked against the 32-bit file size once the whole layout is known.
        e.headerPartOffset = quint32(headerCursor);
        e.bodyPartOffset = r.bodyPackedSize ? quint32(bodyCursor) : 0;
        headerCursor += roundUp(r.headerPackedSize, kHeaderPartAlign);
        bodyCursor += roundUp(r.bodyPackedSize, kBodyPartAlign);
    }

    const quint64 headerAreaEnd = headerArea + headerCursor;
    const quint64 bodyArea = roundUp(headerAreaEnd, kBodyAreaAlign);
    const quint64 tail = bodyArea + bodyCursor;
    if (tail > quint64(UINT32_MAX))
        return fail(error, QStringLiteral("The rebuilt bundle would exceed the 4 GiB a bundle can address"));

    BundleHeader header = sourceHeader;
    header.bodyAreaOffset = quint32(bodyArea);
    header.tailOffset = quint32(tail);
    header.extraAreaOffsets[0] = quint32(tail);
    header.extraAreaOffsets[1] = quint32(tail);

    const QString outputPath = rebuiltBundlePath(bundlePath);
    const QString writeFailure = QStringLiteral("Cannot write %1").arg(fileNameOf(outputPath));
    QSaveFile out(outputPath);
    if (!out.open(QIODevice::WriteOnly))
        return fail(error, QStringLiteral("Cannot create %1").arg(fileNameOf(outputPath)));
    if (source.file())
        source.file()->adviseSequential();
    RunWriter writer(out);
    if (!writer.writeNow(&header, sizeof(header))
        || !writer.writeNow(entries.data(), entries.size() * sizeof(BundleEntry)) || !writer.appendMapped(gap, gapSize))
        return fail(error, writeFailure);

    // Header-part pass.
    for (int i = 0; i < count; ++i) {
        if (stopsAt(RebuildPass::HeaderParts, i))
            return fail(error, cancelled);
        const ResourceInfo &r = work[size_t(i)];
        const auto replacement = replacements.constFind(i);
        QString reason;
        const bool ok = replacement != replacements.constEnd()
            ? copySideFile(writer, replacementHeaderSideFile(*replacement), r.headerPackedSize, kHeaderPartAlign,
                           &reason)
            : copyStoredPart(writer, source, headerParts[size_t(i)], kHeaderPartAlign);
        if (!ok)
            return fail(error, reason.isEmpty() ? writeFailure : reason);
    }
    if (!writer.writeNow(kZeros, bodyArea - headerAreaEnd))
        return fail(error, writeFailure);

    // Body-part pass.
    for (int i = 0; i < count; ++i) {
        if (stopsAt(RebuildPass::BodyParts, i))
            return fail(error, cancelled);
        const ResourceInfo &r = work[size_t(i)];
        if (r.bodyPackedSize == 0)
            continue;
        const auto replacement = replacements.constFind(i);
        QString reason;
        const bool ok = replacement != replacements.constEnd()
            ? copySideFile(writer, replacementBodySideFile(*replacement), r.bodyPackedSize, kBodyPartAlign, &reason)
            : copyStoredPart(writer, source, bodyParts[size_t(i)], kBodyPartAlign);
        if (!ok)
            return fail(error, reason.isEmpty() ? writeFailure : reason);
    }

    if (!writer.flush() || !out.flush() || writer.written() != tail || !out.commit())
        return fail(error, writeFailure);
    return true;
}
