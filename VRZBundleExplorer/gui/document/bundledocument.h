#ifndef VRZ_BUNDLEDOCUMENT_H
#define VRZ_BUNDLEDOCUMENT_H

#include "commands/bundlediff.h"
#include "commands/rebuild.h"
#include "container/fileidentity.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

class QUndoStack;

namespace vrz {

class BundleFile;
class CDDSTexture;
class CVRZModel;
class PendingChanges;
class WorkerPool;
struct BundleSaveReport;

// What is wrong with one resource of the open bundle, as verify says it.
struct ResourceDamage
{
    QString reason;          // every problem found, one per line
    bool unreadable = false; // the commands that need the resource fail on it
};

// How a resource of the open bundle stands against another bundle it was compared with (never
// Removed: those are RemovedResource).
struct CompareMark
{
    DiffStatus status = DiffStatus::Same;
    int otherIndex = -1; // its index in the other bundle (moved from, changed from); -1 for added
    QString detail;      // what changed, in a person's words ("512 x 512, was 256 x 256")
};
// A resource of the other bundle that this one does not hold.
struct RemovedResource
{
    int otherIndex = -1;
    quint32 type = 0;
    QString detail;
};

// One replacement to become pending: the new unpacked parts and where they came from.
struct PendingEdit
{
    int index = -1;
    QByteArray header;
    QByteArray body;
    QString origin; // what replaces it, for the row's tooltip: a file's path, a mod's name and what it found
};

// Everything about the bundle open in the window, in one place: the file and which file it is,
// the damage found in it, the edits waiting to be saved with their undo history, and what a
// comparison with another bundle marked. The window's rooms (the list, the preview, the editing
// commands) observe it through its signals and ask it what they show; none keeps a copy.
class BundleDocument : public QObject
{
    Q_OBJECT

public:
    // The most entries a bundle may declare to be opened here: every listed row costs memory.
    static constexpr quint32 kMaxResources = 1000000;

    // Pending parts are kept in a private folder under scratchParent.
    explicit BundleDocument(const QString &scratchParent, QObject *parent = nullptr);
    ~BundleDocument() override;

    // Opens path in place of whatever is open; pending edits, damage and marks of the old bundle go
    // unasked (the window asks first). A bundle that fails to open is held empty until the next
    // open or close, as if it held no resources; isOpen() is then false.
    bool open(const QString &path, QString *error = nullptr);
    void close();

    bool isOpen() const { return m_Opened; }
    // The bundle held: the open one, an empty one after a failed open, or null.
    const BundleFile *bundle() const { return m_Bundle.get(); }
    // The bundle when one opened, else null: what the list shows.
    const BundleFile *openBundle() const { return m_Opened ? m_Bundle.get() : nullptr; }
    QString path() const;
    int resourceCount() const;

    // The file that was opened, as it was then.
    const FileIdentity &identity() const { return m_Identity; }
    // Whether the path still leads to that file, unchanged; why not otherwise.
    bool pathStillNamesOpenFile(QString *why = nullptr) const;

    // Writes the open bundle with every pending edit to target (the bundle's own path: over it),
    // through the checked rebuild; the one place every save goes through. The edits stay pending:
    // the caller reopens what was written.
    // Takes the locks of the bundle and target without waiting (report->busy: another run holds
    // one) and rebuilds from the file that was opened; it writes nothing when the path names another
    // file by now (report->sourceReplaced), unless sourceMayBeReplaced: the user chose to save what
    // is open here elsewhere.
    bool write(const QString &target, const RebuildProceed &proceed, BundleSaveReport *report,
               QString *error = nullptr, bool sourceMayBeReplaced = false);

    // Damage: unknown until set; set again replaces it all. Each bundle that opens is checked as
    // verify checks it, on a thread of its own, and the result set when it is done (through the
    // event loop: never while the GUI thread is busy elsewhere).
    void setDamage(std::map<int, ResourceDamage> damage);
    bool isDamageKnown() const { return m_DamageKnown; }
    int damagedCount() const { return int(m_Damage.size()); }
    bool isDamaged(int index) const { return m_Damage.count(index) != 0; }
    // Null when index is not damaged. Past the first kKeptReasons damaged resources the check keeps
    // only that they are, not why: a hostile table of a million entries would otherwise cost a
    // million texts; damageReason works the reason out again for such a one.
    const ResourceDamage *damage(int index) const;
    QString damageReason(int index) const;
    static constexpr int kKeptReasons = 10000;
    std::vector<int> damagedIndices() const;

    // Pending edits. Every change of them is an undoable step of undoStack().
    PendingChanges *changes() const { return m_Changes; }
    QUndoStack *undoStack() const;
    bool isModified() const;
    bool isPending(int index) const;
    // What replaces index, in a person's words; empty when nothing is pending for it.
    QString pendingOrigin(int index) const;
    // The unpacked size index will have once saved: the pending parts', or the bundle's.
    quint64 pendingSize(int index) const;
    // Makes the edits pending as one undoable step named text; each is packed and written first,
    // and if one cannot be, none becomes pending. False, with the first reason, then.
    bool addPendingEdits(const std::vector<PendingEdit> &edits, const QString &text, QString *error = nullptr);
    // Forgets every pending edit and the undo history (a discard, or after the save wrote them).
    void discardChanges();
    // What the user sees of index: its pending edit until that is saved or reverted, otherwise the
    // bundle's own. A new object or null, with the reason.
    CDDSTexture *loadTexture(int index, QString *error = nullptr) const;
    CVRZModel *loadModel(int index, QString *error = nullptr) const;

    // Comparison marks: one per resource of the open bundle (marks.size() == resourceCount()), and
    // the other bundle's resources this one lacks.
    void setComparison(const QString &otherPath, std::vector<CompareMark> marks, std::vector<RemovedResource> removed);
    void clearComparison();
    bool hasComparison() const { return !m_ComparedWith.isEmpty(); }
    QString comparedWith() const { return m_ComparedWith; }
    // Null without a comparison or for an index outside the bundle.
    const CompareMark *compareMark(int index) const;
    const std::vector<RemovedResource> &removedResources() const { return m_Removed; }

signals:
    // The bundle is about to go (open, close): observers let go of everything they took from it.
    void bundleAboutToChange();
    // Another bundle (or none) is held: observers start over.
    void bundleChanged();
    // A resource's pending state changed (replaced, reverted, undone, redone, discarded).
    void pendingChanged(int index);
    // The document went from no pending edit to some, or back.
    void modificationChanged(bool modified);
    void damageChanged();
    void comparisonChanged();

private:
    void onPendingChanged(int index);
    void dropBundle();
    void startDamageCheck();
    void stopDamageCheck();

    std::unique_ptr<BundleFile> m_Bundle;
    bool m_Opened = false;
    FileIdentity m_Identity;
    std::map<int, ResourceDamage> m_Damage;
    bool m_DamageKnown = false;
    std::unique_ptr<WorkerPool> m_CheckThread;
    std::shared_ptr<std::atomic<bool>> m_CheckCancel;
    PendingChanges *m_Changes;
    bool m_Modified = false;
    QString m_ComparedWith;
    std::vector<CompareMark> m_Marks;
    std::vector<RemovedResource> m_Removed;
};

} // namespace vrz

#endif
