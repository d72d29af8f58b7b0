/*
 * Turns pending edits into a mod package and a mod package into pending edits, with the dialogs
 * around both. askSaveAsMod settles the source and the output path and hands them to saveAsMod,
 * which writes through one ModWriter. askApplyMod picks a package for applyMod, which reads it,
 * plans it against the open bundle and gives the changes that fit to the document as pending
 * edits. The document is the shared state: it supplies the open bundle, its path and the pending
 * changes, and its bundleChanged signal updates whether the two actions are enabled.
 */
#include "edit/modactions.h"

#include "container/bundlefile.h"
#include "document/bundledocument.h"
#include "edit/pendingchanges.h"
#include "mods/modinstall.h"
#include "mods/modpackage.h"
#include "prompts.h"

#include <QAction>
#include <QFileInfo>

#include <set>

namespace vrz {

namespace {

// A file dialog's answer of two characters or fewer is a cancelled dialog.
bool cancelled(const QString &answer)
{
    return answer.size() <= 2;
}

// Meant for an answer that cancelled() has let through: an empty one would come out as ".vrzmod"
// and look like a real path. The test ignores case, so "red.VRZMOD" stays as it is and "red"
// becomes "red.vrzmod".
QString withSuffix(const QString &path)
{
    return path.endsWith(QLatin1String(".vrzmod"), Qt::CaseInsensitive) ? path : path + QStringLiteral(".vrzmod");
}

QString changeCount(int n)
{
    return n == 1 ? QStringLiteral("1 change") : QStringLiteral("%1 changes").arg(n);
}

QString changeLine(const PlannedChange &p)
{
    return QStringLiteral("%1: %2").arg(resourceBaseName(p.index), plannedChangeText(p));
}

} // namespace

// The window is the Qt parent of this object and of both actions, so they are deleted with it.
// bundleChanged reports only later changes, hence the direct updateEnabled call for the state at
// the start.
ModActions::ModActions(BundleDocument *document, Prompts *prompts, QWidget *window)
    : QObject(window)
    , m_Document(document)
    , m_Prompts(prompts)
    , m_Window(window)
    , m_SaveAsMod(new QAction(tr("Save changes as &mod..."), window))
    , m_ApplyMod(new QAction(tr("A&pply mod..."), window))
{
    m_SaveAsMod->setObjectName(QStringLiteral("actionSave_changes_as_mod"));
    m_ApplyMod->setObjectName(QStringLiteral("actionApply_mod"));
    connect(m_SaveAsMod, &QAction::triggered, this, &ModActions::askSaveAsMod);
    connect(m_ApplyMod, &QAction::triggered, this, &ModActions::askApplyMod);
    connect(m_Document, &BundleDocument::bundleChanged, this, &ModActions::updateEnabled);
    updateEnabled();
}

void ModActions::updateEnabled()
{
    const bool open = m_Document->openBundle() != nullptr;
    m_SaveAsMod->setEnabled(open);
    m_ApplyMod->setEnabled(open);
}

QString ModActions::folder() const
{
    return QFileInfo(m_Document->path()).absolutePath();
}

// error and summary are written without a null check, so both must point to strings; summary is
// set only on success. The pending edits are used only when original is empty: otherwise the
// comparison is given the open bundle's path and not its edits.
bool ModActions::saveAsMod(const QString &out, const QString &original, QString *summary, QString *error)
{
    const BundleFile *bundle = m_Document->openBundle();
    if (!bundle) {
        *error = tr("No bundle is open");
        return false;
    }
    const QString name = QFileInfo(m_Document->path()).fileName();
    ModInfo info;
    // Only the last suffix is cut, so "red.cars.vrzmod" gives the mod the name "red.cars".
    info.name = QFileInfo(out).completeBaseName();
    info.version = QStringLiteral("1");
    info.programVersion = QStringLiteral(VRZ_VERSION);
    ModWriter writer(out);
    if (!writer.open(error))
        return false;
    if (original.isEmpty()) {
        // The indices come in ascending order, and so do the changes in the mod. Each resource is
        // unpacked into buffers of its own turn, so the loop does not hold all the parts unpacked
        // at once.
        for (const int index : m_Document->changes()->changedIndices()) {
            ByteVector header;
            ByteVector body;
            if (!m_Document->changes()->unpackedParts(index, header, body, error))
                return false;
            ModChange change;
            if (!modChangeFor(*bundle, name, index,
                              QByteArray(reinterpret_cast<const char *>(header.data()), qsizetype(header.size())),
                              QByteArray(reinterpret_cast<const char *>(body.data()), qsizetype(body.size())), false,
                              writer, &change, error))
                return false;
            info.changes.push_back(change);
        }
    } else if (!modChangesBetween(original, m_Document->path(), writer, &info.changes, error)) {
        return false;
    }
    // Whether there is anything to save is known only after either branch has run, with the writer
    // already open; returning here means finish is not called for an empty mod.
    if (info.changes.empty()) {
        *error = original.isEmpty() ? tr("There are no pending changes to save as a mod")
                                    : tr("%1 holds the same resources as %2").arg(name, QFileInfo(original).fileName());
        return false;
    }
    if (!writer.finish(info, error))
        return false;
    *summary = tr("%1, %2 of %3").arg(out, changeCount(int(info.changes.size())), name);
    return true;
}

void ModActions::askSaveAsMod()
{
    if (!m_Document->openBundle())
        return;
    QString original;
    if (!m_Document->isModified()) {
        // Nothing pending: the open bundle, as edited elsewhere, against the game's original.
        original = m_Prompts->openFileName(m_Window, tr("Choose the original bundle"), folder(),
                                           tr("Bundle files (*.bndl *.bundle *.bin)"));
        if (cancelled(original))
            return;
    }
    // Asked after the original is settled, so cancelling either dialog ends the command before
    // saveAsMod opens its writer.
    const QString out = m_Prompts->saveFileName(m_Window, tr("Save changes as mod"), folder(), tr("Mods (*.vrzmod)"));
    if (cancelled(out))
        return;
    QString summary;
    QString error;
    if (!saveAsMod(withSuffix(out), original, &summary, &error)) {
        m_Prompts->critical(m_Window, tr("Error"), tr("The mod was not saved:\n%1").arg(error));
        return;
    }
    m_Prompts->information(m_Window, tr("Success"), tr("Mod saved: %1").arg(summary));
}

void ModActions::askApplyMod()
{
    if (!m_Document->openBundle())
        return;
    const QString path = m_Prompts->openFileName(m_Window, tr("Apply mod"), folder(), tr("Mods (*.vrzmod)"));
    if (cancelled(path))
        return;
    applyMod(path);
}

// Nothing is handed to the document before addPendingEdits, so a return above that call leaves the
// pending edits as they were. False covers a declined question as well as a failure.
bool ModActions::applyMod(const QString &path)
{
    const BundleFile *bundle = m_Document->openBundle();
    if (!bundle)
        return false;
    ModPackage package;
    QString error;
    std::vector<BundleModChange> changes;
    // The order matters: placeModInBundle works on the package that readModPackage fills, and is
    // skipped when reading fails. Either one leaves its reason in the same error string.
    if (!readModPackage(path, &package, &error)
        || !placeModInBundle(package, *bundle, QFileInfo(m_Document->path()).fileName(), &changes, &error)) {
        m_Prompts->critical(m_Window, tr("Error"), tr("The mod was not applied:\n%1").arg(error));
        return false;
    }
    const QString title = package.info.version.isEmpty() ? package.info.name
                                                         : package.info.name + QLatin1Char(' ') + package.info.version;
    // lines gets an entry for each change, fitting or not, so the messages also show what is left
    // out; edits gets only what is to become pending.
    QStringList lines;
    std::vector<PendingEdit> edits;
    std::set<int> targets;
    for (const BundleModChange &c : changes) {
        lines << changeLine(c.plan);
        // Two changes of one mod on one resource: the later wins, as in the mod's own order.
        if (c.plan.applies && targets.insert(c.plan.target).second)
            edits.push_back({c.plan.target, c.header, c.body,
                             tr("mod %1: %2").arg(title, changeLine(c.plan))});
    }
    const QString shown = lines.join(QLatin1Char('\n'));
    if (edits.empty()) {
        m_Prompts->warning(m_Window, tr("Warning"), tr("No change of %1 fits this bundle:\n\n%2").arg(title, shown));
        return false;
    }
    // With 3 edits from 5 changes the user is asked first; with 5 from 5 the size test fails and
    // no question appears. title and shown go in through one arg call, so a "%4" inside the title
    // is not taken for a place marker.
    if (edits.size() < changes.size()
        && m_Prompts->question(m_Window, tr("Question"),
                               tr("%1 of %2 changes of %3 fit this bundle:\n\n%4\n\nMake the changes that fit pending?")
                                   .arg(edits.size())
                                   .arg(changes.size())
                                   .arg(title, shown))
               != QMessageBox::Yes)
        return false;
    if (!m_Document->addPendingEdits(edits, tr("Apply mod %1").arg(title), &error)) {
        m_Prompts->critical(m_Window, tr("Error"), tr("The mod was not applied:\n%1").arg(error));
        return false;
    }
    m_Prompts->information(m_Window, tr("Success"),
                           (edits.size() == 1 ? tr("%1: %2 pending; Save writes it.\n\n%3")
                                              : tr("%1: %2 pending; Save writes them.\n\n%3"))
                               .arg(title, changeCount(int(edits.size())), shown));
    return true;
}

} // namespace vrz
