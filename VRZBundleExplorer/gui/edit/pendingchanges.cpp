/*
 * Keeps the unsaved replacements of bundle resources as compressed files in a private, locked
 * folder and makes every change to them undoable. A replacement is first staged: checked, deflated
 * and written as a header file and a body file owned by one PendingVersion. Committing pushes a
 * SetPendingCommand, whose redo and undo update the map of current versions through
 * PendingChanges::set, which signals each resource. The map and the undo commands share the
 * versions, and the last holder to let go deletes the files. Readers inflate the files again,
 * while a rebuild gets their paths.
 */
#include "edit/pendingchanges.h"

#include "container/failure.h"
#include "container/replacementfile.h"
#include "container/zlib_adapter.h"
#include "content/ddstexture.h"
#include "content/model.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QRandomGenerator>
#include <QUndoCommand>
#include <QUndoStack>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace vrz {

namespace {

// The lock lies beside the folder, not in it, so it can be taken before the folder exists and held
// until the folder is gone. removeLeftovers relies on the suffix being five characters long.
QString lockPathOf(const QString &folder)
{
    return folder + QStringLiteral(".lock");
}

// A lock that counts as held only while its owner runs: its age never makes it stale, so a window
// left open for days keeps its folder.
std::unique_ptr<QLockFile> lockFile(const QString &path)
{
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    return lock;
}

// Scratch files of this run, never a user's output: written in full and checked, but not made
// durable, since a crash loses the pending changes anyway and the next start removes them.
bool writeScratch(const QString &path, const ByteVector &bytes, QString *error)
{
    // NewOnly makes the open fail when the name already exists, so an existing file is never
    // overwritten.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    const qint64 written = file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
    // The flush brings out write errors, such as a full disk, that buffering would hide until
    // later. The reason is copied before close and remove, which can reset it.
    if (written != qint64(bytes.size()) || !file.flush()) {
        const QString why = file.errorString();
        file.close();
        file.remove();
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, why));
    }
    return true;
}

// The unpacked size comes from the version and sets the size of the output before inflating. Once
// the file is open, out loses its old content, even if unpacking then fails.
bool readScratch(const QString &path, quint32 unpackedSize, ByteVector &out, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    const QByteArray packed = file.readAll();
    out.assign(size_t(unpackedSize), 0);
    // An empty part needs no inflating, and a result of 0 from inflateToVector would be taken for
    // a failure below.
    if (unpackedSize == 0)
        return true;
    if (inflateToVector(reinterpret_cast<const quint8 *>(packed.constData()), int(packed.size()), out) == 0)
        return fail(error, QStringLiteral("%1 does not unpack").arg(path));
    return true;
}

} // namespace

// From here on the object owns both files: its destructor deletes them, so no two versions may be
// given the same paths.
PendingVersion::PendingVersion(QString header, quint32 hSize, QString body, quint32 bSize, QString from)
    : headerPath(std::move(header))
    , headerSize(hSize)
    , bodyPath(std::move(body))
    , bodySize(bSize)
    , origin(std::move(from))
{
}

// The header is read first, so when the body fails the header is already filled; use neither after
// false.
bool unpackPendingVersion(const PendingVersion &v, ByteVector &header, ByteVector &body, QString *error)
{
    return readScratch(v.headerPath, v.headerSize, header, error) && readScratch(v.bodyPath, v.bodySize, body, error);
}

// The caller owns the texture returned. Until release, the unique_ptr frees it on both failure
// paths.
CDDSTexture *loadPendingTexture(const PendingVersion &version, QString *error)
{
    ByteVector header;
    ByteVector body;
    auto texture = std::make_unique<CDDSTexture>();
    if (!unpackPendingVersion(version, header, body, error))
        return nullptr;
    if (!texture->load(header, std::move(body))) {
        fail(error, QStringLiteral("the pending texture does not load"));
        return nullptr;
    }
    return texture.release();
}

CVRZModel *loadPendingModel(const PendingVersion &version, QString *error)
{
    ByteVector header;
    ByteVector body;
    auto model = std::make_unique<CVRZModel>();
    if (!unpackPendingVersion(version, header, body, error))
        return nullptr;
    if (!model->load(header, body)) {
        fail(error, QStringLiteral("the pending model does not parse"));
        return nullptr;
    }
    return model.release();
}

