#include "container/bundlefile.h"

#include "container/failure.h"
#include "container/qtmappedfile.h"
#include "container/zlib_adapter.h"

#include <zlib.h>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vrz {

namespace {

QString partName(ResourcePart part)
{
    return part == ResourcePart::Header ? QStringLiteral("header part") : QStringLiteral("body part");
}

// Holds the stored bytes of the part being unpacked, one per thread, so that reading a part costs
// no fresh allocation; a huge part's buffer is not kept once it is done.
ByteVector &storedScratch()
{
    thread_local ByteVector scratch;
    return scratch;
}

// No part of at most 2^24 - 1 unpacked bytes needs more stored bytes than zlib's worst case for
// that many; a part that claims more is refused before anything is copied.
const quint64 kMaxStoredPart = compressBound(uLong(kSizeWordMask));

void releaseIfHuge(ByteVector &buffer)
{
    if (buffer.capacity() > (size_t(64) << 20))
        ByteVector().swap(buffer);
}

// What a stream that did not inflate cleanly looks like, in the words verify uses for it.
PartCheck describeStream(const QString &name, const StreamCheck &check, quint32 packed, quint32 declared)
{
    switch (check.status) {
    case StreamCheck::Exact:
        return {};
    case StreamCheck::Shorter:
        return {QStringLiteral("%1 inflates to %2 bytes, %3 declared").arg(name).arg(check.length).arg(declared),
                false};
    case StreamCheck::Longer:
        return {QStringLiteral("%1 inflates to %2%3 bytes, %4 declared")
                    .arg(name, check.lengthCapped ? QStringLiteral("more than ") : QString())
                    .arg(check.length)
                    .arg(declared),
                false};
    case StreamCheck::Truncated:
        return {QStringLiteral("%1 is cut short: its %2 stored bytes end the stream after %3 of %4 bytes")
                    .arg(name)
                    .arg(packed)
                    .arg(check.length)
                    .arg(declared),
                true};
    case StreamCheck::Corrupt:
        break;
    }
    return {QStringLiteral("%1 does not inflate: %2 (after %3 of %4 bytes)")
                .arg(name, check.detail)
                .arg(check.length)
                .arg(declared),
            true};
}

} // namespace

BundleFile::BundleFile()
{
    std::memset(&m_Header, 0, sizeof(m_Header));
}

BundleFile::~BundleFile() = default;

void BundleFile::clear()
{
    m_File.reset();
    m_Entries.clear();
    m_Resources.clear();
    m_Count = 0;
    m_Path.clear();
    m_Identity = FileIdentity();
    m_Table = EntryTable::Loaded;
    {
        std::lock_guard<std::mutex> lock(m_CacheMutex);
        m_Cache.clear();
        m_Unreadable.clear();
    }
    std::memset(&m_Header, 0, sizeof(m_Header));
}

bool BundleFile::open(const QString &path, QString *error)
{
    return open(path, OpenOptions(), error);
}

