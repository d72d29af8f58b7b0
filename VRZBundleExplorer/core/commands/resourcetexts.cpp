/*
 * Turns a resource's sizes and type into display texts and computes CRC-32s over its stored bytes.
 * The size and type texts need only the ResourceInfo; the CRCs read the bundle. describeResource
 * joins both kinds, with resourceCrcs running crcOver on the header, the body and then the two
 * together. Those runs share one problem string, which keeps the first failure's reason.
 */
#include "commands/resourcetexts.h"

#include "container/bundlefile.h"

#include <zlib.h>

#include <algorithm>

namespace vrz {

QString resourceRowText(int index, const ResourceInfo &resource)
{
    return resourceRowText(index, resource, QStringLiteral("file_%1 (%2) [%3 KB]"));
}

QString resourceRowText(int index, const ResourceInfo &r, const QString &pattern)
{
    // Both sizes become double before the addition, so a sum beyond 32 bits does not wrap.
    const double kb = (double(r.headerSize) + double(r.bodySize)) / 1024.0;
    // Format 'g' drops trailing zeros, so 1536 bytes give 1.5, and from a million KB on it
    // switches to an exponent such as 1.23457e+06.
    return pattern.arg(resourceIndexText(index), resourceTypeName(r.type), QString::number(kb, 'g', 6));
}

QString formatSize(quint32 bytes)
{
    // The masks keep ten bits each: 1234567 bytes are 1 MB (1048576), 181 KB (185344) and 647 B.
    return QStringLiteral("%1 MB %2 KB %3 B").arg(bytes >> 20).arg((bytes >> 10) & 0x3FF).arg(bytes & 0x3FF);
}

QString humanSize(quint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    static const char *const kUnits[] = {"KB", "MB", "GB", "TB"};
    // Already in KB, to match unit 0. The loop stops at unit 3, so larger values stay in TB.
    double value = double(bytes) / 1024;
    int unit = 0;
    // What would round to "1024 KB" reads "1.0 MB".
    while (value >= 1023.5 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    // The limit is 9.95 because anything from there would round to "10.0". 1048200 bytes are
    // 1023.63 KB, become 0.9996 MB in the loop and read "1.0 MB".
    const QString number = value < 9.95 ? QString::number(value, 'f', 1) : QString::number(qRound64(value));
    return number + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

QString typeText(quint32 type)
{
    switch (type) {
    case ResourceTexture:
        return QStringLiteral("texture (%1)").arg(type);
    case ResourceModel:
        return QStringLiteral("model (%1)").arg(type);
    default:
        return QStringLiteral("unknown (%1)").arg(type);
    }
}

namespace {
// The stored bytes are read in pieces, so a part of any size costs one small buffer; a part that
// lies outside the file, or that the file no longer holds, has no CRC.
bool crcOver(const BundleFile &bundle, quint32 crc, quint32 offset, quint32 size, quint32 *out, QString *why,
             const char *part)
{
    if (!bundle.rangeInside(offset, size)) {
        // An earlier reason is kept, since resourceCrcs passes the same string to several calls.
        if (why->isEmpty())
            *why = QStringLiteral("%1 part lies outside the file: %2 bytes at offset %3, the file has %4")
                       .arg(QLatin1String(part))
                       .arg(size)
                       .arg(offset)
                       .arg(bundle.mappedSize());
        return false;
    }
    constexpr quint32 kPiece = 1u << 20;
    ByteVector buffer(std::min(size, kPiece));
    // The seed is 0 for a fresh CRC, or the CRC of the bytes that come before this part. With size
    // 0 the loop is skipped and the seed itself is the result.
    uLong value = crc;
    while (size > 0) {
        const quint32 n = std::min(size, kPiece);
        QString reason;
        if (!bundle.readStored(offset, n, buffer.data(), &reason)) {
            if (why->isEmpty())
                *why = reason;
            // out is not touched on failure, so the caller's field keeps its initial 0.
            return false;
        }
        value = crc32(value, buffer.data(), uInt(n));
        offset += n;
        size -= n;
    }
    *out = quint32(value);
    return true;
}
} // namespace

ResourceCrcs resourceCrcs(const BundleFile &bundle, const ResourceInfo &resource)
{
    ResourceCrcs crcs;
    crcs.headerValid =
        crcOver(bundle, 0, resource.headerOffset, resource.headerPackedSize, &crcs.header, &crcs.problem, "header");
    // The CRC-32 of no bytes is 0, so an empty body is valid whatever its offset says, and the
    // whole resource has the header's CRC.
    if (resource.bodyPackedSize == 0) {
        crcs.bodyValid = true;
        crcs.body = 0;
        crcs.fullValid = crcs.headerValid;
        crcs.full = crcs.header;
    } else if (crcOver(bundle, 0, resource.bodyOffset, resource.bodyPackedSize, &crcs.body, &crcs.problem, "body")) {
        // The body is read a second time for the full CRC, because that run starts from a
        // different seed.
        crcs.bodyValid = true;
        // Continuing from the header's CRC equals the CRC of both parts back to back.
        crcs.fullValid = crcs.headerValid
                         && crcOver(bundle, crcs.header, resource.bodyOffset, resource.bodyPackedSize, &crcs.full,
                                    &crcs.problem, "body");
        if (!crcs.fullValid)
            crcs.full = 0;
    }
    return crcs;
}

QString crcText(bool valid, quint32 crc)
{
    // The flag decides, not the number: 0 is a genuine CRC, as for an empty body.
    return valid ? QString::number(crc, 16) : QStringLiteral("n/a");
}

ResourceDescription describeResource(const BundleFile &bundle, const ResourceInfo &r)
{
    ResourceDescription d;
    const ResourceCrcs crcs = resourceCrcs(bundle, r);
    d.type = typeText(r.type);
    d.headerPacked = formatSize(r.headerPackedSize);
    d.headerUnpacked = formatSize(r.headerSize);
    d.dataPacked = formatSize(r.bodyPackedSize);
    d.dataUnpacked = formatSize(r.bodySize);
    d.headerCrc = crcText(crcs.headerValid, crcs.header);
    d.dataCrc = crcText(crcs.bodyValid, crcs.body);
    d.fullCrc = crcText(crcs.fullValid, crcs.full);
    d.crcProblem = crcs.problem;
    return d;
}

} // namespace vrz