// Copying is disabled, so this runs once for each pair of files, when the last shared pointer
// goes. If the folder was removed earlier, remove finds nothing and returns false.
PendingVersion::~PendingVersion()
{
    QFile::remove(headerPath);
    QFile::remove(bodyPath);
}

// Does not throw: on failure the path stays empty and m_Error holds the reason, which isValid and
// errorString report. The name's random part is 40 bits in base 36, at most 8 characters, and a
// name already taken leads to another attempt.
PendingFolder::PendingFolder(const QString &parent)
{
    const QString base = QDir(parent).absoluteFilePath(QLatin1String(kPrefix));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate =
            base + QString::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFull, 36);
        // The lock first: a folder that exists without its lock held is a leftover to any sweeper.
        std::unique_ptr<QLockFile> lock = lockFile(lockPathOf(candidate));
        if (!lock->tryLock(0))
            continue;
        // mkdir creates the folder or fails with EEXIST in one step, so an existing folder is
        // never adopted. Mode 0700 keeps other users out from the first moment.
        if (::mkdir(QFile::encodeName(candidate).constData(), 0700) != 0) {
            // Saved at once, because unlock makes system calls of its own that may change errno.
            const int e = errno;
            lock->unlock();
            if (e == EEXIST)
                continue;
            m_Error = QStringLiteral("cannot create %1: %2").arg(candidate, QString::fromLocal8Bit(std::strerror(e)));
            return;
        }
        m_Path = candidate;
        // The member keeps the lock held for the life of the object; left in the local pointer, it
        // would be released on return.
        m_Lock = std::move(lock);
        return;
    }
    // Reached when all 100 attempts failed, which also happens when the parent is not writable,
    // since the lock file cannot be created then.
    m_Error = QStringLiteral("cannot create a private folder in %1").arg(parent);
}

PendingFolder::~PendingFolder()
{
    // An empty path makes QDir mean the current directory, so without this check a folder that was
    // never made would lead to deleting the working directory. The lock is released only after the
    // removal, so a sweeper in another instance does not step in halfway.
    if (!m_Path.isEmpty())
        QDir(m_Path).removeRecursively();
    if (m_Lock)
        m_Lock->unlock();
}

// The serial rises with each call, so replacing one resource again gives new names while undo
// still holds the old files. The first stage in a folder yields names ending in "-1.hdr" and
// "-2.body".
QString PendingFolder::newFileName(int index, const char *part)
{
    return m_Path + QLatin1Char('/') + resourceBaseName(index) + QLatin1Char('-') + QString::number(++m_Serial)
           + QLatin1Char('.') + QLatin1String(part);
}

// Works in two passes: folders whose lock can be taken, then lock files with no folder. The lock
// is held during the removal, so two instances starting together do not sweep the same folder.
int PendingFolder::removeLeftovers(const QString &parent)
{
    QDir dir(parent);
    const QString prefix = QLatin1String(kPrefix);
    int removed = 0;
    // NoSymLinks leaves out links with a matching name, so the sweep removes real folders only.
    const QStringList folders = dir.entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoSymLinks | QDir::Hidden);
    for (const QString &name : folders) {
        const QString folder = dir.absoluteFilePath(name);
        std::unique_ptr<QLockFile> lock = lockFile(lockPathOf(folder));
        // Held by a running instance: not ours to touch.
        if (!lock->tryLock(0))
            continue;
        QDir(folder).removeRecursively();
        lock->unlock();
        ++removed;
    }
    // A lock left without its folder (a run killed between the two).
    const QStringList locks = dir.entryList({prefix + QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden);
    // Cutting five characters turns "vrzkr-edit-abc.lock" into "vrzkr-edit-abc". An instance that
    // has its lock but has not yet made its folder looks the same here, but its lock is held, so
    // tryLock fails and the file stays.
    for (const QString &name : locks) {
        const QString folder = dir.absoluteFilePath(name.chopped(5));
        if (QFileInfo::exists(folder))
            continue;
        std::unique_ptr<QLockFile> lock = lockFile(dir.absoluteFilePath(name));
        // Taking over the dead owner's lock and releasing it is what deletes the file, as unlock
        // removes it.
        if (lock->tryLock(0))
            lock->unlock();
    }
    return removed;
}

