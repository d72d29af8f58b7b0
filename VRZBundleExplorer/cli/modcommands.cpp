/*
 * Runs the mod subcommands: making a package, describing one, and applying, reapplying, listing or
 * removing mods in a game. Each command takes its operands from a.positional by place, leaves the
 * work to the mods library, and turns the result into lines of text or one JSON document plus an
 * exit status. A library call that returns false ends the command with its error text. Apply and
 * reapply differ only in the call they make: both take their options from optionsOf and end in
 * reportPlan. The operands are indexed without a size check, so their number must have been
 * checked before a command is called.
 */
#include "modcommands.h"

#include "arguments.h"
#include "commands.h"
#include "importcommands.h"
#include "reporter.h"

#include "container/bundlefile.h"
#include "mods/modinstall.h"
#include "mods/modpackage.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <set>

using namespace vrz;

namespace {

// The compact form has no line breaks, so the whole document is one line of output. QJsonObject
// keeps its keys sorted, so they come out in that order and not in the order they are listed here.
void printJson(Reporter &report, const QJsonObject &o)
{
    report.line(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

QString sizeText(quint64 bytes)
{
    return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
}

// Nine digits at most keep the index within an int (999999999), and the final dot asks for at
// least one character of file name: "12=a.dds" matches, "12=" and "1234567890=a.dds" do not. Being
// static, the expression is built once.
bool isItem(const QString &text)
{
    static const QRegularExpression item(QStringLiteral("^[0-9]{1,9}=."));
    return item.match(text).hasMatch();
}

} // namespace

int modCreateCommand(const Arguments &a, Reporter &report)
{
    const QString out = a.positional[0];
    QString error;
    ModInfo info;
    // Only the last suffix is dropped: "out/my.pack.vrzmod" gives the name "my.pack".
    info.name = a.modName.isEmpty() ? QFileInfo(out).completeBaseName() : a.modName;
    info.version = a.modVersion.isEmpty() ? QStringLiteral("1") : a.modVersion;
    info.author = a.modAuthor;
    info.description = a.modDescription;
    info.programVersion = QStringLiteral(VRZ_VERSION);
    // The default can be empty too: an output called just ".vrzmod" has no base name. A name of
    // spaces alone is refused as well.
    if (info.name.trimmed().isEmpty())
        return report.usageError(QStringLiteral("the mod needs a name: --name NAME"));

    // What follows the output and the first input. One argument that is not INDEX=FILE is enough
    // to rule out the item form.
    const QStringList rest = a.positional.mid(2);
    bool items = !rest.isEmpty();
    for (const QString &r : rest)
        items = items && isItem(r);
    // Two operands leave rest empty and stop here, as do four when one is not INDEX=FILE. A single
    // item or a longer run of them passes, and so does any third operand standing alone.
    if (!items && a.positional.size() != 3)
        return report.usageError(QStringLiteral("usage: vrzbundle mod create [OPTION...] OUT.vrzmod ORIGINAL EDITED, or "
                                                "OUT.vrzmod BUNDLE INDEX=FILE..."));
    if (items && a.positional.size() == 3 && QFileInfo::exists(rest.first()))
        items = false; // a file named like "3=x" is an edited bundle

    // Only constructed here. Each form opens it later, and the item form does so after all its
    // files have been accepted, so a refused picture is reported before the output is touched.
    ModWriter writer(out);
    if (items) {
        BundleFile bundle;
        if (!bundle.open(a.positional[1], &error)) {
            report.failure(QStringLiteral("vrzbundle: cannot open bundle %1: %2").arg(a.positional[1], error));
            return CliUsageError;
        }
        // The new parts of all items are held in memory at once, since one refused file must stop
        // the whole package.
        std::vector<NewParts> parts;
        if (!newPartsFromFiles(bundle, rest, a.resize, report, &parts, &error)) {
            report.failure(QStringLiteral("%1: %2").arg(a.positional[1], error));
            report.failure(QStringLiteral("vrzbundle: nothing written: %1 is made with every file or not at all").arg(out));
            return CliUsageError;
        }
        if (!writer.open(&error)) {
            report.failure(error);
            return CliItemFailed;
        }
        // The bundle is named by its file name alone, so the directory typed on the command line
        // does not get into the changes.
        const QString name = QFileInfo(a.positional[1]).fileName();
        for (const NewParts &p : parts) {
            ModChange change;
            // A failure at any item returns without calling finish, even when earlier items were
            // already handed to the writer.
            if (!modChangeFor(bundle, name, p.index, p.header, p.body, false, writer, &change, &error)) {
                report.failure(QStringLiteral("vrzbundle: nothing written: %1").arg(error));
                return CliItemFailed;
            }
            info.changes.push_back(change);
        }
    } else {
        // Opened before the comparison, because modChangesBetween is given the writer along with
        // the list of changes to fill.
        if (!writer.open(&error)) {
            report.failure(error);
            return CliItemFailed;
        }
        report.progress(QStringLiteral("mod create: comparing %1 with %2").arg(a.positional[1], a.positional[2]));
        if (!modChangesBetween(a.positional[1], a.positional[2], writer, &info.changes, &error)) {
            report.failure(QStringLiteral("vrzbundle: nothing written: %1").arg(error));
            return CliUsageError;
        }
        // Two inputs that compare equal are no error to modChangesBetween, which returns true with
        // an empty list. The check here keeps a package without changes from being finished.
        if (info.changes.empty()) {
            report.failure(QStringLiteral("vrzbundle: nothing written: %1 and %2 hold the same resources")
                               .arg(a.positional[1], a.positional[2]));
            return CliItemFailed;
        }
    }
    // This has to come after both forms, as info.changes is complete only now. The summary below
    // is printed only once finish has succeeded.
    if (!writer.finish(info, &error)) {
        report.failure(QStringLiteral("vrzbundle: %1").arg(error));
        return CliItemFailed;
    }
    // The set counts each bundle once: two changes in one bundle and one in another give 3 changes
    // in 2 bundles.
    std::set<QString> bundles;
    for (const ModChange &c : info.changes)
        bundles.insert(c.bundle);
    report.line(QStringLiteral("%1: %2 %3 in %4 %5, %6 %7")
                    .arg(out)
                    .arg(info.changes.size())
                    .arg(info.changes.size() == 1 ? QStringLiteral("change") : QStringLiteral("changes"))
                    .arg(bundles.size())
                    .arg(bundles.size() == 1 ? QStringLiteral("bundle") : QStringLiteral("bundles"))
                    .arg(writer.partsWritten())
                    .arg(writer.partsWritten() == 1 ? QStringLiteral("part") : QStringLiteral("parts")));
    return CliOk;
}

namespace {

// The hash is written as lower-case hex digits. The cast picks the signed 64-bit constructor of
// QJsonValue for the size.
QJsonObject partJson(const PartRecord &p)
{
    return QJsonObject{{QStringLiteral("sha256"), QString::fromLatin1(p.sha256.toHex())},
                       {QStringLiteral("size"), qint64(p.size)}};
}

// An absent body becomes null, which a reader can tell from a body that is present but empty: that
// one is an object with size 0.
QJsonValue bodyJson(const PartRecord &p)
{
    return p.absent ? QJsonValue(QJsonValue::Null) : QJsonValue(partJson(p));
}

} // namespace

// The package is read in full before anything is printed, so one that cannot be read yields a
// failure message and no partial description.
int modInfoCommand(const Arguments &a, Reporter &report)
{
    ModPackage package;
    QString error;
    if (!readModPackage(a.positional[0], &package, &error)) {
        report.failure(QStringLiteral("vrzbundle: %1").arg(error));
        return CliUsageError;
    }
    const ModInfo &m = package.info;
    std::set<QString> bundles;
    quint64 bytes = 0;
    for (const ModChange &c : m.changes) {
        bundles.insert(c.bundle);
        // Counts what the mod brings, not the base parts it replaces: a new header of 100 bytes
        // with a body of 4000 adds 4100.
        bytes += c.replacement.header.size + c.replacement.body.size;
    }
    if (a.json) {
        QJsonArray changes;
        // base and new have the same shape, a header object and a body that may be null, so the
        // two can be compared key by key.
        for (const ModChange &c : m.changes)
            changes.append(QJsonObject{{QStringLiteral("bundle"), c.bundle},
                                       {QStringLiteral("index"), c.index},
                                       {QStringLiteral("type"), resourceTypeName(c.type)},
                                       {QStringLiteral("base"), QJsonObject{{QStringLiteral("header"), partJson(c.base.header)},
                                                                            {QStringLiteral("body"), bodyJson(c.base.body)}}},
                                       {QStringLiteral("new"), QJsonObject{{QStringLiteral("header"), partJson(c.replacement.header)},
                                                                           {QStringLiteral("body"), bodyJson(c.replacement.body)}}}});
        printJson(report, QJsonObject{{QStringLiteral("format"), 1},
                                      {QStringLiteral("name"), m.name},
                                      {QStringLiteral("version"), m.version},
                                      {QStringLiteral("author"), m.author},
                                      {QStringLiteral("description"), m.description},
                                      {QStringLiteral("programVersion"), m.programVersion},
                                      {QStringLiteral("size"), package.size},
                                      {QStringLiteral("sha256"), QString::fromLatin1(package.sha256.toHex())},
                                      {QStringLiteral("changes"), changes}});
        return CliOk;
    }
    report.line(QStringLiteral("Name: ") + m.name);
    report.line(QStringLiteral("Version: ") + m.version);
    report.line(QStringLiteral("Author: ") + m.author);
    report.line(QStringLiteral("Description: ") + m.description);
    report.line(QStringLiteral("Made with: vrzbundle ") + m.programVersion);
    report.line(QStringLiteral("Package: %1, checked").arg(sizeText(quint64(package.size))));
    report.line(QStringLiteral("Changes: %1 in %2 %3, %4 unpacked")
                    .arg(m.changes.size())
                    .arg(bundles.size())
                    .arg(bundles.size() == 1 ? QStringLiteral("bundle") : QStringLiteral("bundles"))
                    .arg(sizeText(bytes)));
    // The text form shows the sizes of the new parts only; the hashes and the base parts are found
    // in the JSON form.
    for (const ModChange &c : m.changes)
        report.line(QStringLiteral("  %1 %2 (%3): header %4, body %5")
                        .arg(c.bundle, resourceBaseName(c.index), resourceTypeName(c.type), sizeText(c.replacement.header.size),
                             c.replacement.body.absent ? QStringLiteral("none") : sizeText(c.replacement.body.size)));
    return CliOk;
}

namespace {

// The plan, one line per change, and how it ended; the same for apply and reapply.
int reportPlan(const Arguments &a, Reporter &report, const ModApplyReport &r, const QString &what)
{
    // The plan is printed before r.refused is looked at, so a refused run still shows which
    // changes stood in the way, in either form.
    if (a.json) {
        QJsonArray changes;
        for (const PlannedChange &p : r.changes) {
            // A negative target means there is none and is written as null, so a reader never sees
            // it as an index.
            QJsonObject o{{QStringLiteral("mod"), p.mod},
                          {QStringLiteral("bundle"), p.bundle},
                          {QStringLiteral("index"), p.index},
                          {QStringLiteral("status"), changeStatusName(p.status)},
                          {QStringLiteral("target"), p.target < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(p.target)},
                          {QStringLiteral("applied"), p.applies}};
            // The key exists only for a conflict; readers of the JSON must test for it and not
            // expect an empty value.
            if (p.status == ChangeStatus::Conflict)
                o.insert(QStringLiteral("conflictWith"), p.conflictWith);
            changes.append(o);
        }
        printJson(report, QJsonObject{{QStringLiteral("format"), 1},
                                      {QStringLiteral("dryRun"), a.dryRun},
                                      {QStringLiteral("refused"), r.refused},
                                      {QStringLiteral("applied"), r.applied},
                                      {QStringLiteral("bundles"), QJsonArray::fromStringList(r.bundles)},
                                      {QStringLiteral("changes"), changes}});
    } else {
        for (const PlannedChange &p : r.changes) {
            // The mark is added only under --partial, where other changes may go in without this
            // one. A change already applied has nothing left to do, so it is not marked although
            // applies is false.
            const QString line = QStringLiteral("%1: %2 %3: %4")
                                     .arg(p.mod, p.bundle, resourceBaseName(p.index), plannedChangeText(p))
                                 + (a.partial && !p.applies && p.status != ChangeStatus::AlreadyApplied
                                        ? QStringLiteral(" (left out)")
                                        : QString());
            report.line(line);
        }
        for (const QString &note : r.notes)
            report.line(note);
    }
    // Worked out for both output forms, because it decides the exit status. If three of four
    // changes go in and the fourth does not fit, the run ends as CliItemFailed; if all were
    // applied before, it ends as CliOk.
    bool leftOut = false;
    for (const PlannedChange &p : r.changes)
        leftOut = leftOut || (!p.applies && p.status != ChangeStatus::AlreadyApplied);
    // Comes before the summary, so a refusal never claims that something was applied. The hint
    // about --override is dropped when that option was already given.
    if (r.refused) {
        report.failure(QStringLiteral("vrzbundle: nothing written: a mod applies whole or not at all (--partial applies "
                                      "the changes that fit%1)")
                           .arg(a.override ? QString() : QStringLiteral(", --override lets the later mod win a conflict")));
        return CliItemFailed;
    }
    // The JSON document already holds the count and the bundles, and a further line would break
    // it.
    if (!a.json) {
        const QString bundles = r.bundles.join(QStringLiteral(", "));
        if (r.applied == 0)
            report.line(QStringLiteral("nothing to %1").arg(what));
        else
            report.line(QStringLiteral("%1%2 %3 %4 to %5")
                            .arg(a.dryRun ? QStringLiteral("dry run, nothing written: would have ") : QString(),
                                 what == QLatin1String("apply") ? QStringLiteral("applied") : QStringLiteral("applied again"))
                            .arg(r.applied)
                            .arg(r.applied == 1 ? QStringLiteral("change") : QStringLiteral("changes"), bundles));
    }
    return leftOut ? CliItemFailed : CliOk;
}

// Another run writing a bundle of the game is waited for, and said.
LockWaiting waitingFor(Reporter &report)
{
    // The callback holds a reference to report, so the Reporter must outlive the returned object
    // and its copies. It returns true each time, whatever the reason given.
    LockWaiting waiting;
    waiting.wait = [&report](const QString &reason) {
        report.failure(QStringLiteral("vrzbundle: waiting: %1").arg(reason));
        return true;
    };
    return waiting;
}

// The flags are passed on unchanged, and a dry run goes through the same call as a real one. List
// and remove use waitingFor directly, as they take none of these flags.
ModApplyOptions optionsOf(const Arguments &a, Reporter &report)
{
    ModApplyOptions o;
    o.waiting = waitingFor(report);
    o.dryRun = a.dryRun;
    o.partial = a.partial;
    o.override = a.override;
    return o;
}

} // namespace

int modApplyCommand(const Arguments &a, Reporter &report)
{
    ModApplyReport r;
    QString error;
    // The last operand is the game and those before it are the mods, in the order typed, which
    // matters because --override favours the later one. A false return means there is no plan to
    // show; a refused plan comes back as true with r.refused set.
    if (!applyMods(a.positional.mid(0, a.positional.size() - 1), a.positional.last(), optionsOf(a, report), &r, &error)) {
        report.failure(QStringLiteral("vrzbundle: nothing written: %1").arg(error));
        return CliUsageError;
    }
    return reportPlan(a, report, r, QStringLiteral("apply"));
}

// Takes only the game, since the mods to apply come from what is installed there. Its result goes
// through reportPlan, so left out changes and refusals give the same exit status as for apply.
int modReapplyCommand(const Arguments &a, Reporter &report)
{
    ModApplyReport r;
    QString error;
    if (!reapplyMods(a.positional[0], optionsOf(a, report), &r, &error)) {
        report.failure(QStringLiteral("vrzbundle: nothing written: %1").arg(error));
        return CliUsageError;
    }
    return reportPlan(a, report, r, QStringLiteral("apply again"));
}

int modListCommand(const Arguments &a, Reporter &report)
{
    InstalledMods mods;
    QString error;
    // Listing takes the waiting callback too, so it may have to wait for another run before it can
    // answer.
    if (!listMods(a.positional[0], &mods, &error, waitingFor(report))) {
        report.failure(QStringLiteral("vrzbundle: %1").arg(error));
        return CliUsageError;
    }
    if (a.json) {
        QJsonArray list;
        for (const InstalledMod &m : mods.mods)
            list.append(QJsonObject{{QStringLiteral("name"), m.name},
                                    {QStringLiteral("version"), m.version},
                                    {QStringLiteral("author"), m.author},
                                    {QStringLiteral("changes"), m.changes},
                                    {QStringLiteral("notApplied"), m.notApplied},
                                    {QStringLiteral("bundles"), QJsonArray::fromStringList(m.bundles)},
                                    {QStringLiteral("updated"), QJsonArray::fromStringList(m.updated)}});
        // The lists are written even when empty, so a reader can count on the keys being there.
        // The return keeps the text lines below out of the JSON output.
        printJson(report, QJsonObject{{QStringLiteral("format"), 1},
                                      {QStringLiteral("mods"), list},
                                      {QStringLiteral("updated"), QJsonArray::fromStringList(mods.updated)},
                                      {QStringLiteral("gone"), QJsonArray::fromStringList(mods.gone)},
                                      {QStringLiteral("finished"), QJsonArray::fromStringList(mods.finished)}});
        return CliOk;
    }
    if (!mods.finished.isEmpty())
        report.line(finishedInterruptedText(mods.finished));
    // No return here: bundles that changed or are gone are still reported below when no mod is
    // listed.
    if (mods.mods.empty())
        report.line(QStringLiteral("no mods installed in %1").arg(a.positional[0]));
    int n = 0;
    for (const InstalledMod &m : mods.mods) {
        // The number goes in first, then name and version together in one call, so a name holding
        // something like "%3" is not taken for a placeholder.
        QString line = QStringLiteral("%1. %2 %3").arg(++n).arg(m.name, m.version);
        if (!m.author.isEmpty())
            line += QStringLiteral(" by ") + m.author;
        line += QStringLiteral(": %1 %2")
                    .arg(m.changes)
                    .arg(m.changes == 1 ? QStringLiteral("change") : QStringLiteral("changes"));
        // A mod whose every change a game update left out changed no bundle.
        if (!m.bundles.isEmpty())
            line += QStringLiteral(" in ") + m.bundles.join(QStringLiteral(", "));
        // Shown only when some changes were left out; a zero adds nothing to the line.
        if (m.notApplied)
            line += QStringLiteral(" (%1 left out)").arg(m.notApplied);
        report.line(line);
        if (!m.updated.isEmpty())
            report.line(QStringLiteral("   affected by a game update: %1").arg(m.updated.join(QStringLiteral(", "))));
    }
    // Updated and missing bundles are information and not failures: the command still ends as
    // CliOk.
    for (const QString &b : mods.updated)
        report.line(QStringLiteral("%1 changed since the mods were applied (a game update?): vrzbundle mod reapply %2 "
                                   "applies them again")
                        .arg(b, a.positional[0]));
    for (const QString &b : mods.gone)
        report.line(QStringLiteral("%1 is gone from the game").arg(b));
    return CliOk;
}

int modRemoveCommand(const Arguments &a, Reporter &report)
{
    ModRemoveReport r;
    QString error;
    // The mod comes first and the game second. There is no dry run here, so a call that succeeds
    // has made the change.
    if (!removeMod(a.positional[0], a.positional[1], &r, &error, waitingFor(report))) {
        report.failure(QStringLiteral("vrzbundle: nothing changed: %1").arg(error));
        return CliUsageError;
    }
    for (const QString &note : r.notes)
        report.line(note);
    // A bundle is listed here when its earlier bytes came back as they were, and in the next loop
    // when it had to be built anew because other mods stay in it.
    for (const QString &b : r.restored)
        report.line(QStringLiteral("%1: the bytes it had before the mod given back").arg(b));
    for (const QString &b : r.rebuilt)
        report.line(QStringLiteral("%1: rebuilt from its original with the other mods").arg(b));
    // Repeats the mod as it was typed, and is printed even when neither list names a bundle.
    report.line(QStringLiteral("removed %1").arg(a.positional[0]));
    return CliOk;
}
