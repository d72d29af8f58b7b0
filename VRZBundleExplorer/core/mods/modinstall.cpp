#include "mods/modinstall.h"

#include "commands/bundlediff.h"
#include "commands/bundlesave.h"
#include "commands/rebuild.h"
#include "container/bundlelock.h"
#include "container/atomicfile.h"
#include "container/bundlefile.h"
#include "container/failure.h"
#include "container/fileidentity.h"
#include "container/inputfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vrz {

namespace {

// ---- files -----------------------------------------------------------------------------------

bool identityOf(const QString &path, FileIdentity *out)
{
    *out = fileIdentityOfPath(path);
    return out->valid;
}

QString realPath(const QString &path)
{
    char *resolved = ::realpath(nativePath(path).constData(), nullptr);
    if (!resolved)
        return QString();
    const QString result = pathFromNative(QByteArray(resolved));
    ::free(resolved);
    return result;
}

// Keeps the bytes of file as kept: a second name for the same file costs nothing and cannot be half
// written; only where no link can be made (another file system, one without links) a copy.
bool keepFile(const QString &file, const QString &kept, bool *copied, QString *error)
{
    if (!makeFolders(QFileInfo(kept).absolutePath(), error))
        return false;
    ::unlink(nativePath(kept).constData());
    *copied = false;
    // A bundle that is a link is kept as the file it leads to: that file is what the atomic replace
    // leaves as it is (a second name for the link itself would follow the new bytes).
    const QString real = realPath(file);
    if (::link(nativePath(real.isEmpty() ? file : real).constData(), nativePath(kept).constData()) == 0)
        return true;
    *copied = true;
    return copyFileAtomically(file, kept, error);
}

// Gives path the bytes of from by a second name beside path renamed over it, or a copy.
bool restoreFile(const QString &from, const QString &path, QString *error)
{
    const QFileInfo target(path);
    const QByteArray temp = nativePath(target.absolutePath() + QStringLiteral("/.") + target.fileName()
                                       + QStringLiteral(".vrzpart-restore"));
    ::unlink(temp.constData());
    if (::link(nativePath(from).constData(), temp.constData()) == 0)
        return placeFileAtomically(temp, path, error);
    return copyFileAtomically(from, path, error);
}

// ---- records ---------------------------------------------------------------------------------

struct ChangeRecord
{
    QString bundle;
    int index = 0;
    ChangeStatus status = ChangeStatus::Ok;
    int target = -1;
    bool applied = false;
};

struct ModRecord
{
    QString name;
    QString version;
    QString author;
    QString description;
    QString package; // relative to the records folder
    QByteArray sha256;
    std::vector<ChangeRecord> changes;
};

struct BundleRecord
{
    QString original; // relative to the records folder
    bool copied = false;
    FileIdentity written;
};

struct Records
{
    std::vector<ModRecord> mods;
    std::map<QString, BundleRecord> bundles; // by path in the game
};

ChangeStatus statusNamed(const QString &name)
{
    for (const ChangeStatus s : {ChangeStatus::Ok, ChangeStatus::Moved, ChangeStatus::BaseChanged, ChangeStatus::Missing,
                                 ChangeStatus::AlreadyApplied, ChangeStatus::Conflict}) {
        if (changeStatusName(s) == name)
            return s;
    }
    return ChangeStatus::Missing;
}

QString recordsFile(const QString &records)
{
    return records + QStringLiteral("/installed.json");
}

QJsonObject identityJson(const FileIdentity &id)
{
    return QJsonObject{{QStringLiteral("device"), double(id.device)},
                       {QStringLiteral("inode"), double(id.inode)},
                       {QStringLiteral("size"), double(id.size)},
                       {QStringLiteral("mtime"), QString::number(id.modifiedNs)}};
}

FileIdentity identityFromJson(const QJsonObject &o)
{
    FileIdentity id;
    id.device = quint64(o.value(QStringLiteral("device")).toDouble());
    id.inode = quint64(o.value(QStringLiteral("inode")).toDouble());
    id.size = qint64(o.value(QStringLiteral("size")).toDouble(-1));
    id.modifiedNs = o.value(QStringLiteral("mtime")).toString().toLongLong();
    id.valid = true;
    return id;
}

bool recordsFromJson(const QJsonObject &root, Records *out, QString *why)
{
    *out = Records();
    for (const QJsonValue &m : root.value(QStringLiteral("mods")).toArray()) {
        const QJsonObject o = m.toObject();
        ModRecord r;
        r.name = o.value(QStringLiteral("name")).toString();
        r.version = o.value(QStringLiteral("version")).toString();
        r.author = o.value(QStringLiteral("author")).toString();
        r.description = o.value(QStringLiteral("description")).toString();
        r.package = o.value(QStringLiteral("package")).toString();
        r.sha256 = QByteArray::fromHex(o.value(QStringLiteral("sha256")).toString().toLatin1());
        for (const QJsonValue &c : o.value(QStringLiteral("changes")).toArray()) {
            const QJsonObject co = c.toObject();
            ChangeRecord cr;
            cr.bundle = co.value(QStringLiteral("bundle")).toString();
            cr.index = co.value(QStringLiteral("index")).toInt();
            cr.status = statusNamed(co.value(QStringLiteral("status")).toString());
            cr.target = co.value(QStringLiteral("target")).isNull() ? -1 : co.value(QStringLiteral("target")).toInt(-1);
            cr.applied = co.value(QStringLiteral("applied")).toBool();
            r.changes.push_back(cr);
        }
        if (r.name.isEmpty() || !isSafeModPath(r.package))
            return fail(why, QStringLiteral("a mod without a name or package"));
        out->mods.push_back(r);
    }
    for (const QJsonValue &b : root.value(QStringLiteral("bundles")).toArray()) {
        const QJsonObject o = b.toObject();
        BundleRecord r;
        const QString path = o.value(QStringLiteral("path")).toString();
        r.original = o.value(QStringLiteral("original")).toString();
        r.copied = o.value(QStringLiteral("copied")).toBool();
        r.written = identityFromJson(o);
        if (!isSafeModPath(path) || !isSafeModPath(r.original))
            return fail(why, QStringLiteral("a bundle path leads outside"));
        out->bundles[path] = r;
    }
    return true;
}

QJsonObject recordsJson(const Records &r)
{
    QJsonArray mods;
    for (const ModRecord &m : r.mods) {
        QJsonArray changes;
        for (const ChangeRecord &c : m.changes)
            changes.append(QJsonObject{{QStringLiteral("bundle"), c.bundle},
                                       {QStringLiteral("index"), c.index},
                                       {QStringLiteral("status"), changeStatusName(c.status)},
                                       {QStringLiteral("target"), c.target < 0 ? QJsonValue(QJsonValue::Null)
                                                                               : QJsonValue(c.target)},
                                       {QStringLiteral("applied"), c.applied}});
        mods.append(QJsonObject{{QStringLiteral("name"), m.name},
                                {QStringLiteral("version"), m.version},
                                {QStringLiteral("author"), m.author},
                                {QStringLiteral("description"), m.description},
                                {QStringLiteral("package"), m.package},
                                {QStringLiteral("sha256"), QString::fromLatin1(m.sha256.toHex())},
                                {QStringLiteral("changes"), changes}});
    }
    QJsonArray bundles;
    for (const auto &[path, b] : r.bundles) {
        QJsonObject o = identityJson(b.written);
        o.insert(QStringLiteral("path"), path);
        o.insert(QStringLiteral("original"), b.original);
        o.insert(QStringLiteral("copied"), b.copied);
        bundles.append(o);
    }
    return QJsonObject{{QStringLiteral("format"), 1}, {QStringLiteral("mods"), mods}, {QStringLiteral("bundles"), bundles}};
}

// A JSON file of the records folder, format 1; absent: an empty object.
bool readRecordsFile(const QString &path, QJsonObject *out, QString *error)
{
    *out = QJsonObject();
    if (!QFileInfo::exists(path))
        return true;
    QFile file;
    QString why;
    if (!openRegularFile(file, path, &why))
        return fail(error, QStringLiteral("cannot read %1: %2").arg(path, why));
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(kModJsonLimit), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()
        || doc.object().value(QStringLiteral("format")).toInt() != 1)
        return fail(error, QStringLiteral("%1 is damaged: %2").arg(path, parse.errorString()));
    *out = doc.object();
    return true;
}

