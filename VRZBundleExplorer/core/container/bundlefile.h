#ifndef VRZ_BUNDLEFILE_H
#define VRZ_BUNDLEFILE_H

#include "container/bundleformat.h"
#include "container/fileidentity.h"

#include <QString>

#include <functional>

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vrz {

class QtMappedFile;

// Where the stored (packed) bytes of one part of one resource lie in the file.
struct StoredPart
{
    quint32 offset = 0;
    quint32 size = 0;
};

// How one stored part reads, in a person's words when it does not: what verify reports and what a
// command that failed on the part says.
struct PartCheck
{
    QString problem;         // empty when the part lies inside the file and inflates to exactly its size
    bool unreadable = false; // the commands that need the part fail on it
};

class BundleFile
{
public:
    // Loaded: the whole entry table is read at open, for the list and every all-resources command.
    // OnDemand: only the header is read and each entry when first asked for, so a command on one
    // resource costs the same whatever the table declares.
    enum class EntryTable { Loaded, OnDemand };
    struct OpenOptions
    {
        EntryTable table = EntryTable::Loaded;
        // More entries than this are refused before the table is read.
        quint32 maxEntries = 0xFFFFFFFFu;
    };

    BundleFile();
    ~BundleFile();
    BundleFile(const BundleFile &) = delete;
    BundleFile &operator=(const BundleFile &) = delete;

    bool open(const QString &path, QString *error = nullptr);
    bool open(const QString &path, const OpenOptions &options, QString *error = nullptr);

    // After a failed open: whether the file was read and its bytes are no bundle (too short for a
    // header, an entry table past its end), rather than the file not being there or not readable.
    bool openFoundNoBundle() const { return m_NoBundle; }

    int resourceCount() const { return m_Count; }
    bool hasResource(int index) const { return index >= 0 && index < m_Count; }
    // index must satisfy hasResource.
    const ResourceInfo &resource(int index) const;
    const BundleEntry &entry(int index) const;
    // Why the entry of index could not be read (an OnDemand table that the file no longer holds),
    // or empty. Such an entry reads as all zero bytes, which no command may take for a resource:
    // every reader of a part fails with this reason.
    QString entryProblem(int index) const;
    const BundleHeader &header() const { return m_Header; }
    const uchar *pointerAt(quint32 offset) const;
    quint32 mappedSize() const;
    const QtMappedFile *file() const { return m_File.get(); }
    QString path() const { return m_Path; }
    // The file as it was when opened: whether its path still names it is how a save knows that
    // nothing replaced or rewrote the bundle meanwhile.
    const FileIdentity &identity() const { return m_Identity; }
    // Whether path names the file opened here, unchanged since.
    // why: how it differs, in a person's words.
    bool isStillAt(const QString &path, QString *why = nullptr) const;

    // The one place that answers "where are the stored bytes of this part of this resource, or
    // failure": false when nothing is open, the index is out of range, or the range does not lie
    // inside the file. An absent body part (packed size 0) is a valid empty range.
    bool storedPart(int index, ResourcePart part, StoredPart *out, QString *error = nullptr) const;
    // Whether [offset, offset + size) lies inside the file as it was opened.
    bool rangeInside(quint64 offset, quint64 size) const;
    // Copies stored bytes out of the file; out is resized to size. False with a reason when the range
    // is outside the file or the file no longer holds it (it shrank on disk).
    bool readStored(quint32 offset, quint32 size, ByteVector &out, QString *error = nullptr) const;
    bool readStored(quint32 offset, quint32 size, void *out, QString *error = nullptr) const;

    // Resizes out to the part's unpacked size and inflates the part into it. False, with the reason,
    // when the part is out of range, cannot be read or fails to inflate (an unpacked size of 0
    // always fails).
    bool inflatePart(int index, ResourcePart part, ByteVector &out, QString *error = nullptr) const;
    // The same without the padding: out grows with what the stream really yields and holds exactly
    // those bytes, at most the declared size, so a part that declares megabytes and stores a few
    // bytes costs a few bytes. declared, when given, receives the part's declared unpacked size.
    bool unpackPart(int index, ResourcePart part, ByteVector &out, quint32 *declared = nullptr,
                    QString *error = nullptr) const;
    // Reads the part to its end: how verify sees it. When keep is given and the part reads, keep
    // holds its unpacked bytes as inflatePart would give them.
    PartCheck checkPart(int index, ResourcePart part, ByteVector *keep = nullptr) const;
    // The same for a resource whose record the caller holds (read by walkEntries), so nothing of the
    // table is kept.
    PartCheck checkPart(const ResourceInfo &r, ResourcePart part, ByteVector *keep = nullptr) const;

    // Reads the entry table from the file a slice at a time and calls visit for each entry in index
    // order, keeping none of them: what walks a table of millions in little memory, whatever table
    // mode the bundle was opened in. visit returns false to stop. False, with the reason, when the
    // table can no longer be read.
    using EntryVisitor = std::function<bool(int index, const BundleEntry &entry, const ResourceInfo &info)>;
    bool walkEntries(const EntryVisitor &visit, QString *error = nullptr) const;

    // Frees the calling thread's buffer of stored bytes: for a worker that has just read a large part.
    static void releaseThreadBuffers();

private:
    void clear();
    bool readableEntry(int index, QString *error) const;
    const std::pair<BundleEntry, ResourceInfo> &onDemand(int index) const;
    ResourceInfo infoOf(const BundleEntry &e) const;
    bool holeInFile(quint64 offset, quint64 length) const;
    bool storedPartOf(const ResourceInfo &r, ResourcePart part, StoredPart *out, QString *error) const;
    bool readPart(const ResourceInfo &r, ResourcePart part, ByteVector &stored, StoredPart *where,
                  QString *error) const;

    BundleHeader m_Header;
    std::vector<BundleEntry> m_Entries;
    std::vector<ResourceInfo> m_Resources;
    std::unique_ptr<QtMappedFile> m_File;
    QString m_Path;
    FileIdentity m_Identity;
    bool m_NoBundle = false;
    int m_Count = 0;
    EntryTable m_Table = EntryTable::Loaded;
    // OnDemand entries, read once each; map nodes keep the references handed out valid.
    mutable std::mutex m_CacheMutex;
    mutable std::map<int, std::pair<BundleEntry, ResourceInfo>> m_Cache;
    mutable std::map<int, QString> m_Unreadable; // under m_CacheMutex
};

} // namespace vrz

#endif
