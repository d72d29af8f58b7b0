#ifndef VRZ_DURABLEBATCH_H
#define VRZ_DURABLEBATCH_H

#include "container/atomicfile.h"

#include <QString>

#include <functional>
#include <vector>

namespace vrz {

// Many files made durable together, the way careful package managers install theirs: each file is
// written to its temporary name with its writeback started at once (AtomicFile::finishPending);
// the batch then makes all their data durable with one flush of the file system, renames each over
// its final name in the order added, and syncs the folder once. Syncing file by file instead waits
// for the disk once per file, which dominates a folder of many small resources.
//
// So an old file is never replaced by an incomplete one, even across a power loss; a file that
// failed keeps its old content; and no temporary file is left behind, except by a process that is
// killed, whose leftovers the next run into the folder removes (removeLeftoverTemporaries).
class DurableBatch
{
public:
    DurableBatch() = default;
    ~DurableBatch(); // files never committed are removed, their targets untouched
    DurableBatch(const DurableBatch &) = delete;
    DurableBatch &operator=(const DurableBatch &) = delete;

    // Returns the file's position in the batch, the index of its result in commit().
    int add(PendingFile file);
    int count() const { return int(m_Files.size()); }
    qint64 bytes() const { return m_Bytes; }

    // Every file added since the last commit made durable and renamed over its final name. The
    // result has one entry per file, in the order added: empty when it was saved, otherwise the
    // reason ("could not write out/file_0003.dds: Input/output error").
    std::vector<QString> commit();

    // How many files or bytes a batch holds before its loop commits it. Each commit waits for the
    // disk once; between commits the files already written are not yet reported saved.
    static constexpr int kFiles = 1024;
    static constexpr qint64 kBytes = qint64(256) << 20;
    bool full() const { return count() >= kFiles || bytes() >= kBytes; }

private:
    std::vector<PendingFile> m_Files;
    qint64 m_Bytes = 0;
};

// Removes from dir the temporary files a killed writer left there (AtomicFile::isTemporaryName),
// or only those that matches accepts; returns how many went. Only safe for a run that holds dir
// alone (FolderClaim): another live run's temporary files look the same.
int removeLeftoverTemporaries(const QString &dir, const std::function<bool(const QString &name)> &matches = {});

// Held by a run that writes into a folder, for its whole life. Every live run holds the folder
// shared (flock); a run that finds no other holding it takes it alone just long enough to remove
// what killed runs left there (cleanup), so a run never removes the files of another that is still
// writing, and two runs into one folder both go on.
class FolderClaim
{
public:
    FolderClaim(const QString &dir, const std::function<void()> &cleanup);
    ~FolderClaim();
    FolderClaim(const FolderClaim &) = delete;
    FolderClaim &operator=(const FolderClaim &) = delete;

private:
    int m_Fd = -1;
};

} // namespace vrz

#endif