bool writeJsonFile(const QString &path, const QJsonObject &o, QString *error)
{
    const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Indented);
    return writeFileAtomically(path, {{bytes.constData(), bytes.size()}}, error);
}

bool loadRecords(const QString &records, Records *out, QString *error)
{
    QJsonObject root;
    QString why;
    if (!readRecordsFile(recordsFile(records), &root, error))
        return false;
    return recordsFromJson(root, out, &why)
           || fail(error, QStringLiteral("%1 is damaged: %2").arg(recordsFile(records), why));
}

bool saveRecords(const QString &records, const Records &r, QString *error)
{
    return writeJsonFile(recordsFile(records), recordsJson(r), error);
}

// What a command is about to do to the game, written before its first rename and removed once its
// records are written: each bundle as it is and as it will be, and the records it ends with. A run
// killed in between leaves it behind, and the next one finishes the run from it (a bundle whose
// name still leads to the file it was is rebuilt from its kept original), so that the records
// always describe the bundles and the kept originals stay the game's own files.
QString intentFile(const QString &records)
{
    return records + QStringLiteral("/pending.json");
}

ModStepHook &stepHook()
{
    static ModStepHook hook;
    return hook;
}

void step(const QString &name)
{
    if (stepHook())
        stepHook()(name);
}

const ModRecord *findMod(const Records &r, const QString &name)
{
    for (const ModRecord &m : r.mods) {
        if (m.name == name)
            return &m;
    }
    return nullptr;
}

// ---- the game --------------------------------------------------------------------------------

QString recordsOf(const ModGame &game)
{
    return game.folder + QLatin1Char('/') + kModRecordsFolder;
}

// The full path of a bundle of the game; refused when it would lead outside the game folder, by
// its name or through a link.
bool bundleInGame(const ModGame &game, const QString &relative, QString *full, QString *error)
{
    QString why;
    if (!isSafeModPath(relative, &why))
        return fail(error, QStringLiteral("the bundle path \"%1\" %2").arg(relative, why));
    *full = game.folder + QLatin1Char('/') + relative;
    const QString real = realPath(*full);
    if (!real.isEmpty()) {
        const QString root = realPath(game.folder);
        if (!real.startsWith(root + QLatin1Char('/')))
            return fail(error, QStringLiteral("%1 leads outside the game folder").arg(relative));
    }
    return true;
}

// Where a change of a mod goes in this game: its own path in a game folder; given one bundle, that
// bundle when the mod changes only one, otherwise the changes of the bundle of the same name.
QString gameBundleOf(const ModGame &game, const ModInfo &info, const ModChange &change)
{
    if (game.singleBundle.isEmpty())
        return change.bundle;
    std::set<QString> bundles;
    for (const ModChange &c : info.changes)
        bundles.insert(c.bundle);
    if (bundles.size() == 1)
        return game.singleBundle;
    return QFileInfo(change.bundle).fileName() == QFileInfo(game.singleBundle).fileName() ? game.singleBundle
                                                                                         : QString();
}

// A bundle that a command reads: open, its contents known by index as they are asked for.
struct OpenBundle
{
    QString full;
    bool exists = false;
    std::unique_ptr<BundleFile> file;
    std::unique_ptr<BundleContents> contents;
    // Which mod changed each resource, in the order they were applied: the owner of a resource.
    std::map<int, QString> owners;
};

bool openForPlacing(const QString &path, OpenBundle *b, QString *error)
{
    b->file = std::make_unique<BundleFile>();
    QString why;
    if (!b->file->open(path, &why))
        return fail(error, QStringLiteral("cannot open %1 as a bundle: %2").arg(path, why));
    b->contents = std::make_unique<BundleContents>(*b->file);
    b->exists = true;
    return true;
}

// The parts a set of planned changes brings, read out of their packages: kept in memory up to a
// budget (a mod of a few textures is applied without a file or a sync for its parts), beyond it in
// files of a work folder, one per part named by its content.
class PartStore
{
public:
    static constexpr qint64 kMemoryBudget = qint64(256) << 20;

    bool make(const QString &near, QString *)
    {
        m_Near = near;
        return true;
    }
    bool take(const QString &package, const std::set<QByteArray> &wanted, QString *error)
    {
        std::set<QByteArray> missing;
        for (const QByteArray &h : wanted) {
            if (!m_Memory.count(h) && !m_Files.count(h))
                missing.insert(h);
        }
        if (missing.empty())
            return true;
        return readModParts(
            package, missing,
            [this](const QByteArray &hash, const QByteArray &bytes, QString *why) {
                if (m_Held + bytes.size() <= kMemoryBudget) {
                    m_Memory[hash] = bytes;
                    m_Held += bytes.size();
                    return true;
                }
                if (!m_Dir) {
                    m_Dir = std::make_unique<QTemporaryDir>(m_Near + QStringLiteral("/work-XXXXXX"));
                    if (!m_Dir->isValid())
                        return fail(why, QStringLiteral("cannot create a work folder in %1: %2")
                                             .arg(m_Near, m_Dir->errorString()));
                }
                const QString file = m_Dir->filePath(QString::fromLatin1(hash.toHex()));
                if (!writeFileAtomically(file, {{bytes.constData(), bytes.size()}}, why))
                    return false;
                m_Files[hash] = file;
                return true;
            },
            error);
    }
    ReplacementPart part(const PartRecord &p) const
    {
        if (p.absent)
            return ReplacementPart::none();
        const auto inMemory = m_Memory.find(p.sha256);
        if (inMemory != m_Memory.end())
            return ReplacementPart::unpacked(inMemory->second);
        const auto it = m_Files.find(p.sha256);
        return it == m_Files.end() ? ReplacementPart::none() : ReplacementPart::unpackedFile(it->second);
    }

private:
    QString m_Near;
    std::unique_ptr<QTemporaryDir> m_Dir;
    std::map<QByteArray, QByteArray> m_Memory;
    qint64 m_Held = 0;
    std::map<QByteArray, QString> m_Files;
};

