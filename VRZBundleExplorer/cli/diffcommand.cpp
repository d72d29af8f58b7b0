/*
 * Compares two bundles, or two folders of bundles, and reports the differences as text lines or as
 * one JSON object. The entry point at the end picks the mode from what the two paths are; both
 * modes hand the comparison to the diff library and only format its result and choose the exit
 * status. One bundle pair is diffed completely before its result is reported, while folders are
 * reported bundle by bundle from a callback that also adds up the totals. Both modes build JSON
 * from the same resource and count helpers, so a resource looks the same in either.
 */
#include "diffcommand.h"

#include "arguments.h"
#include "commands.h"
#include "jsonout.h"
#include "reporter.h"

#include "commands/bundlediff.h"
#include "container/bundlefile.h"

#include <QFileInfo>

#include <optional>

using namespace vrz;

namespace {

// The script's view of one resource: the contract's keys first, then what a person would ask next.
QString resourceJson(const ResourceDiff &d)
{
    JsonObject o;
    o.add("status", diffStatusName(d.status))
        .addRaw("old", jsonIndex(d.oldIndex))
        .addRaw("new", jsonIndex(d.newIndex))
        .add("type", resourceTypeName(d.type))
        .add("typeCode", d.type)
        .add("damaged", d.oldDamaged || d.newDamaged);
    // The key is present only for a damaged resource, so a script should test "damaged" first.
    if (d.oldDamaged || d.newDamaged)
        o.add("damage", d.damage);
    // Entries of any other status end here: "change", "changed" and the texture and model facts
    // are found on changed resources alone.
    if (d.status != DiffStatus::Changed)
        return o.text();
    o.add("change", d.change);
    QString keys;
    for (const QString &k : d.changed)
        keys += (keys.isEmpty() ? QString() : QStringLiteral(", ")) + jsonString(k);
    // Raw, because the names were already quoted one by one and joined; with no names this gives
    // [].
    o.addRaw("changed", QLatin1Char('[') + keys + QLatin1Char(']'));
    const auto texture = [](const TextureFacts &t) {
        return JsonObject()
            .add("width", t.width)
            .add("height", t.height)
            .add("format", t.format)
            .add("mipLevels", t.mipLevels)
            .text();
    };
    const auto model = [](const ModelCounts &m) {
        return JsonObject()
            .add("meshes", qint64(m.meshes))
            .add("vertices", qint64(m.vertices))
            .add("triangles", qint64(m.triangles))
            .text();
    };
    // Facts are written as a pair or not at all: if one side could not be read, neither key
    // appears. The same holds for models below.
    if (d.oldTexture.read && d.newTexture.read)
        o.addRaw("oldTexture", texture(d.oldTexture)).addRaw("newTexture", texture(d.newTexture));
    if (d.oldModel.read && d.newModel.read)
        o.addRaw("oldModel", model(d.oldModel)).addRaw("newModel", model(d.newModel));
    return o.text();
}

// Serves the summary of a bundle pair, of each bundle in a folder and of the whole folder, so a
// key added here appears in all three.
QString countsJson(const DiffCounts &c)
{
    return JsonObject()
        .add("added", c.added)
        .add("changed", c.changed)
        .add("removed", c.removed)
        .add("moved", c.moved)
        .add("same", c.same)
        .text();
}

DiffOptions progressOptions(Reporter &report)
{
    DiffOptions options;
    // The callback holds the reporter by reference, so the options must not outlive it.
    options.progress = [&report](quint64 done, quint64 total) {
        // Shifting by 20 divides by 1048576 and rounds down: 1572864 shows as 1, and a total below
        // 1048576 shows as 0.
        report.progress(QStringLiteral("diff: %1 of %2 MB looked at").arg(done >> 20).arg(total >> 20));
        return true;
    };
    return options;
}

int diffOfBundles(const Arguments &a, Reporter &report)
{
    const QString &oldPath = a.positional[0];
    const QString &newPath = a.positional[1];
    BundleFile oldBundle, newBundle;
    QString why;
    // Pointers are paired so that the loop opens the two bundles declared above. The old one goes
    // first, and the first failure ends the command, so a bad new bundle goes unmentioned when the
    // old one fails too.
    for (const auto &[path, bundle] : {std::pair{&oldPath, &oldBundle}, std::pair{&newPath, &newBundle}}) {
        if (!bundle->open(*path, &why)) {
            report.failure(QStringLiteral("vrzbundle: cannot open bundle %1: %2").arg(*path, why));
            return CliUsageError;
        }
    }
    BundleDiff diff;
    if (!diffBundles(oldBundle, newBundle, &diff, progressOptions(report), &why)) {
        report.failure(QStringLiteral("vrzbundle: %1, %2: %3").arg(oldPath, newPath, why));
        return CliUsageError;
    }
    // Both ways to fail have returned by now, so a failed comparison puts no partial JSON on the
    // output.
    if (a.json) {
        JsonArrayLines list(report, JsonObject()
                                        .add("format", 1)
                                        .add("old", oldPath)
                                        .add("new", newPath)
                                        .open()
                                        + QStringLiteral(", \"resources\": "));
        for (const ResourceDiff &d : diff.resources)
            list.add(resourceJson(d));
        list.finish(QStringLiteral(", \"summary\": ") + countsJson(diff.counts) + QLatin1Char('}'));
    } else {
        for (const ResourceDiff &d : diff.resources) {
            const QString line = resourceDiffLine(d);
            // An empty line means there is nothing to tell about that resource in text; the JSON
            // list above keeps every entry.
            if (!line.isEmpty())
                report.line(line);
        }
        report.line(diff.counts.text());
    }
    return diff.counts.differ() ? CliItemFailed : CliOk;
}

QString resourcesText(int n)
{
    return n == 1 ? QStringLiteral("1 resource") : QStringLiteral("%1 resources").arg(n);
}

int diffOfFolders(const Arguments &a, Reporter &report)
{
    const QString &oldPath = a.positional[0];
    const QString &newPath = a.positional[1];
    DiffCounts total;
    int bundlesAdded = 0, bundlesRemoved = 0, bundlesChanged = 0, bundlesSame = 0;
    bool trouble = false;
    // Filled only for JSON, so the callback below also uses it to tell which output is wanted.
    std::optional<JsonArrayLines> bundles;
    if (a.json)
        bundles.emplace(report, JsonObject().add("format", 1).add("old", oldPath).add("new", newPath).open()
                                    + QStringLiteral(", \"bundles\": "));
    QString why;
    const bool walked = diffFolders(
        oldPath, newPath,
        [&](const FolderBundleDiff &f) {
            // A bundle that could not be compared enters none of the counts. It is reported, the
            // walk is told to go on, and the flag decides the exit status at the end.
            if (!f.ok) {
                trouble = true;
                report.failure(QStringLiteral("vrzbundle: cannot compare %1: %2").arg(f.path, f.error));
                if (bundles)
                    bundles->add(JsonObject().add("path", f.path).add("status", "error").add("error", f.error).text());
                return true;
            }
            // Added before the output forms part ways, so text and JSON end with the same totals.
            total += f.diff.counts;
            switch (f.status) {
            case DiffStatus::Added:
                ++bundlesAdded;
                break;
            case DiffStatus::Removed:
                ++bundlesRemoved;
                break;
            case DiffStatus::Same:
                ++bundlesSame;
                break;
            // Whatever is not added, removed or same counts as changed, so the four numbers add up
            // to the bundles compared without error.
            default:
                ++bundlesChanged;
            }
            if (bundles) {
                QString resources;
                // Each resource goes on its own line, indented inside its bundle's entry; a bundle
                // with no resources gives a plain [].
                for (const ResourceDiff &d : f.diff.resources)
                    resources += (resources.isEmpty() ? QStringLiteral("\n    ") : QStringLiteral(",\n    "))
                                 + resourceJson(d);
                bundles->add(JsonObject()
                                 .add("path", f.path)
                                 .add("status", diffStatusName(f.status))
                                 .addRaw("resources", QLatin1Char('[') + resources
                                                          + (resources.isEmpty() ? QString() : QStringLiteral("\n  "))
                                                          + QLatin1Char(']'))
                                 .addRaw("summary", countsJson(f.diff.counts))
                                 .text());
                return true;
            }
            // A bundle found on one side only gets a single line with its resource count instead
            // of a line per resource. Padding the status to 9 characters lines up the paths: a
            // 5-letter status gets four spaces, a 7-letter one two.
            if (f.status == DiffStatus::Added || f.status == DiffStatus::Removed) {
                report.line(diffStatusName(f.status).leftJustified(9) + f.path + QStringLiteral(" (")
                            + resourcesText(int(f.diff.resources.size())) + QLatin1Char(')'));
                return true;
            }
            for (const ResourceDiff &d : f.diff.resources) {
                const QString line = resourceDiffLine(d);
                if (!line.isEmpty())
                    report.line(f.path + QStringLiteral(": ") + line);
            }
            return true;
        },
        progressOptions(report), &why);
    if (!walked) {
        report.failure(QStringLiteral("vrzbundle: %1, %2: %3").arg(oldPath, newPath, why));
        return CliUsageError;
    }
    const QString bundleCounts = QStringLiteral("%1 added, %2 changed, %3 removed, %4 same")
                                     .arg(bundlesAdded)
                                     .arg(bundlesChanged)
                                     .arg(bundlesRemoved)
                                     .arg(bundlesSame);
    if (bundles) {
        bundles->finish(QStringLiteral(", \"bundleSummary\": ")
                        + JsonObject()
                              .add("added", bundlesAdded)
                              .add("changed", bundlesChanged)
                              .add("removed", bundlesRemoved)
                              .add("same", bundlesSame)
                              .text()
                        + QStringLiteral(", \"summary\": ") + countsJson(total) + QLatin1Char('}'));
    } else {
        report.line(QStringLiteral("bundles: ") + bundleCounts);
        report.line(total.text());
    }
    // Trouble outranks differences: with a bundle left uncompared, neither "same" nor "differ"
    // would be a full answer.
    if (trouble)
        return CliUsageError;
    // Added and removed bundles are tested on their own because the total counts resources: a
    // bundle with none, present on one side only, leaves the total at zero though the folders
    // differ.
    return total.differ() || bundlesAdded || bundlesRemoved ? CliItemFailed : CliOk;
}

} // namespace

int diffCommand(const Arguments &a, Reporter &report)
{
    const QFileInfo oldInfo(a.positional[0]);
    const QFileInfo newInfo(a.positional[1]);
    // A path that does not exist is not a folder either: two missing paths go on to the bundle
    // comparison, where opening fails, while a folder and a missing path end in the usage error.
    if (oldInfo.isDir() && newInfo.isDir())
        return diffOfFolders(a, report);
    if (oldInfo.isDir() || newInfo.isDir())
        return report.usageError(QStringLiteral("diff compares two bundles or two folders, not a bundle and a folder"));
    return diffOfBundles(a, report);
}
