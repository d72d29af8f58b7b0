#ifndef VRZ_ATOMICFILE_H
#define VRZ_ATOMICFILE_H

#include <QString>
#include <QtGlobal>

#include <initializer_list>
#include <utility>
#include <vector>

namespace vrz {

// A file written in full to its temporary name and closed, its writeback started, that waits for a
// DurableBatch to make it durable and give it its final name.
struct PendingFile
{
    QByteArray temp;   // the temporary file, as the system names it
    QByteArray target; // what it replaces: the file a link at path leads to
    QString path;      // as given, for messages
    qint64 size = 0;
};

// Bytes to write; a null data stands for size zero bytes, which the file gets without any memory
// holding them.
struct ByteRun
{
    const void *data;
    qint64 size;
};

// The one way this program writes a file: to a temporary name beside the target, every write
// checked, the last buffered bytes flushed and checked, then renamed over the target once the data
// is on disk (fdatasync). Written on the system calls themselves rather than QSaveFile, whose commit
// does not look at its last flush and whose errors lose the system's reason. On any failure the temporary file is removed and an existing file keeps its bytes.
// A file that a BundleFile or the command is reading (ProtectedInputs) is never replaced, whatever
// link the name goes through; a name too long for the hidden temporary gets ".vrzpart-XXXXXX".
//
// Errors are whole phrases for a person: "could not write out/file_0003.dds: No space left on
// device".
class DeferredCommits;

class AtomicFile
{
public:
    // With deferred, commit only finishes the file and hands it there (DeferredCommits).
    explicit AtomicFile(const QString &path, DeferredCommits *deferred = nullptr);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    bool open(QString *error = nullptr);
    bool write(const void *data, qint64 size, QString *error = nullptr);
    // Extends the file by size zero bytes without writing them: the system keeps them as a hole, so
    // megabytes of zeros cost neither memory nor disk.
    bool writeZeros(qint64 size, QString *error = nullptr);
    // Pushes buffered bytes to the file, so that its descriptor sees everything written so far.
    bool flush(QString *error = nullptr);
    // The temporary file's descriptor, for writeback hints; -1 before open.
    int handle() const;
    bool commit(QString *error = nullptr);
    // The first half of a commit, for a batch: every byte written out and checked, writeback
    // started, the file closed and handed over; nothing is renamed. Until the batch commits, the
    // file is only a temporary one that the next run into the folder cleans up.
    bool finishPending(PendingFile *pending, QString *error = nullptr);
    // Gives up: the temporary file goes, the target stays as it was.
    void cancel();

    QString path() const { return m_Path; }
    // Leftovers of a writer that was killed are named like this: ".NAME.vrzpart-XXXXXX" beside NAME.
    static bool isTemporaryName(const QString &fileName);

private:
    bool failed(QString *error, const QString &reason);
    bool writeAll(const char *data, qint64 size, QString *error);

    QString m_Path;   // as given, for messages
    DeferredCommits *m_Deferred = nullptr;
    QByteArray m_Target; // what is replaced: the file a link at m_Path leads to
    QByteArray m_Temp;
    int m_Fd = -1;
    QByteArray m_Buffer; // small writes gathered into one system call
    qint64 m_Written = 0;
};

// Commits that wait for a DurableBatch: an AtomicFile given one is not synced and renamed on its
// own, but finished as a PendingFile and gathered here, for the caller to hand to the batch. Every
// write that is deferred is handed one explicitly, down from the export loop that owns the batch.
class DeferredCommits
{
public:
    DeferredCommits() = default;
    ~DeferredCommits(); // temporary files still held are removed
    DeferredCommits(const DeferredCommits &) = delete;
    DeferredCommits &operator=(const DeferredCommits &) = delete;

    void add(PendingFile file) { m_Files.push_back(std::move(file)); }
    std::vector<PendingFile> take();

private:
    std::vector<PendingFile> m_Files;
};

// Writes the runs one after the other into path through an AtomicFile; with deferred, the commit
// waits there for a batch.
bool writeFileAtomically(const QString &path, std::initializer_list<ByteRun> runs, QString *error = nullptr,
                         DeferredCommits *deferred = nullptr);

// Copies the file from into path through an AtomicFile, a chunk at a time (it may be a gigabyte).
bool copyFileAtomically(const QString &from, const QString &path, QString *error = nullptr);

// Gives the complete, durable file from (a name on the same file system) the name path by the same
// rules as a commit: through a link at path to the file it leads to, never over a file the program
// reads or a folder, the old file's permissions kept. On failure from is removed.
bool placeFileAtomically(const QByteArray &from, const QString &path, QString *error = nullptr);

// Files that no output may replace while a command reads them, keyed by device and inode, so that a
// symbolic or hard link to such a file is caught as well as its own name. Each open BundleFile
// registers the file it reads ("it is the bundle being read"); a command registers every other file it
// reads, a DDS, a picture, a replacement or side file, through a ProtectedInputs it holds for as long
// as it writes ("it is an input of this command").
void protectSourceFile(int fd);
void unprotectSourceFile(int fd);
// Why path must not be written (it is, or leads to, a protected file), or empty.
QString protectedTargetReason(const QString &path);

class ProtectedInputs
{
public:
    ProtectedInputs() = default;
    ~ProtectedInputs();
    ProtectedInputs(const ProtectedInputs &) = delete;
    ProtectedInputs &operator=(const ProtectedInputs &) = delete;

    // The file open on fd.
    void add(int fd);
    // The file path leads to now; nothing when there is none.
    void addPath(const QString &path);

private:
    std::vector<std::pair<quint64, quint64>> m_Files; // device, inode
};

} // namespace vrz

#endif