// A bundle rebuilt and checked in a hidden work folder beside it, waiting to take its name.
struct Candidate
{
    QString relative;
    QString full;
    std::unique_ptr<QTemporaryDir> work;
    QString file;     // the rebuilt bundle; empty: the kept original goes back
    QString restore;  // the kept original, when that is what goes back
    QString backup;   // a second name of the bundle as it was, to undo with
    QString real;     // the file the bundle's name leads to, links followed: what is replaced
    FileIdentity identity;
    FileIdentity expected; // the bundle as it was read: it must still be that file when renamed over
};

bool buildCandidate(const QString &source, const QString &full, const ResourceReplacements &replacements,
                    Candidate *c, QString *error)
{
    const QFileInfo info(full);
    // Named as replace's work folders are, so that the next run on that bundle removes what a killed
    // one left.
    c->work = std::make_unique<QTemporaryDir>(info.absolutePath() + QStringLiteral("/.") + info.fileName()
                                              + QStringLiteral(".vrzreplace-XXXXXX"));
    if (!c->work->isValid())
        return fail(error, QStringLiteral("cannot create a work folder beside %1: %2").arg(full, c->work->errorString()));
    c->file = c->work->filePath(info.fileName());
    if (!rebuildBundleWithParts(source, c->file, replacements, error)
        || !checkRebuiltParts(source, c->file, replacements, error))
        return false;
    return identityOf(c->file, &c->identity)
           || fail(error, QStringLiteral("cannot look at the rebuilt %1").arg(info.fileName()));
}

// The last steps, in the order that a crash anywhere leaves something the next command can mend:
// the originals kept, the intent written, each bundle renamed, the records written, what they no
// longer name removed, the intent removed. A failed rename puts back what was already renamed and
// the old records, unless undo is false (a run finishing an interrupted one: its intent stays for the
// next to finish).
bool commitBundles(const QString &records, const Records &before, Records &after, std::vector<Candidate> &candidates,
                   const QStringList &obsolete, QString *error, bool undo = true)
{
    QJsonArray intended;
    for (Candidate &c : candidates) {
        QString original;
        FileIdentity becomes;
        if (!c.file.isEmpty()) {
            BundleRecord &b = after.bundles[c.relative];
            b.written = c.identity;
            if (b.original.isEmpty()) {
                b.original = QStringLiteral("originals/") + c.relative;
                if (!keepFile(c.full, records + QLatin1Char('/') + b.original, &b.copied, error))
                    return false;
            }
            original = b.original;
            becomes = c.identity;
        } else {
            original = QDir(records).relativeFilePath(c.restore);
            becomes = fileIdentityOfPath(c.restore);
        }
        if (c.work) {
            c.backup = c.work->filePath(QStringLiteral("previous"));
            c.real = realPath(c.full);
            if (c.real.isEmpty() || ::link(nativePath(c.real).constData(), nativePath(c.backup).constData()) != 0)
                c.backup.clear();
        }
        intended.append(QJsonObject{{QStringLiteral("path"), c.relative},
                                    {QStringLiteral("original"), original},
                                    {QStringLiteral("before"), identityJson(c.expected)},
                                    {QStringLiteral("after"), identityJson(becomes)}});
    }
    if (!writeJsonFile(intentFile(records),
                       QJsonObject{{QStringLiteral("format"), 1},
                                   {QStringLiteral("bundles"), intended},
                                   {QStringLiteral("records"), recordsJson(after)},
                                   {QStringLiteral("obsolete"), QJsonArray::fromStringList(obsolete)}},
                       error))
        return false;
    for (size_t i = 0; i < candidates.size(); ++i) {
        Candidate &c = candidates[i];
        step(QStringLiteral("rename ") + c.relative);
        QString why;
        const QString change = fileIdentityChange(c.expected, fileIdentityOfPath(c.full));
        if (!change.isEmpty())
            why = replacedWhileOpenReason(c.full, change);
        const bool placed = !why.isEmpty() ? false
                            : c.file.isEmpty() ? restoreFile(c.restore, c.full, &why)
                                             : placeFileAtomically(nativePath(c.file), c.full, &why);
        if (placed)
            continue;
        if (!undo)
            return fail(error, why);
        for (size_t j = 0; j < i; ++j) {
            if (!candidates[j].backup.isEmpty())
                ::rename(nativePath(candidates[j].backup).constData(), nativePath(candidates[j].real).constData());
        }
        QString ignored;
        saveRecords(records, before, &ignored);
        ::unlink(nativePath(intentFile(records)).constData());
        return fail(error, why);
    }
    step(QStringLiteral("records"));
    if (!saveRecords(records, after, error))
        return false;
    for (const QString &file : obsolete)
        ::unlink(nativePath(records + QLatin1Char('/') + file).constData());
    ::unlink(nativePath(intentFile(records)).constData());
    return true;
}

// The changes that apply, in the order they were planned: a later one on the same resource wins.
ResourceReplacements replacementsOf(const std::vector<std::pair<const ModChange *, int>> &changes, const PartStore &parts)
{
    ResourceReplacements out;
    for (const auto &[change, target] : changes)
        out[target] = {parts.part(change->replacement.header), parts.part(change->replacement.body)};
    return out;
}

std::set<QByteArray> partsOf(const ModChange &c)
{
    std::set<QByteArray> parts{c.replacement.header.sha256};
    if (!c.replacement.body.absent)
        parts.insert(c.replacement.body.sha256);
    return parts;
}

bool blocks(const PlannedChange &p)
{
    return !p.applies && p.status != ChangeStatus::AlreadyApplied;
}

QString changedSince(const QString &bundle)
{
    return QStringLiteral("%1 changed since its mods were applied (a game update?): run mod reapply first").arg(bundle);
}

// Why the game's bundle no longer is the file the records say was written, or empty.
bool bundleChanged(const ModGame &game, const QString &relative, const BundleRecord &record)
{
    FileIdentity now;
    return !identityOf(game.folder + QLatin1Char('/') + relative, &now) || now != record.written;
}

// Each bundle a command writes is locked before it is first read and until it has its new bytes,
// and is known by the file it was then.
class BundleGuards
{
public:
    bool take(const QString &full, const LockWaiting &waiting, QString *error)
    {
        if (m_Locks.count(full))
            return true;
        auto lock = std::make_unique<BundleLock>();
        if (!lock->lock(full, BundleLock::Mode::Exclusive, waiting, error))
            return false;
        // Alone on the bundle now: the work folders beside it are what killed runs left.
        removeLeftoverWorkFolders(QFileInfo(full).absolutePath(), QFileInfo(full).fileName(), false);
        m_Seen[full] = fileIdentityOfPath(full);
        m_Locks[full] = std::move(lock);
        return true;
    }
    FileIdentity seen(const QString &full) const
    {
        const auto it = m_Seen.find(full);
        return it == m_Seen.end() ? fileIdentityOfPath(full) : it->second;
    }

private:
    std::map<QString, std::unique_ptr<BundleLock>> m_Locks;
    std::map<QString, FileIdentity> m_Seen;
};

