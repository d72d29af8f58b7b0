#ifndef VRZ_BUNDLEFILE_H
#define VRZ_BUNDLEFILE_H

#include "bundleformat.h"

#include <QString>

#include <memory>
#include <vector>

class QtMappedFile;

// The stored (packed) bytes of one part of one resource, addressed in place in the mapping.
struct StoredPart
{
    const uchar *data = nullptr;
    quint32 size = 0;
};

class BundleFile
{
public:
    BundleFile();
    ~BundleFile();
    BundleFile(const BundleFile &) = delete;
    BundleFile &operator=(const BundleFile &) = delete;

    bool open(const QString &path);

    int resourceCount() const { return int(m_Entries.size()); }
    const ResourceInfo &resource(int index) const { return m_Resources[size_t(index)]; }
    const BundleEntry &entry(int index) const { return m_Entries[size_t(index)]; }
    const BundleHeader &header() const { return m_Header; }
    const uchar *pointerAt(quint32 offset) const;
    quint32 mappedSize() const;
    const QtMappedFile *file() const { return m_File.get(); }

    // The one place that answers "the stored bytes of this part of this resource, or failure":
    // false when nothing is open, the index is out of range, or the range does not lie inside
    // the mapping. An absent body part (packed size 0) is a valid empty range.
    bool storedPart(int index, ResourcePart part, StoredPart *out) const;
    // The stored range [offset, offset + size) as a pointer into the mapping, or null.
    const uchar *storedRange(quint32 offset, quint32 size) const;
    // Resizes out to the part's unpacked size and inflates the part into it. False when the part
    // is out of range or fails to inflate (an unpacked size of 0 always fails).
    bool inflatePart(int index, ResourcePart part, ByteVector &out) const;

private:
    void clear();

    BundleHeader m_Header;
    std::vector<BundleEntry> m_Entries;
    std::vector<ResourceInfo> m_Resources;
    std::unique_ptr<QtMappedFile> m_File;
};

#endif