bool BundleFile::open(const QString &path, const OpenOptions &options, QString *error)
{
    // Unmap and close the previous file before the next one is mapped.
    clear();
    m_NoBundle = false;

    m_File = std::make_unique<QtMappedFile>(path);
    if (!m_File->isMapped()) {
        const QString reason = m_File->openError();
        // An empty file opened fine: it is no bundle, as one too short for a header is not.
        const bool empty = m_File->isOpen() && m_File->size() == 0;
        clear();
        m_NoBundle = empty;
        return fail(error, reason);
    }
    // Taken before anything is read, so that a later comparison covers every byte read.
    m_Identity = fileIdentityOf(m_File->handle());
    if (m_File->mappedSize() < sizeof(BundleHeader)) {
        const quint32 size = m_File->mappedSize();
        clear();
        m_NoBundle = true;
        return fail(error, QStringLiteral("the file has %1 bytes, fewer than the %2 of a bundle header")
                               .arg(size)
                               .arg(sizeof(BundleHeader)));
    }
    QString reason;
    if (!m_File->readAt(0, &m_Header, sizeof(BundleHeader), &reason)) {
        clear();
        return fail(error, reason);
    }

    const quint64 count = m_Header.entryCount;
    const quint64 tableEnd = sizeof(BundleHeader) + count * sizeof(BundleEntry);
    if (tableEnd > m_File->mappedSize()) {
        const quint32 size = m_File->mappedSize();
        clear();
        m_NoBundle = true;
        return fail(error, QStringLiteral("its entry table of %1 entries ends at byte %2, past the end of the file "
                                          "(%3 bytes)")
                               .arg(count)
                               .arg(tableEnd)
                               .arg(size));
    }
    if (count > options.maxEntries) {
        clear();
        return fail(error, QStringLiteral("it lists %1 resources, more than the %2 this program can show at once")
                               .arg(count)
                               .arg(options.maxEntries));
    }

    m_Table = options.table;
    if (m_Table == EntryTable::Loaded) {
        // The table can exceed what one int-sized read can carry, and its range was checked above.
        m_Entries.resize(size_t(count));
        if (count && !m_File->readAt(sizeof(BundleHeader), m_Entries.data(), count * sizeof(BundleEntry), &reason)) {
            clear();
            return fail(error, reason);
        }
        m_Resources.resize(size_t(count));
        for (size_t i = 0; i < size_t(count); ++i)
            m_Resources[i] = infoOf(m_Entries[i]);
    }
    // The table fits in a file under 4 GiB, so its count fits an int.
    m_Count = int(count);
    m_Path = path;
    return true;
}

bool BundleFile::isStillAt(const QString &path, QString *why) const
{
    QString error;
    const QString change = fileIdentityChange(m_Identity, fileIdentityOfPath(path, &error));
    if (why)
        *why = change;
    return m_Identity.valid && change.isEmpty();
}

ResourceInfo BundleFile::infoOf(const BundleEntry &e) const
{
    ResourceInfo r;
    r.headerOffset = m_Header.headerAreaOffset + e.headerPartOffset;
    r.bodyOffset = m_Header.bodyAreaOffset + e.bodyPartOffset;
    r.headerSize = e.headerSizeWord & kSizeWordMask;
    r.bodySize = e.bodySizeWord & kSizeWordMask;
    r.headerPackedSize = e.headerPackedSize;
    r.bodyPackedSize = e.bodyPackedSize;
    r.type = e.type;
    return r;
}

const std::pair<BundleEntry, ResourceInfo> &BundleFile::onDemand(int index) const
{
    std::lock_guard<std::mutex> lock(m_CacheMutex);
    auto it = m_Cache.find(index);
    if (it != m_Cache.end())
        return it->second;
    BundleEntry e;
    // A table that can no longer be read gives an entry of nothing, and its reason for every reader.
    QString reason;
    if (!m_File->readAt(sizeof(BundleHeader) + quint64(index) * sizeof(BundleEntry), &e, sizeof(e), &reason)) {
        std::memset(&e, 0, sizeof(e));
        m_Unreadable.emplace(index, QStringLiteral("its entry cannot be read: %1").arg(reason));
    }
    return m_Cache.emplace(index, std::make_pair(e, infoOf(e))).first->second;
}

const ResourceInfo &BundleFile::resource(int index) const
{
    return m_Table == EntryTable::Loaded ? m_Resources[size_t(index)] : onDemand(index).second;
}

QString BundleFile::entryProblem(int index) const
{
    if (m_Table == EntryTable::Loaded || !hasResource(index))
        return QString();
    onDemand(index);
    std::lock_guard<std::mutex> lock(m_CacheMutex);
    const auto it = m_Unreadable.find(index);
    return it == m_Unreadable.end() ? QString() : it->second;
}

const BundleEntry &BundleFile::entry(int index) const
{
    return m_Table == EntryTable::Loaded ? m_Entries[size_t(index)] : onDemand(index).first;
}

const uchar *BundleFile::pointerAt(quint32 offset) const
{
    return m_File ? m_File->pointerAt(offset) : nullptr;
}

quint32 BundleFile::mappedSize() const
{
    return m_File ? m_File->mappedSize() : 0;
}

