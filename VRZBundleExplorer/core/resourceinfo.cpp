/*
 * Turns a resource's record into the text a user reads: a list row, sizes, a type name and
 * checksums. describeResource gathers these for one resource and takes its checksums from
 * resourceCrcs, which reads the packed bytes as stored in the bundle, so nothing is inflated. A
 * range the bundle cannot supply marks its CRC as not valid, and crcText then shows "n/a" instead
 * of a number.
 */
#include "resourceinfo.h"

#include "bundlefile.h"

#include <zlib.h>

QString resourceRowText(int index, const ResourceInfo &resource)
{
    return resourceRowText(index, resource, QStringLiteral("file_%1 (%2) [%3 KB]"));
}

QString resourceRowText(int index, const ResourceInfo &r, const QString &pattern)
{
    // Widened to double before adding, since two 32-bit sizes could wrap when summed.
    const double kb = (double(r.headerSize) + double(r.bodySize)) / 1024.0;
    return pattern.arg(resourceIndexText(index), resourceTypeName(r.type), QString::number(kb, 'g', 6));
}

QString formatSize(quint32 bytes)
{
    // Whole units, no rounding: 1500000 bytes gives "1 MB 440 KB 864 B".
    return QStringLiteral("%1 MB %2 KB %3 B").arg(bytes >> 20).arg((bytes >> 10) & 0x3FF).arg(bytes & 0x3FF);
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
// crc32 takes a 32-bit length; a stored part can use all 32 bits, so feed it in pieces.
quint32 crcOver(quint32 crc, const uchar *data, quint32 size)
{
    uLong value = crc;
    while (size > 0) {
        const uInt piece = size > 0x40000000u ? 0x40000000u : uInt(size);
        value = crc32(value, data, piece);
        data += piece;
        size -= piece;
    }
    return quint32(value);
}
} // namespace

ResourceCrcs resourceCrcs(const BundleFile &bundle, const ResourceInfo &resource)
{
    ResourceCrcs crcs;
    if (const uchar *header = bundle.storedRange(resource.headerOffset, resource.headerPackedSize)) {
        crcs.headerValid = true;
        crcs.header = crcOver(0, header, resource.headerPackedSize);
    }
    // With no body, the CRC of both parts together is the header's CRC, and it is valid only if
    // the header could be read.
    if (resource.bodyPackedSize == 0) {
        crcs.bodyValid = true;
        crcs.body = 0;
        crcs.fullValid = crcs.headerValid;
        crcs.full = crcs.header;
    } else if (const uchar *body = bundle.storedRange(resource.bodyOffset, resource.bodyPackedSize)) {
        crcs.bodyValid = true;
        crcs.body = crcOver(0, body, resource.bodyPackedSize);
        // Continuing from the header's CRC equals the CRC of both parts back to back.
        crcs.fullValid = crcs.headerValid;
        crcs.full = crcs.headerValid ? crcOver(crcs.header, body, resource.bodyPackedSize) : 0;
    }
    return crcs;
}

QString crcText(bool valid, quint32 crc)
{
    // Hexadecimal without leading zeros: 0x00AB12CD reads "ab12cd".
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
    return d;
}