// The packages of the installed mods, read from their kept copies.
bool loadInstalled(const QString &records, const Records &r, std::vector<ModPackage> *out, QString *error)
{
    for (const ModRecord &m : r.mods) {
        ModPackage p;
        if (!readModPackage(records + QLatin1Char('/') + m.package, &p, error))
            return false;
        out->push_back(p);
    }
    return true;
}

// The changes the mods of r (but except) applied to bundle, in order, at the targets recorded; their
// parts taken into parts.
bool recordedChanges(const Records &r, const std::vector<ModPackage> &packages, const QString &bundle,
                     const QString &except, PartStore &parts, std::vector<std::pair<const ModChange *, int>> *changes,
                     QString *error)
{
    for (size_t i = 0; i < r.mods.size() && i < packages.size(); ++i) {
        if (r.mods[i].name == except)
            continue;
        std::set<QByteArray> wanted;
        for (size_t k = 0; k < r.mods[i].changes.size() && k < packages[i].info.changes.size(); ++k) {
            const ChangeRecord &c = r.mods[i].changes[k];
            if (c.applied && c.bundle == bundle) {
                changes->emplace_back(&packages[i].info.changes[k], c.target);
                const std::set<QByteArray> p = partsOf(packages[i].info.changes[k]);
                wanted.insert(p.begin(), p.end());
            }
        }
        if (!parts.take(packages[i].path, wanted, error))
            return false;
    }
    return true;
}

// Finishes a run that was killed between writing its intent and removing it: each bundle it was
// to write is taken as it is when it already is the file the run made (or something else since:
// the records will say it changed), and made anew from its kept original and the mods the records
// name when its name still leads to the file it was; then the records the run ended with are
// written. The caller holds the records lock. finished names the bundles of that run.
bool finishInterrupted(const ModGame &game, const QString &records, const LockWaiting &waiting,
                       QStringList *finished, QString *error)
{
    QJsonObject intent;
    if (!QFileInfo::exists(intentFile(records)))
        return true;
    if (!readRecordsFile(intentFile(records), &intent, error))
        return false;
    Records before;
    Records after;
    QString why;
    if (!loadRecords(records, &before, error))
        return false;
    if (!recordsFromJson(intent.value(QStringLiteral("records")).toObject(), &after, &why))
        return fail(error, QStringLiteral("%1 is damaged: %2").arg(intentFile(records), why));
    QStringList obsolete;
    for (const QJsonValue &v : intent.value(QStringLiteral("obsolete")).toArray()) {
        if (!isSafeModPath(v.toString()))
            return fail(error, QStringLiteral("%1 is damaged: a path leads outside").arg(intentFile(records)));
        obsolete << v.toString();
    }
    std::vector<ModPackage> packages;
    if (!loadInstalled(records, after, &packages, error))
        return false;
    BundleGuards guards;
    PartStore parts;
    parts.make(records, error);
    std::vector<Candidate> candidates;
    for (const QJsonValue &v : intent.value(QStringLiteral("bundles")).toArray()) {
        const QJsonObject o = v.toObject();
        Candidate c;
        c.relative = o.value(QStringLiteral("path")).toString();
        const QString original = o.value(QStringLiteral("original")).toString();
        if (!isSafeModPath(original))
            return fail(error, QStringLiteral("%1 is damaged: a path leads outside").arg(intentFile(records)));
        if (!bundleInGame(game, c.relative, &c.full, error) || !guards.take(c.full, waiting, error))
            return false;
        *finished << c.relative;
        c.expected = guards.seen(c.full);
        if (c.expected != identityFromJson(o.value(QStringLiteral("before")).toObject()))
            continue; // renamed already, or changed since
        std::vector<std::pair<const ModChange *, int>> changes;
        if (!recordedChanges(after, packages, c.relative, QString(), parts, &changes, error))
            return false;
        const QString kept = records + QLatin1Char('/') + original;
        if (changes.empty()) {
            c.restore = kept;
            c.work = std::make_unique<QTemporaryDir>(QFileInfo(c.full).absolutePath() + QStringLiteral("/.")
                                                     + QFileInfo(c.full).fileName()
                                                     + QStringLiteral(".vrzreplace-XXXXXX"));
        } else if (!buildCandidate(kept, c.full, replacementsOf(changes, parts), &c, error)) {
            return false;
        }
        candidates.push_back(std::move(c));
    }
    return commitBundles(records, before, after, candidates, obsolete, error, false);
}

QString interruptedText(const ModGame &game)
{
    return QStringLiteral("a mod command on %1 was interrupted before it ended: any mod command but a dry run "
                          "finishes it (vrzbundle mod list %1)")
        .arg(game.folder);
}

// A package read and kept: the installed one's copy, or the one given.
struct LoadedMod
{
    ModPackage package;
    QString source; // the file its parts are read from
};

} // namespace

QString plannedChangeText(const PlannedChange &p)
{
    switch (p.status) {
    case ChangeStatus::Ok:
        return QStringLiteral("ok");
    case ChangeStatus::Moved:
        return QStringLiteral("moved to %1").arg(resourceBaseName(p.target));
    case ChangeStatus::BaseChanged:
        return QStringLiteral("base changed: %1 holds other content now (the game re-made it since the mod was made)")
            .arg(resourceBaseName(p.target));
    case ChangeStatus::Missing:
        // A mod saved from one bundle names it by its file name: a friend's game may keep it under
        // another name or in a subfolder.
        if (p.noBundle)
            return QStringLiteral("missing: the game has no bundle %1 (to apply a mod of one bundle to a bundle named "
                                  "otherwise, give that bundle itself)")
                .arg(p.bundle);
        return QStringLiteral("missing: neither the resource nor its neighbours are in the bundle");
    case ChangeStatus::AlreadyApplied:
        return p.target == p.index ? QStringLiteral("already applied")
                                   : QStringLiteral("already applied at %1").arg(resourceBaseName(p.target));
    case ChangeStatus::Conflict:
        return QStringLiteral("conflict: %1 changed %2%3")
            .arg(p.conflictWith, resourceBaseName(p.target), p.applies ? QStringLiteral(" (this mod wins)") : QString());
    }
    return QString();
}

QString finishedInterruptedText(const QStringList &bundles)
{
    return QStringLiteral("finished an interrupted mod command on %1").arg(bundles.join(QStringLiteral(", ")));
}

bool resolveModGame(const QString &game, ModGame *out, QString *error)
{
    const QFileInfo info(game);
    if (!info.exists())
        return fail(error, QStringLiteral("%1: no such game folder or bundle").arg(game));
    if (info.isDir()) {
        out->folder = info.absoluteFilePath();
        out->singleBundle.clear();
        return true;
    }
    QString why;
    if (!isRegularFile(game, &why))
        return fail(error, QStringLiteral("%1: %2").arg(game, why));
    // A bundle of a game that has mods installed belongs to that game's records, however it is
    // named: the nearest folder above it that keeps records is its game folder.
    QDir dir(info.absolutePath());
    out->folder = info.absolutePath();
    out->singleBundle = info.fileName();
    for (;;) {
        const QFileInfo records(dir.absoluteFilePath(kModRecordsFolder));
        if (records.isDir() && !records.isSymLink()) {
            out->folder = dir.absolutePath();
            out->singleBundle = dir.relativeFilePath(info.absoluteFilePath());
            break;
        }
        if (!dir.cdUp())
            break;
    }
    return true;
}