bool BundleFile::rangeInside(quint64 offset, quint64 size) const
{
    return m_File && offset + size <= quint64(m_File->mappedSize());
}

bool BundleFile::readStored(quint32 offset, quint32 size, void *out, QString *error) const
{
    if (!m_File)
        return fail(error, QStringLiteral("no bundle is open"));
    return m_File->readAt(offset, out, size, error);
}

bool BundleFile::readStored(quint32 offset, quint32 size, ByteVector &out, QString *error) const
{
    out.resize(size);
    return size == 0 || readStored(offset, size, out.data(), error);
}

// An open bundle, an index it has, and an entry whose parts can be looked for.
bool BundleFile::readableEntry(int index, QString *error) const
{
    if (!m_File)
        return fail(error, QStringLiteral("no bundle is open"));
    if (!hasResource(index))
        return fail(error, QStringLiteral("no such resource: the bundle has %1").arg(m_Count));
    const QString problem = entryProblem(index);
    if (!problem.isEmpty())
        return fail(error, problem);
    return true;
}

bool BundleFile::storedPart(int index, ResourcePart part, StoredPart *out, QString *error) const
{
    if (!readableEntry(index, error))
        return false;
    return storedPartOf(resource(index), part, out, error);
}

bool BundleFile::storedPartOf(const ResourceInfo &r, ResourcePart part, StoredPart *out, QString *error) const
{
    if (!m_File)
        return fail(error, QStringLiteral("no bundle is open"));
    const quint32 offset = part == ResourcePart::Header ? r.headerOffset : r.bodyOffset;
    const quint32 size = part == ResourcePart::Header ? r.headerPackedSize : r.bodyPackedSize;
    // An absent body has no range to check: its offset is not used.
    if (part == ResourcePart::Body && size == 0) {
        *out = StoredPart();
        return true;
    }
    if (!rangeInside(offset, size))
        return fail(error, QStringLiteral("%1 lies outside the file: %2 bytes at offset %3, the file has %4")
                               .arg(partName(part))
                               .arg(size)
                               .arg(offset)
                               .arg(mappedSize()));
    out->offset = offset;
    out->size = size;
    return true;
}

bool BundleFile::readPart(const ResourceInfo &r, ResourcePart part, ByteVector &stored, StoredPart *where,
                          QString *error) const
{
    if (!storedPartOf(r, part, where, error))
        return false;
    if (where->size > kMaxStoredPart)
        return fail(error, QStringLiteral("%1 claims %2 stored bytes, more than the %3 that any part of at most %4 "
                                          "unpacked bytes needs")
                               .arg(partName(part))
                               .arg(where->size)
                               .arg(kMaxStoredPart)
                               .arg(kSizeWordMask));
    return readStored(where->offset, where->size, stored, error);
}

void BundleFile::releaseThreadBuffers()
{
    ByteVector().swap(storedScratch());
}

bool BundleFile::inflatePart(int index, ResourcePart part, ByteVector &out, QString *error) const
{
    quint32 declared = 0;
    if (!unpackPart(index, part, out, &declared, error))
        return false;
    // A stream that ends early leaves the rest zero, as every reader of the declared size expects.
    out.resize(declared);
    return true;
}

bool BundleFile::unpackPart(int index, ResourcePart part, ByteVector &out, quint32 *declaredOut, QString *error) const
{
    if (!readableEntry(index, error))
        return false;
    const ResourceInfo &r = resource(index);
    ByteVector &stored = storedScratch();
    StoredPart where;
    if (!readPart(r, part, stored, &where, error))
        return false;
    const quint32 declared = part == ResourcePart::Header ? r.headerSize : r.bodySize;
    if (declaredOut)
        *declaredOut = declared;
    if (declared == 0) {
        releaseIfHuge(stored);
        return fail(error, where.size == 0 ? QStringLiteral("the resource has no %1").arg(partName(part))
                                           : QStringLiteral("%1 declares an unpacked size of 0").arg(partName(part)));
    }
    bool ok = where.size <= quint32(INT32_MAX) && inflateGrowing(stored.data(), int(where.size), declared, out) >= 0;
    if (!ok && error) {
        // Said in the words verify uses; the stored bytes are still at hand, so this reads nothing.
        const PartCheck described =
            describeStream(partName(part), checkStream(stored.data(), where.size, declared), where.size, declared);
        *error = described.problem.isEmpty() ? QStringLiteral("%1 does not inflate").arg(partName(part))
                                             : described.problem;
    }
    releaseIfHuge(stored);
    return ok;
}