// Sets some resources' pending state; undo sets them back.
class SetPendingCommand : public QUndoCommand
{
public:
    // before and after must name the same resources, or undo would miss some. QUndoStack::push
    // calls redo, so pushing the command is also what applies it.
    SetPendingCommand(PendingChanges &changes, std::map<int, PendingVersionPtr> before,
                      std::map<int, PendingVersionPtr> after, const QString &text)
        : QUndoCommand(text)
        , m_Changes(changes)
        , m_Before(std::move(before))
        , m_After(std::move(after))
    {
    }
    void redo() override { apply(m_After); }
    void undo() override { apply(m_Before); }

private:
    // Each set signals at once, so a listener called for the first index may find later ones of
    // the same step still in their old state.
    void apply(const std::map<int, PendingVersionPtr> &state)
    {
        for (const auto &[index, version] : state)
            m_Changes.set(index, version);
    }

    // The command does not own the changes; they must outlive it, which holds because
    // ~PendingChanges clears the stack.
    PendingChanges &m_Changes;
    std::map<int, PendingVersionPtr> m_Before; // null: no pending change
    std::map<int, PendingVersionPtr> m_After;
};

// m_Folder is always created, even when the folder on disk could not be; stage checks isValid
// before using it.
PendingChanges::PendingChanges(const QString &parent, QObject *owner)
    : QObject(owner)
    , m_Stack(new QUndoStack(this))
{
    PendingFolder::removeLeftovers(parent);
    m_Folder = std::make_unique<PendingFolder>(parent);
    connect(m_Stack, &QUndoStack::cleanChanged, this, &PendingChanges::cleanChanged);
}

// The stack is a child object that ~QObject would delete only after the members, m_Folder among
// them, are gone. Clearing it here lets the versions delete their files first.
PendingChanges::~PendingChanges()
{
    // The commands hold versions whose files live in the folder: they go first.
    m_Stack->clear();
    m_Current.clear();
}

QString PendingChanges::folder() const
{
    return m_Folder->path();
}

bool PendingChanges::isClean() const
{
    return m_Stack->isClean();
}

std::vector<int> PendingChanges::changedIndices() const
{
    std::vector<int> indices;
    for (const auto &entry : m_Current)
        indices.push_back(entry.first);
    return indices;
}

// A null version erases the entry, so the map never holds a null pointer and unpackedParts can
// dereference what it finds. The signal comes after the update, so a listener that asks for
// version(index) gets the new state.
void PendingChanges::set(int index, const PendingVersionPtr &version)
{
    if (version)
        m_Current[index] = version;
    else
        m_Current.erase(index);
    emit resourceChanged(index);
}

// The pointer returned shares ownership, so the files stay readable for the caller even if the
// change is reverted and its undo history dropped meanwhile.
PendingVersionPtr PendingChanges::version(int index) const
{
    const auto current = m_Current.find(index);
    return current == m_Current.end() ? nullptr : current->second;
}

// Changes neither the map nor the undo history: until commit, the pointer returned is the only
// holder, and dropping it deletes the files. Null means that the reason is in error.
PendingVersionPtr PendingChanges::stage(int index, const QByteArray &header, const QByteArray &body, QString *error,
                                        const QString &origin)
{
    if (!m_Folder->isValid()) {
        fail(error, QStringLiteral("No place for pending changes: %1").arg(m_Folder->errorString()));
        return nullptr;
    }
    // The limit applies to the unpacked sizes, and a part of exactly kSizeWordMask bytes still
    // passes.
    if (header.size() > qint64(kSizeWordMask) || body.size() > qint64(kSizeWordMask)) {
        fail(error, QStringLiteral("The new %1 is too large for a bundle").arg(resourceBaseName(index)));
        return nullptr;
    }
    ByteVector packedHeader;
    ByteVector packedBody;
    if (deflateToVector(reinterpret_cast<const quint8 *>(header.constData()), int(header.size()), packedHeader) <= 0
        || deflateToVector(reinterpret_cast<const quint8 *>(body.constData()), int(body.size()), packedBody) <= 0) {
        fail(error, QStringLiteral("Cannot compress the new %1").arg(resourceBaseName(index)));
        return nullptr;
    }
    const QString headerPath = m_Folder->newFileName(index, "hdr");
    const QString bodyPath = m_Folder->newFileName(index, "body");
    if (!writeScratch(headerPath, packedHeader, error))
        return nullptr;
    // No PendingVersion owns the header file yet, so it has to be removed by hand when the body
    // cannot be written.
    if (!writeScratch(bodyPath, packedBody, error)) {
        QFile::remove(headerPath);
        return nullptr;
    }
    return std::make_shared<PendingVersion>(headerPath, quint32(header.size()), bodyPath, quint32(body.size()),
                                            origin);
}