namespace {

// What apply and reapply share: the plan of every change, then, unless it is refused or a dry
// run, the bundles written and the records kept.
class Installer
{
public:
    Installer(const ModGame &game, const ModApplyOptions &options, ModApplyReport *report)
        : m_Game(game)
        , m_Options(options)
        , m_Report(report)
        , m_Records(recordsOf(game))
    {
    }

    // existing: only a game that keeps records already (remove, reapply): nothing is made for one
    // that has no mods.
    bool begin(QString *error, bool existing = false)
    {
        QFileInfo records(m_Records);
        if (existing && !records.isDir())
            return fail(error, QStringLiteral("no mods are installed in %1").arg(m_Game.folder));
        if (records.isSymLink())
            return fail(error, QStringLiteral("%1 is a link: the records of mods must be a folder of the game").arg(m_Records));
        // One mod command at a time works on a game's records, from before it reads them until it
        // has written them, so that two runs cannot each add to the same old records. The lock is a
        // bundle lock's file beside the records folder, which goes when it is released: a run that
        // writes nothing leaves nothing behind, not even the folder.
        if (!m_Options.dryRun && !m_Lock.lock(m_Records, BundleLock::Mode::Exclusive, m_Options.waiting, error))
            return false;
        if (m_Options.dryRun && QFileInfo::exists(intentFile(m_Records)))
            return fail(error, interruptedText(m_Game));
        QStringList finished;
        if (!m_Options.dryRun && !finishInterrupted(m_Game, m_Records, m_Options.waiting, &finished, error))
            return false;
        if (!finished.isEmpty())
            m_Report->notes << finishedInterruptedText(finished);
        return loadRecords(m_Records, &m_Before, error);
    }

    // Called once the plan writes: the records folder is made only then.
    bool startWriting(QString *error) { return makeFolders(m_Records, error); }

    const Records &before() const { return m_Before; }
    QString recordsFolder() const { return m_Records; }

    // The bundle as placement sees it: the kept original when mods were applied to it (the changes
    // of a mod are made against the game's own file), else the bundle itself.
    OpenBundle *bundle(const QString &relative, bool baseIsCurrent, QString *error)
    {
        const auto known = m_Bundles.find(relative);
        if (known != m_Bundles.end())
            return known->second.get();
        auto b = std::make_unique<OpenBundle>();
        if (!bundleInGame(m_Game, relative, &b->full, error))
            return nullptr;
        if (!m_Options.dryRun && QFileInfo::exists(b->full) && !m_Guards.take(b->full, m_Options.waiting, error))
            return nullptr;
        if (QFileInfo::exists(b->full)) {
            const auto record = m_Before.bundles.find(relative);
            const bool fromOriginal = record != m_Before.bundles.end() && !baseIsCurrent;
            if (fromOriginal && bundleChanged(m_Game, relative, record->second)) {
                fail(error, changedSince(relative));
                return nullptr;
            }
            const QString base = fromOriginal ? m_Records + QLatin1Char('/') + record->second.original : b->full;
            if (!openForPlacing(base, b.get(), error))
                return nullptr;
            if (fromOriginal) {
                for (const ModRecord &m : m_Before.mods) {
                    for (const ChangeRecord &c : m.changes) {
                        if (c.applied && c.bundle == relative)
                            b->owners[c.target] = m.name;
                    }
                }
            }
        }
        OpenBundle *raw = b.get();
        m_Bundles[relative] = std::move(b);
        return raw;
    }

    // Places one change; allowConflict: a conflict that was accepted before.
    bool plan(const QString &modName, const ModInfo &info, int changeIndex, const QString &relative, bool baseIsCurrent,
              bool allowConflict, QString *error)
    {
        const ModChange &change = info.changes[size_t(changeIndex)];
        PlannedChange p;
        p.mod = modName;
        p.change = changeIndex;
        p.bundle = relative.isEmpty() ? change.bundle : relative;
        p.index = change.index;
        p.noBundle = relative.isEmpty();
        if (!relative.isEmpty()) {
            OpenBundle *b = bundle(relative, baseIsCurrent, error);
            if (!b)
                return false;
            p.noBundle = !b->exists;
            if (b->exists) {
                ChangePlace place;
                if (!placeChange(*b->contents, change, &place, error))
                    return false;
                p.status = place.status;
                p.target = place.target;
                if (p.status == ChangeStatus::Ok || p.status == ChangeStatus::Moved) {
                    const auto owner = b->owners.find(p.target);
                    if (owner != b->owners.end() && owner->second != modName) {
                        p.status = ChangeStatus::Conflict;
                        p.conflictWith = owner->second;
                    }
                }
                p.applies = p.status == ChangeStatus::Ok || p.status == ChangeStatus::Moved
                            || (p.status == ChangeStatus::Conflict && (m_Options.override || allowConflict));
                if (p.applies)
                    b->owners[p.target] = modName;
            }
        }
        m_Report->changes.push_back(p);
        m_Changes.push_back(&change);
        return true;
    }

    // Whether the plan may be written; fills in the report's counts.
    bool decide()
    {
        bool blocked = false;
        std::set<QString> bundles;
        for (const PlannedChange &p : m_Report->changes) {
            blocked = blocked || blocks(p);
            if (p.applies)
                bundles.insert(p.bundle);
        }
        if (blocked && !m_Options.partial) {
            m_Report->refused = true;
            for (PlannedChange &p : m_Report->changes)
                p.applies = false;
            m_Report->applied = 0;
            m_Report->bundles.clear();
            return false;
        }
        m_Report->applied = 0;
        for (const PlannedChange &p : m_Report->changes)
            m_Report->applied += p.applies;
        m_Report->bundles = QStringList(bundles.begin(), bundles.end());
        return m_Report->applied > 0;
    }

    // The plan's changes for one bundle, each with its target, from the packages given per mod.
    std::vector<std::pair<const ModChange *, int>> applying(const QString &relative) const
    {
        std::vector<std::pair<const ModChange *, int>> out;
        for (size_t i = 0; i < m_Report->changes.size(); ++i) {
            const PlannedChange &p = m_Report->changes[i];
            if (p.applies && p.bundle == relative)
                out.emplace_back(m_Changes[i], p.target);
        }
        return out;
    }

    // The parts every applying change of a mod needs, read from its package.
    bool gatherParts(const QString &modName, const QString &package, QString *error)
    {
        std::set<QByteArray> wanted;
        for (size_t i = 0; i < m_Report->changes.size(); ++i) {
            if (m_Report->changes[i].applies && m_Report->changes[i].mod == modName) {
                const std::set<QByteArray> parts = partsOf(*m_Changes[i]);
                wanted.insert(parts.begin(), parts.end());
            }
        }
        if (!m_PartsMade) {
            if (!m_Parts.make(m_Records, error))
                return false;
            m_PartsMade = true;
        }
        return m_Parts.take(package, wanted, error);
    }

