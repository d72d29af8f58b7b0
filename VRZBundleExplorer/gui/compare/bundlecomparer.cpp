/*
 * Runs a comparison of the open bundle against another one on disk and turns the diff into one
 * mark per resource. The other bundle is open only during a call: compareWith leaves its path and
 * the marks with the document and the counts here, and loadBefore opens it again from that path
 * when a texture is wanted. statusText and beforeOf take their words from these, so counts and
 * marks have to be set and cleared together.
 */
#include "compare/bundlecomparer.h"

#include "commands/resourcetexts.h"
#include "container/bundlefile.h"
#include "content/ddstexture.h"
#include "document/bundledocument.h"
#include "edit/pendingchanges.h"
#include "prompts.h"
#include "windowsettings.h"

#include <QFileInfo>

#include <memory>

namespace vrz {

namespace {

// The progress dialog counts items; the diff counts bytes.
constexpr int kProgressSteps = 1000;

} // namespace

BundleComparer::BundleComparer(BundleDocument *document, Prompts *prompts, QWidget *window)
    : QObject(window)
    , m_Document(document)
    , m_Prompts(prompts)
    , m_Window(window)
{
    // Another bundle opened, or none: its marks went with the old one.
    connect(document, &BundleDocument::bundleChanged, this, [this] { m_Counts = DiffCounts(); });
}

void BundleComparer::askCompare()
{
    if (!m_Document->isOpen())
        return;
    const QString name = m_Prompts->openFileName(m_Window, tr("Compare with bundle"),
                                                 WindowSettings::lastFolder(QStringLiteral("bundle")),
                                                 tr("VRZ:KR bundle (*.bndl *.bundle *.bin)"));
    // Returning before setLastFolder keeps the remembered folder as it was when the dialog is
    // cancelled.
    if (isCancelledChoice(name))
        return;
    WindowSettings::setLastFolder(QStringLiteral("bundle"), QFileInfo(name).absolutePath());
    compareWith(name);
}

bool BundleComparer::compareWith(const QString &otherPath)
{
    const BundleFile *open = m_Document->openBundle();
    if (!open)
        return false;
    BundleFile other;
    QString error;
    if (!other.open(otherPath, &error)) {
        m_Prompts->warning(m_Window, tr("Error"), tr("Could not open bundle file %1").arg(otherPath)
                                                      + QLatin1Char('\n') + error);
        return false;
    }
    BundleDiff diff;
    bool ran = false;
    {
        // The inner scope closes the progress dialog before a warning can be shown below.
        const std::unique_ptr<Progress> progress = m_Prompts->progress(m_Window, tr("Comparing bundles"), kProgressSteps);
        const QString name = QFileInfo(otherPath).fileName();
        DiffOptions options;
        options.progress = [&](quint64 done, quint64 total) {
            // Byte counts are scaled to 0..999, one short of the dialog's 1000 steps: 512 of 2048
            // bytes gives 512 * 999 / 2048 = 249. A total of zero counts as step 0, which avoids
            // the division.
            const int step = total ? int(done * (kProgressSteps - 1) / total) : 0;
            return progress->next(step, [&] { return tr("Comparing with %1").arg(name); });
        };
        // The order of arguments sets the direction: other is the old side, so oldIndex refers to
        // it and newIndex to the open bundle.
        ran = diffBundles(other, *open, &diff, options, &error);
    }
    if (!ran) {
        // A cancelled run also returns false and is told apart by this exact, untranslated text.
        // The user asked for that one, so it brings no warning.
        if (error != QLatin1String("cancelled"))
            m_Prompts->warning(m_Window, tr("Error"), tr("Could not compare with %1").arg(otherPath)
                                                          + QLatin1Char('\n') + error);
        return false;
    }

    // Addressed by newIndex; a resource the diff does not list keeps a default mark. Removed
    // resources have no place in the open bundle and go into a list of their own, with their row
    // text made now because other is gone after the return.
    std::vector<CompareMark> marks(size_t(open->resourceCount()));
    std::vector<RemovedResource> removed;
    const QString pattern = tr("file_%1 (%2) [%3 KB]");
    for (const ResourceDiff &d : diff.resources) {
        if (d.status == DiffStatus::Removed) {
            removed.push_back({d.oldIndex, d.type, resourceRowText(d.oldIndex, other.resource(d.oldIndex), pattern)});
            continue;
        }
        CompareMark &mark = marks[size_t(d.newIndex)];
        mark.status = d.status;
        mark.otherIndex = d.oldIndex;
        switch (d.status) {
        case DiffStatus::Moved:
            mark.detail = tr("moved from %1").arg(resourceBaseName(d.oldIndex));
            break;
        case DiffStatus::Changed:
            // The list's tool tip puts "Changed: " before it.
            mark.detail = (d.oldIndex == d.newIndex ? QString() : tr("was %1, ").arg(resourceBaseName(d.oldIndex)))
                          + d.change;
            if (!d.damage.isEmpty())
                mark.detail += QLatin1Char('\n') + d.damage;
            break;
        default:
            break;
        }
    }
    // Set before setComparison, which emits comparisonChanged: a listener may ask for statusText
    // at once.
    m_Counts = diff.counts;
    m_Document->setComparison(otherPath, std::move(marks), std::move(removed));
    return true;
}

void BundleComparer::clear()
{
    m_Counts = DiffCounts();
    m_Document->clearComparison();
}

QString BundleComparer::statusText() const
{
    if (!m_Document->hasComparison())
        return QString();
    return tr("Compared with %1: %2").arg(QFileInfo(m_Document->comparedWith()).fileName(), m_Counts.text());
}

QString BundleComparer::beforeOf(int index) const
{
    const BundleFile *open = m_Document->openBundle();
    if (!open || !open->hasResource(index) || open->resource(index).type != ResourceTexture)
        return QString();
    // A pending edit is the nearer change: what the replacement did to the bundle's own texture.
    if (m_Document->isPending(index))
        return tr("the bundle's own texture, before the pending edit");
    const CompareMark *mark = m_Document->compareMark(index);
    if (mark && mark->status == DiffStatus::Changed && mark->otherIndex >= 0)
        return tr("%1 of %2").arg(resourceBaseName(mark->otherIndex), QFileInfo(m_Document->comparedWith()).fileName());
    return QString();
}

CDDSTexture *BundleComparer::loadBefore(int index, QString *error) const
{
    const BundleFile *open = m_Document->openBundle();
    if (beforeOf(index).isEmpty()) {
        if (error)
            *error = tr("this texture has no earlier version here");
        return nullptr;
    }
    // Reads the open bundle directly, past the pending edit that the document's own loadTexture
    // would prefer.
    if (m_Document->isPending(index))
        return loadTexture(*open, index, error);
    // Opened for the one texture: only its entry is read, whatever the other bundle holds.
    BundleFile other;
    BundleFile::OpenOptions options;
    options.table = BundleFile::EntryTable::OnDemand;
    if (!other.open(m_Document->comparedWith(), options, error))
        return nullptr;
    // The mark needs no null check: without a pending edit, beforeOf gives words only for a
    // Changed mark that has an old index.
    return loadTexture(other, m_Document->compareMark(index)->otherIndex, error);
}

} // namespace vrz
