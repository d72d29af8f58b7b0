#ifndef VRZ_PENDINGCHANGES_H
#define VRZ_PENDINGCHANGES_H

#include "commands/rebuild.h"
#include "container/bundleformat.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <vector>

class QLockFile;
class QUndoStack;

namespace vrz {

class CDDSTexture;
class CVRZModel;

// One replacement of one resource as its packed parts, two files in the pending folder; the files go
// with the last holder (the current state, or an undo command that can bring it back).
class PendingVersion
{
public:
    PendingVersion(QString headerPath, quint32 headerSize, QString bodyPath, quint32 bodySize, QString origin = {});
    ~PendingVersion();
    PendingVersion(const PendingVersion &) = delete;
    PendingVersion &operator=(const PendingVersion &) = delete;

    QString headerPath;
    quint32 headerSize;
    QString bodyPath;
    quint32 bodySize;
    QString origin; // what made it, in a person's words (a picture's path, a mod's name)
};
using PendingVersionPtr = std::shared_ptr<const PendingVersion>;
// The unpacked parts of a version. Its files never change, so any thread that holds the version
// may read them.
bool unpackPendingVersion(const PendingVersion &version, ByteVector &header, ByteVector &body,
                          QString *error = nullptr);
// The texture or model a version holds, as the loaders of the bundle give theirs; null, with the
// reason, when it does not read.
CDDSTexture *loadPendingTexture(const PendingVersion &version, QString *error = nullptr);
CVRZModel *loadPendingModel(const PendingVersion &version, QString *error = nullptr);

// The private folder that holds pending parts: made under a parent folder (the system's temporary
// folder) as "vrzkr-edit-XXXXXX", readable by its owner only, beside a lock file of the same name
// plus ".lock" that this instance holds while it lives. Folders whose lock nobody holds any more
// are a crashed run's leftovers; removeLeftovers takes them, never a live instance's.
class PendingFolder
{
public:
    explicit PendingFolder(const QString &parent);
    ~PendingFolder();
    PendingFolder(const PendingFolder &) = delete;
    PendingFolder &operator=(const PendingFolder &) = delete;

    bool isValid() const { return !m_Path.isEmpty(); }
    QString path() const { return m_Path; }
    QString errorString() const { return m_Error; }
    // A new name in the folder, never used before by this instance.
    QString newFileName(int index, const char *part);

    static constexpr const char *kPrefix = "vrzkr-edit-";
    // Removes the folders (and their lock files) that no running instance holds; returns how many.
    static int removeLeftovers(const QString &parent);

private:
    QString m_Path;
    QString m_Error;
    std::unique_ptr<QLockFile> m_Lock;
    quint64 m_Serial = 0;
};

// The changes made to the open bundle and not yet saved: a replacement per changed resource, kept as
// packed parts on disk (not in memory, so a thousand big textures cost the window nothing), with
// every replacement and revert an undoable command. Saving hands replacements() to the rebuild.
class PendingChanges : public QObject
{
    Q_OBJECT

public:
    // Parts go into a private folder under parent; leftovers of crashed runs there are removed first.
    explicit PendingChanges(const QString &parent, QObject *owner = nullptr);
    ~PendingChanges() override;

    QUndoStack *undoStack() const { return m_Stack; }
    // Where the parts are kept; empty when the folder could not be made (every replace then fails).
    QString folder() const;

    // Makes header and body the pending replacement of resource index, as one undoable step named
    // text. False, with the reason, when the parts cannot be packed or written.
    // origin: what the replacement came from, kept with it for the row's tooltip.
    bool replace(int index, const QByteArray &header, const QByteArray &body, const QString &text,
                 QString *error = nullptr, const QString &origin = QString());
    // The same from a raw texture file ("VRZO", version, 32-byte header, body).
    bool replaceWithRawTexture(int index, const QByteArray &file, const QString &text, QString *error = nullptr,
                               const QString &origin = QString());
    // Undoable; a resource without a pending change is left alone (and nothing is pushed).
    void revert(int index, const QString &text);
    void revertAll(const QString &text);
    // Several replacements as one undoable step (a folder's worth): each is packed and written as it
    // comes (stage), and all of them become pending at once (commit); staged versions never
    // committed just go.
    PendingVersionPtr stage(int index, const QByteArray &header, const QByteArray &body, QString *error = nullptr,
                            const QString &origin = QString());
    PendingVersionPtr stageRawTexture(int index, const QByteArray &file, QString *error = nullptr,
                                      const QString &origin = QString());
    void commit(const std::map<int, PendingVersionPtr> &versions, const QString &text);

    bool isChanged(int index) const { return m_Current.count(index) != 0; }
    std::vector<int> changedIndices() const;
    // The pending version of index, or null.
    PendingVersionPtr version(int index) const;
    int count() const { return int(m_Current.size()); }
    bool isClean() const;

    // The pending parts of index, unpacked; false when index has none or they do not read.
    bool unpackedParts(int index, ByteVector &header, ByteVector &body, QString *error = nullptr) const;
    // Only the header part: what the list needs to describe a pending texture, without its pixels.
    bool unpackedHeader(int index, ByteVector &header, QString *error = nullptr) const;
    // What the rebuild takes: every pending replacement as packed files.
    ResourceReplacements replacements() const;

    // Forgets every change and the undo history: after a save (the bundle holds them now) or when
    // the user discards them, or when the bundle is closed.
    void clear();

signals:
    // A resource's pending state changed (replaced, reverted, undone, redone).
    void resourceChanged(int index);
    void cleanChanged(bool clean);

private:
    friend class SetPendingCommand;
    void set(int index, const PendingVersionPtr &version);

    std::unique_ptr<PendingFolder> m_Folder;
    QUndoStack *m_Stack;
    std::map<int, PendingVersionPtr> m_Current;
};

} // namespace vrz

#endif