    // Rebuilds each bundle the plan writes from source (the bundle itself, or its new original) and
    // checks it.
    bool build(const std::function<QString(const QString &relative)> &sourceOf, std::vector<Candidate> *out,
               QString *error)
    {
        for (const QString &relative : m_Report->bundles) {
            Candidate c;
            c.relative = relative;
            c.full = m_Bundles.at(relative)->full;
            c.expected = m_Guards.seen(c.full);
            if (!buildCandidate(sourceOf(relative), c.full, replacementsOf(applying(relative), m_Parts), &c, error))
                return false;
            out->push_back(std::move(c));
        }
        // Nothing may hold the bundles open when they are renamed over.
        m_Bundles.clear();
        return true;
    }

    std::vector<ChangeRecord> recordsFor(const QString &modName) const
    {
        std::vector<ChangeRecord> out;
        for (const PlannedChange &p : m_Report->changes) {
            if (p.mod == modName)
                out.push_back({p.bundle, p.index, p.status, p.target, p.applies});
        }
        return out;
    }

    const ModGame &game() const { return m_Game; }

private:
    ModGame m_Game;
    ModApplyOptions m_Options;
    ModApplyReport *m_Report;
    QString m_Records;
    BundleLock m_Lock;
    Records m_Before;
    std::map<QString, std::unique_ptr<OpenBundle>> m_Bundles;
    std::vector<const ModChange *> m_Changes; // beside m_Report->changes
    PartStore m_Parts;
    bool m_PartsMade = false;
    BundleGuards m_Guards;
};

QString packageName(const QByteArray &sha)
{
    return QStringLiteral("packages/") + QString::fromLatin1(sha.toHex().left(16)) + QStringLiteral(".vrzmod");
}

} // namespace

bool applyMods(const QStringList &packages, const QString &gameArgument, const ModApplyOptions &options,
               ModApplyReport *report, QString *error)
{
    *report = ModApplyReport();
    ModGame game;
    if (!resolveModGame(gameArgument, &game, error))
        return false;
    std::vector<ModPackage> mods(size_t(packages.size()));
    std::set<QString> names;
    for (int i = 0; i < packages.size(); ++i) {
        if (!readModPackage(packages[i], &mods[size_t(i)], error))
            return false;
        if (!names.insert(mods[size_t(i)].info.name).second)
            return fail(error, QStringLiteral("two packages are named \"%1\"").arg(mods[size_t(i)].info.name));
    }
    Installer installer(game, options, report);
    if (!installer.begin(error))
        return false;
    for (const ModPackage &m : mods) {
        if (findMod(installer.before(), m.info.name))
            return fail(error, QStringLiteral("a mod named \"%1\" is installed already: mod remove it first").arg(m.info.name));
    }
    for (const ModPackage &m : mods) {
        for (int c = 0; c < int(m.info.changes.size()); ++c) {
            if (!installer.plan(m.info.name, m.info, c, gameBundleOf(game, m.info, m.info.changes[size_t(c)]), false,
                                false, error))
                return false;
        }
    }
    const bool writes = installer.decide();
    if (!writes || options.dryRun)
        return true;
    if (!installer.startWriting(error))
        return false;

    for (const ModPackage &m : mods) {
        if (!installer.gatherParts(m.info.name, m.path, error))
            return false;
    }
    std::vector<Candidate> candidates;
    if (!installer.build([&game](const QString &relative) { return game.folder + QLatin1Char('/') + relative; },
                         &candidates, error))
        return false;

    Records after = installer.before();
    std::vector<QString> keptPackages;
    for (const ModPackage &m : mods) {
        ModRecord r;
        r.name = m.info.name;
        r.version = m.info.version;
        r.author = m.info.author;
        r.description = m.info.description;
        r.sha256 = m.sha256;
        r.package = packageName(m.sha256);
        r.changes = installer.recordsFor(m.info.name);
        const QString kept = installer.recordsFolder() + QLatin1Char('/') + r.package;
        if (!makeFolders(QFileInfo(kept).absolutePath(), error) || !copyFileAtomically(m.path, kept, error))
            return false;
        after.mods.push_back(r);
    }
    return commitBundles(installer.recordsFolder(), installer.before(), after, candidates, {}, error);
}

bool removeMod(const QString &name, const QString &gameArgument, ModRemoveReport *report, QString *error,
               const LockWaiting &waiting)
{
    *report = ModRemoveReport();
    ModGame game;
    if (!resolveModGame(gameArgument, &game, error))
        return false;
    ModApplyReport plan;
    ModApplyOptions options;
    options.override = true; // the remaining mods keep the resources they won
    options.waiting = waiting;
    Installer installer(game, options, &plan);
    if (!installer.begin(error, true))
        return false;
    report->notes = plan.notes;
    const Records &before = installer.before();
    const ModRecord *removed = findMod(before, name);
    if (!removed)
        return fail(error, QStringLiteral("no mod named \"%1\" is installed in %2").arg(name, game.folder));
    std::set<QString> touched;
    for (const ChangeRecord &c : removed->changes) {
        if (c.applied)
            touched.insert(c.bundle);
    }
    for (const QString &b : touched) {
        const auto record = before.bundles.find(b);
        if (record != before.bundles.end() && bundleChanged(game, b, record->second))
            return fail(error, changedSince(b));
    }
    std::vector<ModPackage> packages;
    if (!loadInstalled(installer.recordsFolder(), before, &packages, error))
        return false;

    // The other mods' changes to those bundles, in order, where they were applied before.
    Records after = before;
    after.mods.clear();
    for (size_t i = 0; i < before.mods.size(); ++i) {
        const ModRecord &m = before.mods[i];
        if (m.name == name)
            continue;
        after.mods.push_back(m);
        for (size_t c = 0; c < m.changes.size() && c < packages[i].info.changes.size(); ++c) {
            const ChangeRecord &r = m.changes[c];
            if (r.applied && touched.count(r.bundle))
                plan.changes.push_back({m.name, int(c), r.bundle, r.index, r.status, r.target, QString(), true});
        }
    }
    PartStore parts;
    if (!parts.make(installer.recordsFolder(), error))
        return false;
    BundleGuards guards;
    std::vector<Candidate> candidates;
    for (const QString &b : touched) {
        Candidate c;
        c.relative = b;
        if (!bundleInGame(game, b, &c.full, error) || !guards.take(c.full, waiting, error))
            return false;
        c.expected = guards.seen(c.full);
        const QString original = installer.recordsFolder() + QLatin1Char('/') + before.bundles.at(b).original;
        std::vector<std::pair<const ModChange *, int>> changes;
        if (!recordedChanges(before, packages, b, name, parts, &changes, error))
            return false;
        if (changes.empty()) {
            c.restore = original;
            c.work = std::make_unique<QTemporaryDir>(QFileInfo(c.full).absolutePath() + QStringLiteral("/.")
                                                     + QFileInfo(c.full).fileName()
                                                     + QStringLiteral(".vrzreplace-XXXXXX"));
            after.bundles.erase(b);
            report->restored << b;
        } else {
            if (!buildCandidate(original, c.full, replacementsOf(changes, parts), &c, error))
                return false;
            report->rebuilt << b;
        }
        candidates.push_back(std::move(c));
    }
    // What the records no longer name: the removed mod's package, the originals given back.
    QStringList obsolete{removed->package};
    for (const QString &b : report->restored)
        obsolete << before.bundles.at(b).original;
    return commitBundles(installer.recordsFolder(), before, after, candidates, obsolete, error);
}

