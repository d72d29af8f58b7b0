/*
 * Maps a bundle file and gives access to the stored and unpacked parts of its resources. Opening
 * copies the header and entry table out of the mapping and derives one ResourceInfo per entry, at
 * the same index. Part data stays in the mapping and is located, checked and inflated on request.
 * Pointers handed out therefore last only until the next open or the object's destruction.
 */
#include "bundlefile.h"

#include "qtmappedfile.h"
#include "zlib_adapter.h"

#include <cstring>

BundleFile::BundleFile()
{
    std::memset(&m_Header, 0, sizeof(m_Header));
}

// Defined here because the header only forward-declares QtMappedFile, and unique_ptr needs the
// complete type to delete it.
BundleFile::~BundleFile() = default;

void BundleFile::clear()
{
    m_File.reset();
    m_Entries.clear();
    m_Resources.clear();
    std::memset(&m_Header, 0, sizeof(m_Header));
}

bool BundleFile::open(const QString &path)
{
    // Unmap and close the previous file before the next one is mapped.
    clear();

    m_File = std::make_unique<QtMappedFile>(path);
    if (!m_File->isMapped() || m_File->mappedSize() < sizeof(BundleHeader)) {
        clear();
        return false;
    }
    if (m_File->readBytes(&m_Header, int(sizeof(BundleHeader))) != int(sizeof(BundleHeader))) {
        clear();
        return false;
    }

    // The table size is worked out in 64 bits, so a huge count fails the check below instead of
    // wrapping to a small number.
    const quint64 count = m_Header.entryCount;
    const quint64 tableEnd = sizeof(BundleHeader) + count * sizeof(BundleEntry);
    if (tableEnd > m_File->mappedSize()) {
        clear();
        return false;
    }

    // The table can exceed what one int-sized read can carry, and its range was checked above.
    m_Entries.resize(size_t(count));
    if (count)
        std::memcpy(m_Entries.data(), m_File->pointerAt(sizeof(BundleHeader)), size_t(count) * sizeof(BundleEntry));

    m_Resources.resize(size_t(count));
    for (size_t i = 0; i < size_t(count); ++i) {
        const BundleEntry &e = m_Entries[i];
        ResourceInfo &r = m_Resources[i];
        // Entry offsets are relative to their area: a base of 4096 and an offset of 256 give 4352.
        // Part ranges are not checked here, so a bad entry fails when its part is requested, not
        // at open.
        r.headerOffset = m_Header.headerAreaOffset + e.headerPartOffset;
        r.bodyOffset = m_Header.bodyAreaOffset + e.bodyPartOffset;
        r.headerSize = e.headerSizeWord & kSizeWordMask;
        r.bodySize = e.bodySizeWord & kSizeWordMask;
        r.headerPackedSize = e.headerPackedSize;
        r.bodyPackedSize = e.bodyPackedSize;
        r.type = e.type;
    }
    return true;
}

const uchar *BundleFile::pointerAt(quint32 offset) const
{
    return m_File ? m_File->pointerAt(offset) : nullptr;
}

quint32 BundleFile::mappedSize() const
{
    return m_File ? m_File->mappedSize() : 0;
}

const uchar *BundleFile::storedRange(quint32 offset, quint32 size) const
{
    if (!m_File)
        return nullptr;
    // In 32 bits, offset 4294967290 plus size 10 would wrap to 4 and pass.
    if (quint64(offset) + quint64(size) > quint64(m_File->mappedSize()))
        return nullptr;
    return m_File->pointerAt(offset);
}

bool BundleFile::storedPart(int index, ResourcePart part, StoredPart *out) const
{
    if (index < 0 || index >= resourceCount())
        return false;
    const ResourceInfo &r = m_Resources[size_t(index)];
    const quint32 offset = part == ResourcePart::Header ? r.headerOffset : r.bodyOffset;
    const quint32 size = part == ResourcePart::Header ? r.headerPackedSize : r.bodyPackedSize;
    const uchar *data = storedRange(offset, size);
    if (!data) {
        // An absent body has no range to check: its offset is not used.
        if (part == ResourcePart::Body && size == 0 && m_File) {
            out->data = m_File->pointerAt(0);
            out->size = 0;
            return true;
        }
        return false;
    }
    out->data = data;
    out->size = size;
    return true;
}

bool BundleFile::inflatePart(int index, ResourcePart part, ByteVector &out) const
{
    StoredPart stored;
    if (!storedPart(index, part, &stored))
        return false;
    const ResourceInfo &r = m_Resources[size_t(index)];
    // The vector's size tells the inflater how much room it has, so this comes first. After a
    // later failure out keeps this size, but its contents must not be used.
    out.resize(part == ResourcePart::Header ? r.headerSize : r.bodySize);
    if (stored.size > quint32(INT32_MAX))
        return false;
    return inflateToVector(stored.data, int(stored.size), out) != 0;
}
