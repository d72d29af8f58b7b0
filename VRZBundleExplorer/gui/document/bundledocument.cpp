/*
 * Holds the open bundle and what is known about it: damage found by a background check, pending
 * edits and comparison marks. Opening drops the old state, reads the file, notes its identity and
 * starts the check, whose result comes back through the event loop; closing drops the state in the
 * same way. Textures and models are loaded from a pending version where there is one, and write
 * passes the bundle and the pending versions on to the save. The check reads the bundle through a
 * bare pointer, so it has to be stopped before m_Bundle is released.
 */
#include "document/bundledocument.h"

#include "commands/bundlecheck.h"
#include "commands/bundlesave.h"
#include "container/bundlefile.h"
#include "container/failure.h"
#include "container/qtmappedfile.h"
#include "container/workerpool.h"
#include "content/ddstexture.h"
#include "content/model.h"
#include "edit/pendingchanges.h"

#include <QPointer>
#include <QStringList>
#include <QUndoStack>

namespace vrz {

namespace {

// Every problem of a resource, one per line.
QString problemText(const std::vector<ResourceProblem> &problems)
{
    QStringList lines;
    for (const ResourceProblem &p : problems)
        lines << p.text;
    return lines.join(QLatin1Char('\n'));
}

} // namespace

BundleDocument::BundleDocument(const QString &scratchParent, QObject *parent)
    : QObject(parent)
    , m_Changes(new PendingChanges(scratchParent, this))
{
    connect(m_Changes, &PendingChanges::resourceChanged, this, &BundleDocument::onPendingChanged);
}

// Says nothing to observers: they may be going too. The pending parts go with their folder; the
// check lets go of the bundle first.
BundleDocument::~BundleDocument()
{
    stopDamageCheck();
}

// The order matters: raise the flag, wait for the worker by destroying its pool, then let go of
// the flag. Without the first step the wait would last for the whole check. Does nothing when no
// check was started.
void BundleDocument::stopDamageCheck()
{
    if (m_CheckCancel)
        m_CheckCancel->store(true);
    // At most one resource's worth of work: the check looks at the flag before each. The pool
    // waits for it as it goes.
    m_CheckThread.reset();
    m_CheckCancel.reset();
}

void BundleDocument::startDamageCheck()
{
    // Shared by the document, the worker and the queued result, so it outlives whichever of them
    // goes first. The pointer also identifies the check: a later one has a flag of its own.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_CheckCancel = cancel;
    const BundleFile *bundle = m_Bundle.get();
    QPointer<BundleDocument> self(this);
    m_CheckThread = std::make_unique<WorkerPool>(1);
    m_CheckThread->post([bundle, cancel, self](int) {
        std::map<int, ResourceDamage> found;
        ResourceChecker checker(*bundle);
        const int count = bundle->resourceCount();
        for (int i = 0; i < count; ++i) {
            if (cancel->load())
                return;
            const std::vector<ResourceProblem> problems = checker.check(i);
            if (problems.empty())
                continue;
            // Asked before found[i] adds the entry and raises the size. Every damaged resource
            // gets an entry, but only the first kKeptReasons keep their text, which bounds what is
            // stored; damageReason works out the others when asked.
            const bool keepReason = found.size() < size_t(kKeptReasons);
            ResourceDamage &damage = found[i];
            // One unreadable problem is enough to mark the whole resource unreadable.
            for (const ResourceProblem &p : problems)
                damage.unreadable = damage.unreadable || p.unreadable;
            if (keepReason)
                damage.reason = problemText(problems);
        }
        BundleFile::releaseThreadBuffers();
        // Delivered on the GUI thread, and only to the bundle it was made for: a check cancelled
        // after it finished is dropped there.
        QMetaObject::invokeMethod(
            self.data(),
            [self, cancel, found = std::move(found)]() mutable {
                if (self && !cancel->load() && self->m_CheckCancel == cancel)
                    self->setDamage(std::move(found));
            },
            Qt::QueuedConnection);
    });
}

QString BundleDocument::path() const
{
    return m_Bundle ? m_Bundle->path() : QString();
}

int BundleDocument::resourceCount() const
{
    // A failed open leaves m_Bundle set with m_Opened false, so the pointer alone does not mean
    // there are resources to count.
    return m_Opened ? m_Bundle->resourceCount() : 0;
}

// The shared first half of open and close. bundleAboutToChange goes out while m_Bundle is still
// alive, so observers can let go of what they took from it. bundleChanged is left to the caller,
// who emits it once the new state is in place.
void BundleDocument::dropBundle()
{
    stopDamageCheck();
    // Edits first, while their rows still stand for them.
    m_Changes->clear();
    emit bundleAboutToChange();
    m_Damage.clear();
    m_DamageKnown = false;
    m_ComparedWith.clear();
    m_Marks.clear();
    m_Removed.clear();
    m_Identity = FileIdentity();
    m_Opened = false;
    m_Bundle.reset();
}

bool BundleDocument::open(const QString &path, QString *error)
{
    // The previous bundle is dropped before the new path is tried, so a failed open leaves none
    // open. bundleChanged is emitted in that case too, since observers have lost the old one.
    dropBundle();
    m_Bundle = std::make_unique<BundleFile>();
    BundleFile::OpenOptions options;
    options.maxEntries = kMaxResources;
    m_Opened = m_Bundle->open(path, options, error);
    // The file that was read, not whatever the name leads to by the time someone asks.
    if (m_Opened && m_Bundle->file())
        m_Identity = fileIdentityOf(m_Bundle->file()->handle());
    if (m_Opened)
        startDamageCheck();
    emit bundleChanged();
    return m_Opened;
}

void BundleDocument::close()
{
    // Tests the pointer and not m_Opened, so the remains of a failed open are cleared as well.
    if (!m_Bundle)
        return;
    dropBundle();
    emit bundleChanged();
}

bool BundleDocument::pathStillNamesOpenFile(QString *why) const
{
    if (!m_Opened) {
        if (why)
            *why = QStringLiteral("no bundle is open");
        return false;
    }
    QString error;
    // Compares what the path leads to now with the identity taken from the opened handle; an empty
    // text from fileIdentityChange means they are the same file.
    const FileIdentity now = fileIdentityOfPath(m_Bundle->path(), &error);
    const QString change = fileIdentityChange(m_Identity, now);
    if (change.isEmpty())
        return true;
    // The error is added in brackets only when no valid identity could be read from the path.
    if (why)
        *why = now.valid || error.isEmpty() ? change : change + QStringLiteral(" (") + error + QLatin1Char(')');
    return false;
}

bool BundleDocument::write(const QString &target, const RebuildProceed &proceed, BundleSaveReport *report,
                           QString *error, bool sourceMayBeReplaced)
{
    if (!m_Opened) {
        if (error)
            *error = QStringLiteral("No bundle is open");
        return false;
    }
    // Another run saving the bundle or the target is not waited for: the window would hang.
    RebuildLocks locks;
    // The locks live until write returns, so they cover the whole save. report->busy lets the
    // caller tell a lock held by another run from other failures.
    if (!locks.take(m_Bundle->path(), target, {}, error)) {
        if (report)
            report->busy = locks.wasBusy();
        return false;
    }
    // What was opened is what is rebuilt; the save checks that the path still names it.
    BundleSaveOptions options;
    options.proceed = proceed;
    options.sourceMayBeReplaced = sourceMayBeReplaced;
    return saveRebuiltBundle(*m_Bundle, target, m_Changes->replacements(), locks, options, error, report);
}

void BundleDocument::setDamage(std::map<int, ResourceDamage> damage)
{
    m_Damage = std::move(damage);
    // An empty map is a result too: the flag tells a bundle checked without findings from one not
    // checked yet.
    m_DamageKnown = true;
    emit damageChanged();
}

const ResourceDamage *BundleDocument::damage(int index) const
{
    const auto found = m_Damage.find(index);
    // The pointer is good until the damage map is next replaced or cleared.
    return found == m_Damage.end() ? nullptr : &found->second;
}

QString BundleDocument::damageReason(int index) const
{
    const ResourceDamage *found = damage(index);
    if (!found)
        return QString();
    if (!found->reason.isEmpty() || !m_Opened)
        return found->reason;
    // The reason was past the kept ones, so the resource is checked again on the calling thread.
    // The text is not stored, and each call repeats the work.
    return problemText(checkResource(*m_Bundle, index));
}

std::vector<int> BundleDocument::damagedIndices() const
{
    std::vector<int> indices;
    indices.reserve(m_Damage.size());
    // The map is ordered by key, so the indices come out ascending.
    for (const auto &entry : m_Damage)
        indices.push_back(entry.first);
    return indices;
}

QUndoStack *BundleDocument::undoStack() const
{
    return m_Changes->undoStack();
}

bool BundleDocument::isModified() const
{
    return m_Changes->count() > 0;
}

bool BundleDocument::isPending(int index) const
{
    return m_Changes->isChanged(index);
}

QString BundleDocument::pendingOrigin(int index) const
{
    const PendingVersionPtr version = m_Changes->version(index);
    return version ? version->origin : QString();
}

quint64 BundleDocument::pendingSize(int index) const
{
    // A pending version's size wins over the bundle's. Both sums are made in 64 bits by widening
    // the first operand.
    if (const PendingVersionPtr version = m_Changes->version(index))
        return quint64(version->headerSize) + version->bodySize;
    if (!m_Opened || !m_Bundle->hasResource(index))
        return 0;
    const ResourceInfo &r = m_Bundle->resource(index);
    return quint64(r.headerSize) + r.bodySize;
}

// All or nothing: each edit is checked and staged before the single commit, so a failure part way
// leaves the pending edits as they were. When two edits name the same index, the later one is
// committed.
bool BundleDocument::addPendingEdits(const std::vector<PendingEdit> &edits, const QString &text, QString *error)
{
    std::map<int, PendingVersionPtr> versions;
    for (const PendingEdit &edit : edits) {
        if (!m_Opened || !m_Bundle->hasResource(edit.index)) {
            if (error)
                *error = QStringLiteral("%1 is not a resource of the open bundle").arg(resourceBaseName(edit.index));
            return false;
        }
        PendingVersionPtr version = m_Changes->stage(edit.index, edit.header, edit.body, error, edit.origin);
        if (!version)
            return false;
        versions[edit.index] = std::move(version);
    }
    m_Changes->commit(versions, text);
    return true;
}

void BundleDocument::discardChanges()
{
    m_Changes->clear();
}

CDDSTexture *BundleDocument::loadTexture(int index, QString *error) const
{
    if (!m_Bundle) {
        fail(error, QStringLiteral("No bundle is open"));
        return nullptr;
    }
    if (const PendingVersionPtr version = m_Changes->version(index))
        return loadPendingTexture(*version, error);
    // Qualified because the plain name would find this member instead of the free function.
    return vrz::loadTexture(*m_Bundle, index, error);
}

CVRZModel *BundleDocument::loadModel(int index, QString *error) const
{
    if (!m_Bundle) {
        fail(error, QStringLiteral("No bundle is open"));
        return nullptr;
    }
    if (const PendingVersionPtr version = m_Changes->version(index))
        return loadPendingModel(*version, error);
    return vrz::loadModel(*m_Bundle, index, error);
}

void BundleDocument::onPendingChanged(int index)
{
    emit pendingChanged(index);
    const bool modified = isModified();
    // Called per resource, but modificationChanged goes out only when the state flips: starting
    // unmodified, three calls that find edits pending emit pendingChanged three times and
    // modificationChanged once.
    if (modified != m_Modified) {
        m_Modified = modified;
        emit modificationChanged(modified);
    }
}

void BundleDocument::setComparison(const QString &otherPath, std::vector<CompareMark> marks,
                                   std::vector<RemovedResource> removed)
{
    // Makes the marks line up with the resources: a short list is filled up with default marks, a
    // long one is cut.
    marks.resize(size_t(resourceCount()));
    m_ComparedWith = otherPath;
    m_Marks = std::move(marks);
    m_Removed = std::move(removed);
    emit comparisonChanged();
}

void BundleDocument::clearComparison()
{
    // An empty path stands for "no comparison", so there is nothing to clear and no signal to
    // send.
    if (m_ComparedWith.isEmpty())
        return;
    m_ComparedWith.clear();
    m_Marks.clear();
    m_Removed.clear();
    emit comparisonChanged();
}

const CompareMark *BundleDocument::compareMark(int index) const
{
    if (m_ComparedWith.isEmpty() || index < 0 || size_t(index) >= m_Marks.size())
        return nullptr;
    // Points into m_Marks, so it holds only until the comparison is next set or cleared.
    return &m_Marks[size_t(index)];
}

} // namespace vrz