bool reapplyMods(const QString &gameArgument, const ModApplyOptions &options, ModApplyReport *report, QString *error)
{
    *report = ModApplyReport();
    ModGame game;
    if (!resolveModGame(gameArgument, &game, error))
        return false;
    Installer installer(game, options, report);
    if (!installer.begin(error, true))
        return false;
    const Records &before = installer.before();
    std::set<QString> updated;
    for (const auto &[path, record] : before.bundles) {
        if (bundleChanged(game, path, record))
            updated.insert(path);
    }
    if (updated.empty()) {
        report->notes << QStringLiteral("every bundle is as the mods left it: nothing to apply again");
        return true;
    }
    std::vector<ModPackage> packages;
    if (!loadInstalled(installer.recordsFolder(), before, &packages, error))
        return false;
    for (size_t i = 0; i < before.mods.size(); ++i) {
        const ModInfo &info = packages[i].info;
        for (int c = 0; c < int(info.changes.size()); ++c) {
            const QString relative = c < int(before.mods[i].changes.size()) ? before.mods[i].changes[size_t(c)].bundle
                                                                             : gameBundleOf(game, info, info.changes[size_t(c)]);
            if (!updated.count(relative))
                continue;
            const bool accepted = c < int(before.mods[i].changes.size())
                                  && before.mods[i].changes[size_t(c)].status == ChangeStatus::Conflict
                                  && before.mods[i].changes[size_t(c)].applied;
            if (!QFileInfo::exists(game.folder + QLatin1Char('/') + relative)) {
                report->changes.push_back({info.name, c, relative, info.changes[size_t(c)].index, ChangeStatus::Missing,
                                           -1, QString(), false, true});
                continue;
            }
            if (!installer.plan(info.name, info, c, relative, true, accepted, error))
                return false;
        }
    }
    const bool writes = installer.decide();
    if (options.dryRun || report->refused)
        return true;
    std::vector<Candidate> candidates;
    for (size_t i = 0; writes && i < before.mods.size(); ++i) {
        if (!installer.gatherParts(before.mods[i].name, packages[i].path, error))
            return false;
    }
    if (writes
        && !installer.build([&game](const QString &relative) { return game.folder + QLatin1Char('/') + relative; },
                            &candidates, error))
        return false;
    Records after = before;
    for (size_t i = 0; i < after.mods.size(); ++i) {
        const std::vector<ChangeRecord> now = installer.recordsFor(after.mods[i].name);
        for (const ChangeRecord &n : now) {
            for (ChangeRecord &old : after.mods[i].changes) {
                if (old.bundle == n.bundle && old.index == n.index)
                    old = n;
            }
        }
    }
    // The updated files are the game's new originals.
    for (Candidate &c : candidates) {
        BundleRecord &b = after.bundles[c.relative];
        if (!keepFile(c.full, installer.recordsFolder() + QLatin1Char('/') + b.original, &b.copied, error))
            return false;
    }
    // So is an updated bundle that keeps none of the changes, as it is: else the records would go on
    // calling it changed since, and remove would refuse for ever.
    for (const QString &u : updated) {
        FileIdentity now;
        if (report->bundles.contains(u) || !identityOf(game.folder + QLatin1Char('/') + u, &now))
            continue;
        BundleRecord &b = after.bundles[u];
        if (!keepFile(game.folder + QLatin1Char('/') + u, installer.recordsFolder() + QLatin1Char('/') + b.original,
                      &b.copied, error))
            return false;
        b.written = now;
        report->notes << QStringLiteral("%1: nothing of the mods is written into it; it is kept as the game's new original as it is").arg(u);
    }
    return commitBundles(installer.recordsFolder(), before, after, candidates, {}, error);
}

bool listMods(const QString &gameArgument, InstalledMods *out, QString *error, const LockWaiting &waiting)
{
    *out = InstalledMods();
    ModGame game;
    if (!resolveModGame(gameArgument, &game, error))
        return false;
    // The records of a command that was killed describe neither the old nor the new game: the run
    // is finished first, as any other mod command would.
    if (QFileInfo::exists(intentFile(recordsOf(game)))) {
        BundleLock lock;
        if (!lock.lock(recordsOf(game), BundleLock::Mode::Exclusive, waiting, error)
            || !finishInterrupted(game, recordsOf(game), waiting, &out->finished, error))
            return false;
    }
    Records records;
    if (!loadRecords(recordsOf(game), &records, error))
        return false;
    std::set<QString> updated;
    for (const auto &[path, record] : records.bundles) {
        if (!QFileInfo::exists(game.folder + QLatin1Char('/') + path))
            out->gone << path;
        else if (bundleChanged(game, path, record))
            updated.insert(path);
    }
    out->updated = QStringList(updated.begin(), updated.end());
    for (const ModRecord &m : records.mods) {
        InstalledMod i;
        i.name = m.name;
        i.version = m.version;
        i.author = m.author;
        i.description = m.description;
        std::set<QString> bundles;
        for (const ChangeRecord &c : m.changes) {
            if (c.applied) {
                ++i.changes;
                bundles.insert(c.bundle);
            } else {
                ++i.notApplied;
            }
        }
        i.bundles = QStringList(bundles.begin(), bundles.end());
        for (const QString &b : i.bundles) {
            if (updated.count(b) || out->gone.contains(b))
                i.updated << b;
        }
        out->mods.push_back(i);
    }
    return true;
}

bool placeModInBundle(const ModPackage &package, const BundleFile &bundle, const QString &bundleName,
                      std::vector<BundleModChange> *out, QString *error)
{
    out->clear();
    ModGame game;
    game.folder = QFileInfo(bundle.path()).absolutePath();
    game.singleBundle = bundleName;
    BundleContents contents(bundle);
    std::set<QByteArray> wanted;
    const ModInfo &info = package.info;
    for (int i = 0; i < int(info.changes.size()); ++i) {
        const ModChange &change = info.changes[size_t(i)];
        BundleModChange c;
        c.plan.mod = info.name;
        c.plan.change = i;
        c.plan.index = change.index;
        const QString relative = gameBundleOf(game, info, change);
        c.plan.bundle = relative.isEmpty() ? change.bundle : relative;
        if (!relative.isEmpty()) {
            ChangePlace place;
            if (!placeChange(contents, change, &place, error))
                return false;
            c.plan.status = place.status;
            c.plan.target = place.target;
            c.plan.applies = place.status == ChangeStatus::Ok || place.status == ChangeStatus::Moved;
        }
        if (c.plan.applies) {
            const std::set<QByteArray> parts = partsOf(change);
            wanted.insert(parts.begin(), parts.end());
        }
        out->push_back(c);
    }
    std::map<QByteArray, QByteArray> bytes;
    if (!wanted.empty()
        && !readModParts(
            package.path, wanted,
            [&bytes](const QByteArray &hash, const QByteArray &part, QString *) {
                bytes[hash] = part;
                return true;
            },
            error))
        return false;
    for (BundleModChange &c : *out) {
        if (!c.plan.applies)
            continue;
        const ModChange &change = info.changes[size_t(c.plan.change)];
        c.header = bytes[change.replacement.header.sha256];
        if (!change.replacement.body.absent)
            c.body = bytes[change.replacement.body.sha256];
    }
    return true;
}