bool PendingChanges::replace(int index, const QByteArray &header, const QByteArray &body, const QString &text,
                             QString *error, const QString &origin)
{
    PendingVersionPtr version = stage(index, header, body, error, origin);
    if (!version)
        return false;
    commit({{index, version}}, text);
    return true;
}

// Records the present state of each resource for undo. If 5 holds A and 7 has nothing, committing
// B for 5 and C for 7 stores A and null, so undo puts A back and erases 7. A null version passed
// in acts as a revert of that index, so check what stage returned.
void PendingChanges::commit(const std::map<int, PendingVersionPtr> &versions, const QString &text)
{
    std::map<int, PendingVersionPtr> before;
    for (const auto &entry : versions) {
        const auto current = m_Current.find(entry.first);
        before[entry.first] = current == m_Current.end() ? nullptr : current->second;
    }
    // An empty map pushes nothing, so the user never gets an undo step without effect.
    if (!versions.empty())
        m_Stack->push(new SetPendingCommand(*this, std::move(before), versions, text));
}

// Cuts the file in three: the prefix is dropped, the bytes from there to kRawTextureHeaderEnd
// become the header, and the rest the body. A file that ends exactly there is accepted and gives
// an empty body.
PendingVersionPtr PendingChanges::stageRawTexture(int index, const QByteArray &file, QString *error,
                                                  const QString &origin)
{
    if (file.size() < kRawTextureHeaderEnd) {
        fail(error, QStringLiteral("The new %1 is too short for a texture").arg(resourceBaseName(index)));
        return nullptr;
    }
    return stage(index, file.mid(kRawTexturePrefixSize, kRawTextureHeaderEnd - kRawTexturePrefixSize),
                 file.mid(kRawTextureHeaderEnd), error, origin);
}

bool PendingChanges::replaceWithRawTexture(int index, const QByteArray &file, const QString &text, QString *error,
                                           const QString &origin)
{
    PendingVersionPtr version = stageRawTexture(index, file, error, origin);
    if (!version)
        return false;
    commit({{index, version}}, text);
    return true;
}

// The files are kept after a revert, because the command still holds the version so that undo can
// bring it back.
void PendingChanges::revert(int index, const QString &text)
{
    const auto current = m_Current.find(index);
    if (current == m_Current.end())
        return;
    m_Stack->push(new SetPendingCommand(*this, {{index, current->second}}, {{index, nullptr}}, text));
}

void PendingChanges::revertAll(const QString &text)
{
    if (m_Current.empty())
        return;
    std::map<int, PendingVersionPtr> after;
    for (const auto &entry : m_Current)
        after[entry.first] = nullptr;
    // m_Current is passed as a copy: the push runs redo at once, which erases the entries from the
    // map itself.
    m_Stack->push(new SetPendingCommand(*this, m_Current, std::move(after), text));
}

bool PendingChanges::unpackedParts(int index, ByteVector &header, ByteVector &body, QString *error) const
{
    const auto current = m_Current.find(index);
    if (current == m_Current.end())
        return fail(error, QStringLiteral("%1 has no pending change").arg(resourceBaseName(index)));
    return unpackPendingVersion(*current->second, header, body, error);
}

bool PendingChanges::unpackedHeader(int index, ByteVector &header, QString *error) const
{
    const PendingVersionPtr v = version(index);
    if (!v)
        return fail(error, QStringLiteral("%1 has no pending change").arg(resourceBaseName(index)));
    return readScratch(v->headerPath, v->headerSize, header, error);
}

// The result carries paths and sizes, not the versions, so it does not keep the files alive. The
// changes must stay held until the rebuild has finished reading.
ResourceReplacements PendingChanges::replacements() const
{
    ResourceReplacements parts;
    for (const auto &[index, version] : m_Current)
        parts[index] = {ReplacementPart::packedFile(version->headerPath, version->headerSize),
                        ReplacementPart::packedFile(version->bodyPath, version->bodySize)};
    return parts;
}

// Clearing the stack deletes the commands without undoing them, so no signal comes from there. The
// indices are collected beforehand and signalled once everything is gone, so listeners find no
// pending change left.
void PendingChanges::clear()
{
    std::vector<int> indices = changedIndices();
    m_Stack->clear();
    m_Current.clear();
    for (int index : indices)
        emit resourceChanged(index);
}

} // namespace vrz