PartCheck BundleFile::checkPart(int index, ResourcePart part, ByteVector *keep) const
{
    if (!hasResource(index))
        return {QStringLiteral("no such resource: the bundle has %1").arg(m_Count), true};
    const QString problem = entryProblem(index);
    if (!problem.isEmpty())
        return {problem, true};
    return checkPart(resource(index), part, keep);
}

PartCheck BundleFile::checkPart(const ResourceInfo &r, ResourcePart part, ByteVector *keep) const
{
    const bool header = part == ResourcePart::Header;
    const quint32 packed = header ? r.headerPackedSize : r.bodyPackedSize;
    const quint32 declared = header ? r.headerSize : r.bodySize;

    // A packed size of 0 means the resource has no body part; only the size word can disagree.
    if (!header && packed == 0) {
        if (keep)
            keep->clear();
        if (declared != 0)
            return {QStringLiteral("no body part is stored, yet %1 body bytes are declared").arg(declared), false};
        return {};
    }
    ByteVector &stored = storedScratch();
    StoredPart where;
    QString reason;
    if (!readPart(r, part, stored, &where, &reason))
        return {reason, true};
    // Nothing can be inflated into no room, so every reader refuses such a part.
    if (declared == 0) {
        releaseIfHuge(stored);
        return {QStringLiteral("%1 declares an unpacked size of 0").arg(partName(part)), true};
    }
    const StreamCheck check = checkStream(stored.data(), where.size, declared, keep);
    releaseIfHuge(stored);
    return describeStream(partName(part), check, packed, declared);
}

// A slice of a sparse file that holds no data reads as zeros; the system says so without reading
// gigabytes of them (a table of millions declared by a few bytes on disk).
bool BundleFile::holeInFile(quint64 offset, quint64 length) const
{
#ifdef SEEK_DATA
    const int fd = m_File->handle();
    const off_t data = ::lseek(fd, off_t(offset), SEEK_DATA);
    if (data >= 0 && quint64(data) < offset + length)
        return false;
    if (data < 0 && errno != ENXIO)
        return false;
    // No data up to the slice's end, or none at all after it: a hole, if the file still reaches that far.
    struct stat st;
    return ::fstat(fd, &st) == 0 && quint64(st.st_size) >= offset + length;
#else
    Q_UNUSED(offset);
    Q_UNUSED(length);
    return false;
#endif
}

bool BundleFile::walkEntries(const EntryVisitor &visit, QString *error) const
{
    if (!m_File)
        return fail(error, QStringLiteral("no bundle is open"));
    // A slice of 256 KiB: few reads for a table of millions, and memory that does not grow with it.
    constexpr int kSlice = 3276;
    std::vector<BundleEntry> slice;
    for (int first = 0; first < m_Count; first += kSlice) {
        const int n = std::min(kSlice, m_Count - first);
        if (m_Table == EntryTable::Loaded) {
            for (int i = first; i < first + n; ++i) {
                if (!visit(i, m_Entries[size_t(i)], m_Resources[size_t(i)]))
                    return true;
            }
            continue;
        }
        slice.resize(size_t(n));
        const quint64 offset = sizeof(BundleHeader) + quint64(first) * sizeof(BundleEntry);
        const quint64 length = quint64(n) * sizeof(BundleEntry);
        if (!holeInFile(offset, length)) {
            if (!m_File->readAt(offset, slice.data(), length, error))
                return false;
        } else {
            std::memset(slice.data(), 0, size_t(length));
        }
        for (int k = 0; k < n; ++k) {
            if (!visit(first + k, slice[size_t(k)], infoOf(slice[size_t(k)])))
                return true;
        }
    }
    return true;
}

} // namespace vrz