// ---- making mods -----------------------------------------------------------------------------

namespace {

bool contentRecordOf(BundleContents &contents, int index, ContentRecord *out, QString *error)
{
    ContentId id;
    if (!contents.idOf(index, &id, error))
        return false;
    const ResourceInfo &r = contents.bundle().resource(index);
    *out = ContentRecord::of(id, r.headerSize, r.bodySize, r.bodyPackedSize == 0);
    return true;
}

bool neighboursOf(BundleContents &contents, int index, ModChange *change, QString *error)
{
    const BundleFile &b = contents.bundle();
    for (int i = index - 2; i <= index + 2; ++i) {
        if (i == index || !b.hasResource(i) || !b.entryProblem(i).isEmpty())
            continue;
        ContentRecord c;
        if (!contentRecordOf(contents, i, &c, error))
            return false;
        (i < index ? change->before : change->after).push_back(c);
    }
    return true;
}

QByteArray bytesOf(const ByteVector &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()));
}

bool changeFor(BundleContents &original, const QString &bundlePath, int index, const QByteArray &header,
               const QByteArray &body, bool bodyAbsent, ModWriter &writer, ModChange *change, QString *error)
{
    const BundleFile &b = original.bundle();
    if (!b.hasResource(index))
        return fail(error, QStringLiteral("%1 has no resource %2").arg(bundlePath, resourceIndexText(index)));
    ModChange c;
    c.bundle = bundlePath;
    c.index = index;
    c.type = b.resource(index).type;
    if (!contentRecordOf(original, index, &c.base, error) || !neighboursOf(original, index, &c, error))
        return false;
    c.replacement.type = c.type;
    if (!writer.addPart(header, &c.replacement.header, error))
        return false;
    if (bodyAbsent) {
        c.replacement.body.absent = true;
        c.replacement.body.sha256 = QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256);
    } else if (!writer.addPart(body, &c.replacement.body, error)) {
        return false;
    }
    *change = c;
    return true;
}

bool bundleChanges(const QString &originalPath, const QString &editedPath, const QString &name, ModWriter &writer,
                   std::vector<ModChange> *changes, QString *error)
{
    BundleFile original;
    BundleFile edited;
    QString why;
    if (!original.open(originalPath, &why))
        return fail(error, QStringLiteral("cannot open %1 as a bundle: %2").arg(originalPath, why));
    if (!edited.open(editedPath, &why))
        return fail(error, QStringLiteral("cannot open %1 as a bundle: %2").arg(editedPath, why));
    if (original.resourceCount() != edited.resourceCount())
        return fail(error, QStringLiteral("%1 has %2 resources and %3 has %4: a mod changes resources, it does not "
                                          "add or remove them")
                               .arg(originalPath)
                               .arg(original.resourceCount())
                               .arg(editedPath)
                               .arg(edited.resourceCount()));
    // The diff compares stored bytes first and unpacks only where they differ; every index it does
    // not find the same in its place is looked at one by one.
    BundleDiff diff;
    DiffOptions options;
    options.describeChanges = false;
    if (!diffBundles(original, edited, &diff, options, error))
        return false;
    std::set<int> suspects;
    for (const ResourceDiff &d : diff.resources) {
        if (d.status == DiffStatus::Same && d.oldIndex == d.newIndex)
            continue;
        if (d.oldIndex >= 0)
            suspects.insert(d.oldIndex);
        if (d.newIndex >= 0)
            suspects.insert(d.newIndex);
    }
    BundleContents before(original);
    BundleContents after(edited);
    for (const int i : suspects) {
        ContentId a;
        ContentId b;
        QString damage;
        if (!before.idOf(i, &a, error) || !contentIdentity(edited, i, &b, &damage, error))
            return false;
        if (a == b)
            continue;
        if (b.damaged)
            return fail(error, QStringLiteral("%1 of %2 is damaged: %3").arg(resourceBaseName(i), editedPath, damage));
        if (original.resource(i).type != edited.resource(i).type)
            return fail(error, QStringLiteral("%1 of %2 is of another type than in %3: a mod keeps every resource's type")
                                   .arg(resourceBaseName(i), editedPath, originalPath));
        ByteVector header;
        ByteVector body;
        const bool absent = edited.resource(i).bodyPackedSize == 0;
        if (!edited.inflatePart(i, ResourcePart::Header, header, error)
            || (!absent && !edited.inflatePart(i, ResourcePart::Body, body, error)))
            return false;
        ModChange c;
        if (!changeFor(before, name, i, bytesOf(header), bytesOf(body), absent, writer, &c, error))
            return false;
        changes->push_back(c);
    }
    return true;
}

} // namespace

bool modChangesBetween(const QString &original, const QString &edited, ModWriter &writer,
                       std::vector<ModChange> *changes, QString *error)
{
    changes->clear();
    const QFileInfo a(original);
    const QFileInfo b(edited);
    if (a.isDir() != b.isDir())
        return fail(error, QStringLiteral("give two bundles or two game folders, not one of each"));
    if (!a.isDir())
        return bundleChanges(original, edited, b.fileName(), writer, changes, error);
    QStringList left;
    QStringList right;
    if (!bundlesInFolder(original, &left, error) || !bundlesInFolder(edited, &right, error))
        return false;
    for (const QString &path : right) {
        if (!left.contains(path))
            return fail(error, QStringLiteral("%1 is only in %2: a mod changes the game's bundles, it does not add any")
                                   .arg(path, edited));
    }
    for (const QString &path : left) {
        if (!right.contains(path))
            return fail(error, QStringLiteral("%1 is only in %2: a mod does not remove bundles").arg(path, original));
        if (!bundleChanges(original + QLatin1Char('/') + path, edited + QLatin1Char('/') + path, path, writer, changes,
                           error))
            return false;
    }
    return true;
}

bool modChangeFor(const BundleFile &bundle, const QString &bundlePath, int index, const QByteArray &header,
                  const QByteArray &body, bool bodyAbsent, ModWriter &writer, ModChange *change, QString *error)
{
    BundleContents contents(bundle);
    return changeFor(contents, bundlePath, index, header, body, bodyAbsent, writer, change, error);
}

void setModStepHook(ModStepHook hook)
{
    stepHook() = std::move(hook);
}

} // namespace vrz
