#ifndef VRZ_RESOURCETEXTS_H
#define VRZ_RESOURCETEXTS_H

#include <QString>
#include <QtGlobal>

namespace vrz {

class BundleFile;
struct ResourceInfo;

// The resource list's row: "file_0007 (texture) [2 KB]", the unpacked size in KB with up to six
// significant digits and a point whatever the machine's locale. The window passes its translated
// pattern; the command line keeps the untranslated one, so scripts see the same text everywhere.
QString resourceRowText(int index, const ResourceInfo &resource);
QString resourceRowText(int index, const ResourceInfo &resource, const QString &pattern);

// "1 MB 181 KB 647 B": whole mebibytes, then the kibibytes and bytes left over.
QString formatSize(quint32 bytes);
// A size to read at a glance: "300 B", "2.3 KB", "171 KB", "2.3 MB", one decimal below ten units,
// powers of 1024 as the list's KB are, a point whatever the locale.
QString humanSize(quint64 bytes);
// "texture (1)", "model (5)", every other code "unknown (N)"; materials too.
QString typeText(quint32 type);

// CRC-32s of a resource's stored (packed) bytes, read in place. A part whose stored range lies
// outside the file has no CRC, and neither has the whole resource then.
struct ResourceCrcs
{
    bool headerValid = false;
    quint32 header = 0;
    bool bodyValid = false;
    quint32 body = 0;
    bool fullValid = false;
    quint32 full = 0;
    QString problem; // why a CRC is missing: the first part that could not be read
};
ResourceCrcs resourceCrcs(const BundleFile &bundle, const ResourceInfo &resource);
// Lower-case hexadecimal without padding, or "n/a".
QString crcText(bool valid, quint32 crc);

// The texts the information dialog shows for one resource, in its row order.
struct ResourceDescription
{
    QString type;
    QString headerPacked;
    QString headerUnpacked;
    QString dataPacked;
    QString dataUnpacked;
    QString headerCrc;
    QString dataCrc;
    QString fullCrc;
    QString crcProblem; // why a CRC shows "n/a", or empty
};
ResourceDescription describeResource(const BundleFile &bundle, const ResourceInfo &resource);

} // namespace vrz

#endif
