/*
 * Runs one vrzbundle command line and gives its exit status. runCli guards runCommand against
 * running out of memory and checks that the output was really written; runCommand answers --help
 * and --version, finds the row in kCommands, parses the options that row allows, checks the count
 * of positional arguments and calls the row's function. The functions here open the bundle, send
 * results through report.line and problems through report.failure, and return a status. extract,
 * raw and png differ only in what they pass to runBatch, while list and verify stream their
 * entries through walkEntries.
 */
#include "commands.h"

#include "arguments.h"
#include "diffcommand.h"
#include "importcommands.h"
#include "jsonout.h"
#include "modcommands.h"
#include "reporter.h"

#include "commands/batchexport.h"
#include "commands/bundlecheck.h"
#include "commands/rebuild.h"
#include "commands/resourcetexts.h"
#include "container/atomicfile.h"
#include "container/bundlefile.h"
#include "container/inputfile.h"
#include "container/replacementfile.h"
#include "content/ddsconvert.h"
#include "content/ddstexture.h"
#include "content/textureimport.h"
#include "pictures/texturepng.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QTextStream>

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include <sys/stat.h>

using namespace vrz;

namespace {

// Returns the usage status rather than the item status, since without a bundle there was no item
// to work on; the help text promises scripts this difference.
int cannotOpen(Reporter &report, const QString &path, const QString &why)
{
    report.failure(QStringLiteral("vrzbundle: cannot open bundle %1: %2").arg(path, why));
    return CliUsageError;
}

// A command on a few named resources reads only their entries, so it costs the same whatever the
// entry table declares; the others read the whole table once.
bool openBundle(BundleFile &bundle, const QString &path, bool fewResources, QString *why)
{
    BundleFile::OpenOptions options;
    if (fewResources)
        options.table = BundleFile::EntryTable::OnDemand;
    return bundle.open(path, options, why);
}

// Looked up by the name's own bytes (QFileInfo would look up another name for one that is not UTF-8).
bool statPath(const QString &path, struct stat *st)
{
    return ::stat(nativePath(path).constData(), st) == 0;
}

QString itemName(int index)
{
    return resourceBaseName(index);
}

QString filesWritten(int count, const QString &dir)
{
    return QStringLiteral("%1 %2 written to %3")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("file") : QStringLiteral("files"), dir);
}

// The numbers of a resource as --tsv and --json give them, in this order and under these names.
struct ResourceField
{
    const char *name;
    // A pointer to the member, so one table serves each output: r.*f.field reads the number. It
    // must be tested for null first.
    quint32 ResourceInfo::*field; // null: the type's name
};
// The row order is the column order of --tsv, and the names are the keys of --json. The help of
// list spells out the same order, so a change here has to be made there too.
const ResourceField kResourceFields[] = {
    {"type", &ResourceInfo::type},
    {"typeName", nullptr},
    {"headerSize", &ResourceInfo::headerSize},
    {"bodySize", &ResourceInfo::bodySize},
    {"headerPackedSize", &ResourceInfo::headerPackedSize},
    {"bodyPackedSize", &ResourceInfo::bodyPackedSize},
    {"headerOffset", &ResourceInfo::headerOffset},
    {"bodyOffset", &ResourceInfo::bodyOffset},
};

// "type" is the name and "typeCode" the number, as in every other document of vrzbundle (diff,
// mod), so that a script reading "type" gets the same kind of value from each command.
JsonObject &addResourceFields(JsonObject &o, const ResourceInfo &r)
{
    o.add("type", resourceTypeName(r.type)).add("typeCode", r.type);
    for (const ResourceField &f : kResourceFields) {
        // Skips the two rows about the type, which are already in the object under other keys: the
        // number as "typeCode" and the name as "type". The null test comes first because reading
        // through a null member pointer is undefined.
        if (f.field && f.field != &ResourceInfo::type)
            o.add(f.name, r.*f.field);
    }
    return o;
}

QString resourceJson(int i, const ResourceInfo &r)
{
    JsonObject o;
    o.add("index", i).add("name", itemName(i));
    return addResourceFields(o, r).text();
}

// A walk of the entry table that stopped part of the way: the document still closes, so a script
// reads what came and the reason.
int entryTableUnreadable(std::optional<JsonArrayLines> &json, Reporter &report, const QString &bundle,
                         const QString &error)
{
    // Closes the array and then the object that was left open around it, with the reason as its
    // last key. In the text forms the rows already printed simply stay.
    if (json)
        json->finish(QStringLiteral(", \"error\": ") + jsonString(error) + QLatin1Char('}'));
    report.failure(QStringLiteral("vrzbundle: %1: the entry table could not be read: %2").arg(bundle, error));
    // The bundle did open, so this counts as a failed item and not as a bundle that cannot be
    // opened.
    return CliItemFailed;
}

// The table is walked a slice at a time rather than loaded, so a bundle that declares millions of
// entries costs the same memory as one of ten, and --json streams its array the same way.
int listCommand(const Arguments &a, Reporter &report)
{
    QString error;
    BundleFile bundle;
    if (!openBundle(bundle, a.positional[0], true, &error))
        return cannotOpen(report, a.positional[0], error);
    if (a.tsv) {
        QString head = QStringLiteral("index");
        for (const ResourceField &f : kResourceFields)
            head += QLatin1Char('\t') + QLatin1String(f.name);
        report.line(head);
    }
    // Stays empty without --json, and the code below tests it to choose the form. The text given
    // here is an object left open up to the "resources" key; the finish call after the walk
    // supplies the closing brace. The count comes before the array, so a reader can tell how many
    // entries to expect even if the walk stops early.
    std::optional<JsonArrayLines> json;
    if (a.json)
        json.emplace(report, JsonObject()
                                 .add("format", 1)
                                 .add("bundle", a.positional[0])
                                 .add("resourceCount", bundle.resourceCount())
                                 .open()
                                 + QStringLiteral(", \"resources\": "));
    // The callback returns true in each form, so it does not end the walk itself; a false result
    // here means the table could not be read, with the reason in error.
    const bool walked = bundle.walkEntries(
        [&](int i, const BundleEntry &, const ResourceInfo &r) {
            if (json) {
                json->add(resourceJson(i, r));
                return true;
            }
            if (!a.tsv) {
                report.line(resourceRowText(i, r));
                return true;
            }
            QString row = QString::number(i);
            // The cells come from the same rows as the header line, which keeps the columns
            // aligned. The typeName cell has no number to read and takes the name instead.
            for (const ResourceField &f : kResourceFields)
                row += QLatin1Char('\t') + (f.field ? QString::number(r.*f.field) : resourceTypeName(r.type));
            report.line(row);
            return true;
        },
        &error);
    if (!walked)
        return entryTableUnreadable(json, report, a.positional[0], error);
    if (json)
        json->finish(QStringLiteral("}"));
    return CliOk;
}

int infoCommand(const Arguments &a, Reporter &report)
{
    QString error;
    int index = 0;
    // Parsed before the bundle is opened, so a mistyped INDEX is reported as a usage error even
    // when the bundle is missing too.
    if (!parseIndex(a.positional[1], &index, &error))
        return report.usageError(error);
    BundleFile bundle;
    if (!openBundle(bundle, a.positional[0], true, &error))
        return cannotOpen(report, a.positional[0], error);
    // parseIndex admits digits only, so the index cannot be negative and the upper bound is the
    // one test needed. It must come before the entry is read.
    if (index >= bundle.resourceCount()) {
        report.failure(itemName(index) + QStringLiteral(": ") + missingResourceItem(bundle, index).error);
        return CliItemFailed;
    }
    // An entry the file no longer holds would read as a resource of nothing.
    const QString unreadable = bundle.entryProblem(index);
    if (!unreadable.isEmpty()) {
        report.failure(itemName(index) + QStringLiteral(": ") + unreadable);
        return CliItemFailed;
    }
    const ResourceDescription d = describeResource(bundle, bundle.resource(index));
    if (a.json) {
        const ResourceInfo &r = bundle.resource(index);
        const ResourceCrcs crcs = resourceCrcs(bundle, r);
        // Eight hex digits with leading zeros, as a JSON string: 0x1a2b becomes "00001a2b". A CRC
        // that could not be taken is null, so that it cannot be mistaken for a CRC of zero.
        const auto crc = [](bool valid, quint32 value) {
            return valid ? jsonString(QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'))) : QStringLiteral("null");
        };
        JsonObject o;
        o.add("format", 1).add("bundle", a.positional[0]).add("index", index).add("name", itemName(index));
        addResourceFields(o, r);
        o.addRaw("headerCrc32", crc(crcs.headerValid, crcs.header))
            .addRaw("bodyCrc32", crc(crcs.bodyValid, crcs.body))
            .addRaw("fullCrc32", crc(crcs.fullValid, crcs.full));
        // The key is present either way, null when there is no problem, so a script need not test
        // whether it exists.
        if (crcs.problem.isEmpty())
            o.addNull("problem");
        else
            o.add("problem", crcs.problem);
        report.line(o.text());
        // The document has been printed by now: a script gets the sizes and the CRCs that could be
        // taken, and the failure shows in the status and the message.
        if (!d.crcProblem.isEmpty()) {
            report.failure(QStringLiteral("%1: no CRC: %2").arg(itemName(index), d.crcProblem));
            return CliItemFailed;
        }
        return CliOk;
    }
    report.line(QStringLiteral("File type: ") + d.type);
    report.line(QStringLiteral("File header packed size: ") + d.headerPacked);
    report.line(QStringLiteral("File header unpacked size: ") + d.headerUnpacked);
    report.line(QStringLiteral("File data packed size: ") + d.dataPacked);
    report.line(QStringLiteral("File data unpacked size: ") + d.dataUnpacked);
    report.line(QStringLiteral("File header CRC32: ") + d.headerCrc);
    report.line(QStringLiteral("File data CRC32: ") + d.dataCrc);
    report.line(QStringLiteral("Full file CRC32: ") + d.fullCrc);
    // A CRC that could not be taken is a part that cannot be read: said, and a failure.
    if (!d.crcProblem.isEmpty()) {
        report.failure(QStringLiteral("%1: no CRC: %2").arg(itemName(index), d.crcProblem));
        return CliItemFailed;
    }
    return CliOk;
}

// What extract, raw and png share: the bundle, the output folder and the resources to write.
struct BatchJob
{
    QString outDir;
    // Ascending and without duplicates, whichever way prepareBatch filled it; checkTextures
    // searches it by halves and depends on that order.
    std::vector<int> indices;
};

// writes: the types the command writes when no INDEX is given; allowedTypes: the --type values it
// takes (empty: every one).
bool prepareBatch(const Arguments &a, const BundleFile &bundle, const std::function<bool(quint32)> &writes,
                  const QStringList &allowedTypes, BatchJob &job, QString *error)
{
    job.outDir = a.positional[1];
    const QStringList indexTexts = a.positional.mid(2);
    // The two are rival ways to choose resources, so giving both is refused rather than one
    // silently winning.
    if (a.type && !indexTexts.isEmpty()) {
        *error = QStringLiteral("give either --type or a list of INDEX, not both");
        return false;
    }
    // Joined with "s and " and closed by the "s" in the text: for extract the message reads
    // "extract writes textures and models only: --type material has nothing to write".
    if (a.type && !allowedTypes.isEmpty() && !allowedTypes.contains(a.typeText)) {
        *error = QStringLiteral("%1 writes %2s only: --type %3 has nothing to write")
                     .arg(a.command, allowedTypes.join(QStringLiteral("s and ")), a.typeText);
        return false;
    }
    if (!indexTexts.isEmpty()) {
        // The numbers are not compared with the resource count here, nor are their types compared
        // with writes; only the choice without INDEX filters by type.
        for (const QString &t : indexTexts) {
            int index = 0;
            if (!parseIndex(t, &index, error))
                return false;
            job.indices.push_back(index);
        }
        // Index order, each once, whatever order the user typed.
        std::sort(job.indices.begin(), job.indices.end());
        job.indices.erase(std::unique(job.indices.begin(), job.indices.end()), job.indices.end());
        return true;
    }
    for (int i = 0; i < bundle.resourceCount(); ++i) {
        const quint32 type = bundle.resource(i).type;
        // Both tests must hold: extract --type texture drops the models that extract alone would
        // write.
        if (writes(type) && (!a.type || typeMatches(*a.type, type)))
            job.indices.push_back(i);
    }
    return true;
}

// What writes the files of one batch command, for the bundle it opened.
using WriterFor = std::function<std::unique_ptr<ItemWriter>(const BundleFile &)>;
// A command's own checks of its arguments against the opened bundle and the listed resources,
// before anything is written: false with a usage error.
using BatchCheck = std::function<bool(const BundleFile &, const BatchJob &, QString *)>;

// extract, raw and png: the arguments checked, the bundle opened, then the one export loop over the
// listed resources with progress, a line per failure and the closing count. writes says which types
// the command writes; allowedTypes, which --type values it takes (empty: all).
int runBatch(const Arguments &a, Reporter &report, const std::function<bool(quint32)> &writes,
             const QStringList &allowedTypes, const WriterFor &writerFor, const BatchCheck &check = {})
{
    QString error;
    BundleFile bundle;
    BatchJob job;
    QString openError;
    // With INDEX arguments only their entries are needed; without them the type of each resource
    // is read to choose, so the whole table is loaded. A failure is kept in openError and reported
    // later, because a mistake in the arguments is to be named first.
    const bool opened = openBundle(bundle, a.positional[0], a.positional.size() > 2, &openError);
    if (!prepareBatch(a, bundle, writes, allowedTypes, job, &error))
        return report.usageError(error);
    if (!opened)
        return cannotOpen(report, a.positional[0], openError);
    // Runs only on an opened bundle, since the checks look resources up, and before makeFolders,
    // so a refused argument leaves no new folder behind.
    if (check && !check(bundle, job, &error))
        return report.usageError(error);
    // Nothing has been written yet, so a folder that cannot be made ends the command like a usage error.
    if (!makeFolders(job.outDir, &error)) {
        report.failure(QStringLiteral("vrzbundle: cannot create directory %1: %2").arg(job.outDir, error));
        return CliUsageError;
    }
    // The number of chosen resources is the length of the progress; the callback below makes one
    // step per item, failed ones included.
    report.startWork(a.command, int(job.indices.size()));
    // A note belongs to an item that was written, so it goes out as a warning and does not change
    // the exit status, which follows summary.failed alone.
    const ExportItemDone done = [&report](const ExportItem &item) {
        if (!item.ok)
            report.failure(QStringLiteral("%1: %2").arg(itemName(item.index), item.error));
        else if (!item.note.isEmpty())
            report.failure(QStringLiteral("%1: warning: %2").arg(itemName(item.index), item.note));
        report.step();
    };
    ExportOptions options;
    options.workers = a.jobs;
    // The writers refer to bundle, and done refers to report, so both have to outlive this call;
    // the options carry --jobs, where 0 leaves one thread per core.
    const ExportSummary summary =
        exportItems(bundle, job.outDir, job.indices, [&] { return writerFor(bundle); }, done, {}, options);
    report.line(filesWritten(summary.written, job.outDir));
    return summary.failed ? CliItemFailed : CliOk;
}

int rawCommand(const Arguments &a, Reporter &report)
{
    // Accepts each type, and the empty list lets --type take all its values.
    return runBatch(a, report, [](quint32) { return true; }, {},
                    [](const BundleFile &bundle) { return std::make_unique<RawWriter>(bundle); });
}

// Each --with-texture pair names a model that is extracted and a texture of the bundle.
bool checkTextures(const Arguments &a, const BundleFile &bundle, const BatchJob &job, QString *error)
{
    // The pairs are checked in the order given, the model before its texture, and the first
    // mistake ends the command with the pair named in the message.
    for (const auto &[model, texture] : a.textures) {
        const QString given = QStringLiteral("--with-texture %1=%2: ").arg(model).arg(texture);
        for (const auto &[index, wanted] : {std::pair<int, quint32>{model, ResourceModel},
                                           std::pair<int, quint32>{texture, ResourceTexture}}) {
            // Must come before the type is read: a number past the end of the table has no type to
            // compare.
            if (!bundle.hasResource(index)) {
                *error = given + itemName(index) + QStringLiteral(": ") + missingResourceItem(bundle, index).error;
                return false;
            }
            const quint32 type = bundle.resource(index).type;
            if (type != wanted) {
                *error = given + itemName(index) + QStringLiteral(" is ")
                         + wrongTypeReason(type, wanted == ResourceModel ? QStringLiteral("a model")
                                                                         : QStringLiteral("a texture"));
                return false;
            }
        }
        // A picture for a model that is not written would be lost without a word. For example,
        // "--type texture --with-texture 3=9" is refused, because only textures are in the list
        // then. The search needs job.indices sorted, as prepareBatch leaves it.
        if (!std::binary_search(job.indices.begin(), job.indices.end(), model)) {
            *error = given + itemName(model) + QStringLiteral(" is not among the resources extracted");
            return false;
        }
    }
    return true;
}

int extractCommand(const Arguments &a, Reporter &report)
{
    ModelExportOptions models;
    models.format = a.glbModels ? ModelFormat::Glb : a.objObjects ? ModelFormat::ObjObjects : ModelFormat::Obj;
    // parseWithTexture has refused a second texture for the same model, so no entry is overwritten
    // here.
    for (const auto &[model, texture] : a.textures)
        models.textures[model] = texture;
    return runBatch(
        a, report, [](quint32 type) { return type == ResourceTexture || type == ResourceModel; },
        {QStringLiteral("texture"), QStringLiteral("model")},
        [&models](const BundleFile &bundle) {
            // A copy for each writer, because makePictures is bound to the bundle that runBatch
            // opened, and models itself is shared by reference and stays unchanged.
            ModelExportOptions forBundle = models;
            forBundle.makePictures = [&bundle] { return std::make_unique<TexturePngPictures>(bundle); };
            return std::make_unique<TextureModelWriter>(bundle, forBundle);
        },
        [&a](const BundleFile &bundle, const BatchJob &job, QString *error) {
            return checkTextures(a, bundle, job, error);
        });
}

int pngCommand(const Arguments &a, Reporter &report)
{
    // Allowing --type texture changes nothing in the choice; any other type is refused by
    // prepareBatch instead of giving an empty run.
    return runBatch(a, report, [](quint32 type) { return type == ResourceTexture; }, {QStringLiteral("texture")},
                    [](const BundleFile &bundle) { return std::make_unique<PictureWriter>(bundle); });
}

int ddsToVrzCommand(const Arguments &a, Reporter &report)
{
    QString error;
    report.startWork(a.command, int(a.positional.size()));
    bool failed = false;
    // The inputs do not depend on one another: one that fails is named and the rest are still
    // converted, with the failure kept for the exit status.
    for (const QString &input : a.positional) {
        const QString output = rawTextureNameFor(input);
        if (output.isEmpty()) {
            report.failure(QStringLiteral("%1: the name does not end in .dds").arg(input));
            // The tests go from the name to the file to its content, so the message names the
            // first thing that is wrong. An empty output name is how rawTextureNameFor says that
            // the ending does not fit.
            failed = true;
        } else if (struct stat st; !statPath(input, &st)) {
            report.failure(QStringLiteral("%1: no such file").arg(input));
            failed = true;
        } else if (!convertDDSToRaw(input, &error)) {
            report.failure(QStringLiteral("%1: not converted: %2").arg(input, error));
            failed = true;
        } else {
            // The path of the new file is the result, printed alone on its line so that a script
            // can use it directly.
            report.line(output);
        }
        report.step();
    }
    return failed ? CliItemFailed : CliOk;
}

int assembleCommand(const Arguments &a, Reporter &report)
{
    QString error;
    const QString bundlePath = a.positional[0];
    int resourceCount = 0;
    {
        // Only the resource count is needed, for the warnings further down. The block ends this
        // bundle's life before rebuildBundle works on the same path.
        BundleFile bundle;
        if (!openBundle(bundle, bundlePath, true, &error))
            return cannotOpen(report, bundlePath, error);
        resourceCount = bundle.resourceCount();
    }
    // As the assembler dialog keeps them: by file name, the name alone telling the resource.
    QStringList names;
    // From file name to the path the user gave. The names select the resources and the paths tell
    // where the bytes are, so rebuildBundle needs both.
    QMap<QString, QString> paths;
    // The whole list is checked before the rebuild starts, so one bad file stops the command with
    // nothing written.
    for (const QString &path : a.positional.mid(1)) {
        struct stat st;
        if (!statPath(path, &st))
            return report.usageError(QStringLiteral("%1: no such file").arg(path));
        // Comes before isReplacementFile, so that a folder or a device is refused for what it is
        // before its content is looked at.
        if (!isRegularFile(path, &error))
            return report.usageError(QStringLiteral("%1: %2").arg(path, error));
        if (!isReplacementFile(path))
            return report.usageError(QStringLiteral("%1 is not a replacement file (a raw texture file: \"VRZO\", "
                                                     "version 1, as dds2vrz writes it)")
                                          .arg(path));
        // The body's unpacked size must fit the 24 bits of a size word; refused before anything is written.
        const qint64 body = qint64(st.st_size) - kRawTextureHeaderEnd;
        if (body > qint64(kSizeWordMask))
            return report.usageError(QStringLiteral("%1: its texture data of %2 bytes is more than the %3 bytes a "
                                                     "bundle entry can hold")
                                          .arg(path)
                                          .arg(body)
                                          .arg(kSizeWordMask));
        const QString name = QFileInfo(path).fileName();
        // a/file_0007.vrz and b/file_0007.vrz would both replace resource 7, and a map keyed by
        // name could hold only one of them, so the second is refused and both paths are named.
        if (paths.contains(name))
            return report.usageError(
                              QStringLiteral("%1 repeats the replacement name %2 of %3").arg(path, name, paths[name]));
        names << name;
        paths.insert(name, path);
    }
    for (const QString &name : names) {
        // A negative index means the name does not have the replacement form. Such a file, or one
        // numbered past the end, only draws a warning and the rebuild goes on with the others: in
        // a bundle of 10 resources the last usable number is 9.
        const int index = resourceIndexOfReplacementName(name);
        if (index < 0 || index >= resourceCount)
            report.failure(QStringLiteral("warning: %1 matches no resource of %2, which has %3")
                               .arg(name, bundlePath)
                               .arg(resourceCount));
    }
    if (!rebuildBundle(bundlePath, names, paths, &error)) {
        report.failure(QStringLiteral("%1: not assembled: %2").arg(bundlePath, error));
        return CliItemFailed;
    }
    report.line(rebuiltBundlePath(bundlePath));
    return CliOk;
}

int verifyCommand(const Arguments &a, Reporter &report)
{
    QString error;
    BundleFile bundle;
    if (!openBundle(bundle, a.positional[0], true, &error))
        return cannotOpen(report, a.positional[0], error);
    const int count = bundle.resourceCount();
    report.startWork(a.command, count);
    // One checker for the whole walk, tied to the bundle, which therefore has to be declared
    // before it.
    ResourceChecker checker(bundle);
    int problems = 0;
    std::optional<JsonArrayLines> json;
    // The counts are not known until the walk ends, so they follow the array instead of standing
    // before it: the problems are written as they are found and need not be held in memory.
    if (a.json)
        json.emplace(report, JsonObject().add("format", 1).add("bundle", a.positional[0]).open()
                                 + QStringLiteral(", \"problems\": "));
    const bool walked = bundle.walkEntries(
        [&](int i, const BundleEntry &, const ResourceInfo &r) {
            // One resource can have several problems. Each gets its own line and adds to the
            // total, so problemCount may be larger than the number of resources with a fault.
            for (const ResourceProblem &p : checker.check(r)) {
                if (json)
                    json->add(JsonObject()
                                  .add("index", i)
                                  .add("name", itemName(i))
                                  .add("problem", p.text)
                                  .add("unreadable", p.unreadable)
                                  .text());
                else
                    report.line(QStringLiteral("%1: %2").arg(itemName(i), p.text));
                ++problems;
            }
            // Once per resource, not per problem, to match the count given to startWork.
            report.step();
            return true;
        },
        &error);
    if (!walked)
        return entryTableUnreadable(json, report, a.positional[0], error);
    // Reached only after a complete walk, so "checked" is never claimed for a table that broke
    // off. The text form ends with a line such as "12 resources checked, 1 problem".
    if (json)
        json->finish(QStringLiteral(", \"checked\": %1, \"problemCount\": %2}").arg(count).arg(problems));
    else
        report.line(QStringLiteral("%1 %2 checked, %3")
                        .arg(count)
                        .arg(count == 1 ? QStringLiteral("resource") : QStringLiteral("resources"))
                        .arg(problems == 0   ? QStringLiteral("no problems")
                             : problems == 1 ? QStringLiteral("1 problem")
                                             : QStringLiteral("%1 problems").arg(problems)));
    // Problems found give a failure status even though the command itself ran to its end, so a
    // script can test the status alone.
    return problems ? CliItemFailed : CliOk;
}

// One row per command: its help, the arguments and options it takes, and the function that runs it.
// --help, the usage errors and the dispatch all read this table.
struct Command
{
    const char *name;
    const char *synopsis; // the arguments, as help and usage errors show them
    const char *help;     // lines of the help text, '\n' between them
    // Options and their values are not counted. runCommand enforces this number, and the run
    // functions rely on it when they read positional[0] or positional[1] without a test of their
    // own.
    int least;            // positional arguments
    int most;             // -1: no limit
    // parseArguments refuses an option whose flag is missing here, naming the command in the
    // message.
    unsigned options;     // CommandOption flags
    int (*run)(const Arguments &, Reporter &);
};

// The names must differ, since findCommand takes the first match. The mod commands hold a space in
// their name and are reached by joining the first two words of the line. Row order is the order of
// the help text.
const Command kCommands[] = {
    {"list", "[--tsv | --json] BUNDLE",
     "one line per resource, as the window lists it: file_0007 (texture) [2 KB];\n"
     "--tsv: a header line, then index, type, typeName, headerSize, bodySize,\n"
     "headerPackedSize, bodyPackedSize, headerOffset, bodyOffset per resource;\n"
     "--json: those numbers under those names, and name, in \"resources\"",
     1, 1, OptionTsv | OptionJson, listCommand},
    {"info", "[--json] BUNDLE INDEX", "the file information of one resource, 8 lines", 2, 2, OptionJson, infoCommand},
    {"extract",
     "[--jobs N] [--type texture|model] [--models glb|obj|obj-objects] [--with-texture MODEL=TEXTURE...] BUNDLE "
     "OUTDIR "
     "[INDEX...]",
     "textures as OUTDIR/file_NNNN.dds, models as OUTDIR/file_NNNN.obj\n"
     "(or .glb); without INDEX every texture and model",
     2, -1, OptionType | OptionJobs | OptionModels | OptionWithTexture, extractCommand},
    {"raw", "[--jobs N] [--type TYPE] BUNDLE OUTDIR [INDEX...]",
     "the unpacked bytes of any resource as OUTDIR/file_NNNN.vrz;\n"
     "without INDEX every resource",
     2, -1, OptionType | OptionJobs, rawCommand},
    {"png", "[--jobs N] [--type texture] BUNDLE OUTDIR [INDEX...]",
     "the top level of textures as OUTDIR/file_NNNN.png, as the game\n"
     "shows it; without INDEX every texture",
     2, -1, OptionType | OptionJobs, pngCommand},
    {"dds2vrz", "DDS...",
     "each DXT1, DXT5 or 32-bit DDS file as a raw texture file beside it,\n"
     "its final .dds replaced by .vrz",
     1, -1, 0, ddsToVrzCommand},
    {"assemble", "BUNDLE VRZ...",
     "rebuild BUNDLE into BUNDLE.temp with the given raw texture files:\n"
     "file_NNNN.vrz replaces resource NNNN",
     2, -1, 0, assembleCommand},
    {"verify", "BUNDLE",
     "check every resource: parts inside the file, streams that inflate to\n"
     "exactly their declared size, textures and models that parse;\n"
     "one line per problem",
     1, 1, OptionJson, verifyCommand},
    {"diff", "[--json] OLD NEW",
     "what changed from bundle OLD to bundle NEW, or between two folders\n"
     "of bundles (matched by their path in the folder): resources matched\n"
     "by content, one line per resource added, changed, removed or moved,\n"
     "then \"2 added, 1 changed, 1 removed, 10 moved, 0 same\"",
     2, 2, OptionJson, diffCommand},
    {"import", "[--resize] BUNDLE OUTDIR INDEX=IMAGE...",
     "each IMAGE made into a replacement file for texture INDEX,\n"
     "OUTDIR/file_NNNN.vrz: the texture's format (DXT1, DXT5 or 32-bit),\n"
     "size, mip levels and header kept, the levels made from IMAGE",
     3, -1, OptionResize, importCommand},
    {"replace", "[--resize] [--output PATH | --in-place] BUNDLE INDEX=IMAGE...",
     "import them, rebuild BUNDLE into BUNDLE.temp (or PATH, or BUNDLE\n"
     "itself) with them as assemble does, check it, print its path;\n"
     "any refused IMAGE: nothing written",
     2, -1, OptionResize | OptionOutput | OptionInPlace, replaceCommand},
    {"mod create", "[--name N] [--version V] [--author A] [--description D] OUT.vrzmod ORIGINAL EDITED",
     "a mod package of every resource whose content differs between two\n"
     "bundles or two game folders; or OUT.vrzmod BUNDLE INDEX=FILE... with\n"
     "the files replace takes",
     3, -1, OptionModMeta | OptionResize, modCreateCommand},
    {"mod info", "[--json] MOD", "what a mod package holds, every part checked", 1, 1, OptionJson, modInfoCommand},
    {"mod apply", "[--dry-run] [--json] [--partial] [--override] MOD... GAME",
     "apply mods to GAME (a game folder, or one bundle): each change found by\n"
     "content; all or nothing unless --partial",
     2, -1, OptionJson | OptionDryRun | OptionPartial | OptionOverride, modApplyCommand},
    {"mod list", "[--json] GAME", "the mods installed in GAME, in order, and the bundles a game\n"
                                  "update changed since",
     1, 1, OptionJson, modListCommand},
    {"mod remove", "NAME GAME", "take a mod out: each bundle it changed gets back the bytes it had\n"
                                "before it",
     2, 2, 0, modRemoveCommand},
    {"mod reapply", "[--dry-run] [--json] [--partial] [--override] GAME",
     "after a game update: every installed mod applied again to the new\n"
     "bundles, by the same rules",
     1, 1, OptionJson | OptionDryRun | OptionPartial | OptionOverride, modReapplyCommand},
};

struct OptionHelp
{
    const char *name;
    const char *help;
};
// Help text only: the parser does not read it. A new option needs its flag and its parsing in the
// arguments files, the flag in the rows of the commands that take it, and its description here.
const OptionHelp kOptions[] = {
    {"--type TYPE", "texture, model, material or unknown: every resource of that type, instead of\n"
                    "a list of INDEX (extract takes texture or model, png texture)"},
    {"--jobs N", "extract, raw, png: work on N threads (default: one per core); the files and\n"
                 "messages are the same and in the same order whatever N is"},
    {"--models FORMAT", "extract: models as obj (Wavefront OBJ text, the default) or glb (binary\n"
                        "glTF 2.0): one mesh per model mesh, Object_0, Object_1, ..., the same\n"
                        "positions, normals, texture coordinates and triangles in both;\n"
                        "obj-objects: the OBJ with an o line before each group, for 3D programs\n"
                        "that join an OBJ's groups into one object (Blender 3.4)"},
    {"--with-texture MODEL=TEXTURE", "extract: give model MODEL the picture of texture TEXTURE (the PNG\n"
                                     "that png writes): embedded in a glb as its base colour; beside an\n"
                                     "OBJ as file_NNNN.png with file_NNNN.mtl. May be repeated"},
    {"--tsv", "list as tab-separated numbers"},
    {"--json", "list, info, verify, diff, mod info, apply, list, reapply: one JSON document\n"
               "for scripts, \"format\": 1 and keys that keep their meaning; list and verify\n"
               "stream it for any count"},
    {"--resize", "import, replace: scale a picture of another size to the texture's size\n"
                 "(without it such a picture is refused)"},
    {"--output PATH", "replace: write the rebuilt bundle to PATH instead of BUNDLE.temp (a PATH\n"
                      "that is BUNDLE itself, or a link to it, is --in-place)"},
    {"--in-place", "replace: write the rebuilt bundle over BUNDLE once it checks out; the\n"
                   "original is kept as BUNDLE.orig unless that file exists already"},
    {"--name N", "mod create: the mod's name (default: OUT's name without .vrzmod); also\n"
                 "--version V, --author A and --description D"},
    {"--dry-run", "mod apply, reapply: say where each change goes, write nothing"},
    {"--partial", "mod apply, reapply: apply the changes that fit, name the rest"},
    {"--override", "mod apply, reapply: a change to a resource another installed mod changed\n"
                   "is applied over it (the later mod wins; removing either keeps the other's)"},
    {"--help", "this text"},
    {"--version", "the program's version"},
};

// Printed after the tables. The exit statuses given here are a promise to scripts, so a change to
// what a command returns has to be matched in this text.
const char kUsageEnd[] =
    "INDEX is a resource's number as the list shows it (7 or 0007). Resources are worked in index\n"
    "order. OUTDIR is created when missing; files of the same name in it are replaced, each written\n"
    "whole or not at all.\n"
    "IMAGE is a PNG, JPEG, BMP or TGA picture, or a DDS file: a DDS of the texture's format, size and\n"
    "mip levels is taken unchanged, any other DDS is decoded (DXT1, DXT5, uncompressed RGB) and\n"
    "encoded again like a picture. For a model, replace takes a .glb, .gltf or .obj file instead,\n"
    "holding as many meshes as the model (Object_N names, or file order); every byte the program\n"
    "does not read is kept, and import writes nothing for models.\n"
    "\n"
    "A model whose data a reader would refuse (triangles naming vertices the mesh does not have,\n"
    "values that are not numbers, normals of length 0) is exported with those triangles dropped and\n"
    "those values repaired, and a warning line on stderr says what was changed.\n"
    "\n"
    "Exit status: 0 all done; 1 some item failed (one line each on stderr, with the reason), verify\n"
    "found problems, a mod did not apply whole or --partial left changes out, or the results could\n"
    "not be written to stdout; 2 a usage error, a refused mod package, a game whose bundles changed\n"
    "since its mods were applied, a bundle that\n"
    "cannot be opened, an output folder that cannot be created, or an argument that is not a\n"
    "replacement file, repeats a replacement name or holds more than a bundle entry can (nothing is\n"
    "written then); for replace, any refused IMAGE or a rebuilt bundle that does not check out\n"
    "(nothing is written then either); 130 import or replace stopped by Ctrl+C (what it had begun\n"
    "is removed, and no file it did not list is written). diff exits 0 when the contents are the\n"
    "same, 1 when they differ, 2 when a file is no bundle or cannot be read, or when its results\n"
    "cannot be written.\n";

// A name column, then its help: text that does not fit the column starts the help on the next line.
void appendEntry(QString &text, const QString &name, const char *help, int column)
{
    // Continuation lines are indented by the full column, so they stand under the first line of
    // help.
    const QString indent(column, QLatin1Char(' '));
    QString first = QStringLiteral("  ") + name;
    // Strictly less, so at least one space separates name and help. With column 17, "  --tsv" has
    // 7 characters and gets 10 spaces; "  --with-texture MODEL=TEXTURE" has 30 and sends its help
    // to the next line.
    if (first.size() < column)
        first += QString(column - first.size(), QLatin1Char(' '));
    else
        first += QLatin1Char('\n') + indent;
    const QStringList lines = QString::fromUtf8(help).split(QLatin1Char('\n'));
    text += first + lines.first() + QLatin1Char('\n');
    for (int i = 1; i < lines.size(); ++i)
        text += indent + lines[i] + QLatin1Char('\n');
}

QString usageText()
{
    QString text = QStringLiteral("Usage: vrzbundle COMMAND [OPTION...] ARGUMENT...\n\nCommands:\n");
    // At column 31 the entry for list, 30 characters with its indent, is just short enough to keep
    // its help on the same line.
    for (const Command &c : kCommands)
        appendEntry(text, QString::fromLatin1(c.name) + QLatin1Char(' ') + QString::fromLatin1(c.synopsis), c.help,
                    31);
    text += QStringLiteral("\nOptions:\n");
    for (const OptionHelp &o : kOptions)
        appendEntry(text, QString::fromLatin1(o.name), o.help, 17);
    return text + QLatin1Char('\n') + QString::fromUtf8(kUsageEnd);
}

// An exact match, upper and lower case told apart; null for an unknown name, which the caller must
// test before it reads the row.
const Command *findCommand(const QString &name)
{
    for (const Command &c : kCommands) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

int runCommand(const QStringList &args, QTextStream &out, QTextStream &err, const CliOptions &options)
{
    // Asked for anywhere before a "--", which ends the options so a file may be called --help.
    const QStringList beforeEnd = args.mid(0, args.indexOf(QLatin1String("--")));
    // Comes before any other check, so help is given even when the command is unknown or its
    // arguments are incomplete.
    if (beforeEnd.contains(QLatin1String("--help")) || beforeEnd.contains(QLatin1String("-h"))) {
        out << usageText();
        out.flush();
        return CliOk;
    }
    // mod create takes --version as the mod's version.
    const bool versionIsValue = args.size() > 1 && args[0] == QLatin1String("mod") && args[1] == QLatin1String("create");
    if (!versionIsValue && beforeEnd.contains(QLatin1String("--version"))) {
        // The second line names the encoder, since the speed of import and replace depends on it.
        out << "vrzbundle " << VRZ_VERSION << '\n' << "block encoder: " << blockEncoderName() << '\n';
        out.flush();
        return CliOk;
    }
    Reporter report(out, err, options);
    // The code below reads line.first(), which needs at least one word.
    if (args.isEmpty())
        return report.usageError(QStringLiteral("no command given"));
    // "mod create" and the other mod commands are one row each, named by both words.
    QStringList line = args;
    if (line.first() == QLatin1String("mod")) {
        if (line.size() < 2)
            return report.usageError(QStringLiteral("mod needs a command: create, info, apply, list, remove or reapply"));
        // Turns ["mod", "create", "OUT"] into ["mod create", "OUT"]: the pair is joined in the
        // second place and the first is dropped. The subcommand must therefore follow "mod"
        // directly, before any option.
        line[1] = QStringLiteral("mod ") + line[1];
        line.removeFirst();
    }
    const Command *command = findCommand(line.first());
    if (!command)
        return report.usageError(QStringLiteral("unknown command '%1'").arg(line.first()));
    Arguments a;
    QString error;
    // line starts with the command name, which parseArguments stores for its messages and for the
    // commands; the row found above supplies the mask of allowed options.
    if (!parseArguments(line, command->options, a, &error))
        return report.usageError(error);
    const int n = int(a.positional.size());
    // Counted after parsing, when options and their values are out of the way. Here "list" with
    // two bundles, or "info" without an INDEX, gets the usage line of its own command.
    if (n < command->least || (command->most >= 0 && n > command->most))
        return report.usageError(QStringLiteral("usage: vrzbundle %1 %2")
                                     .arg(QLatin1String(command->name), QLatin1String(command->synopsis)));
    return command->run(a, report);
}

} // namespace

int runCli(const QStringList &args, QTextStream &out, QTextStream &err, const CliOptions &options)
{
    // The status that remains when the memory runs out, because the assignment inside the try is
    // then not reached.
    int status = CliItemFailed;
    try {
        status = runCommand(args, out, err, options);
    } catch (const std::bad_alloc &) {
        // The items that can fail one by one do; memory that runs out anywhere else ends the command
        // with the reason, never with an abort.
        err << "vrzbundle: out of memory\n";
        err.flush();
    }
    // Results that never reached their reader are a failure like any other write: a full disk or a
    // closed pipe must not look like success to a script.
    out.flush();
    if (out.status() != QTextStream::Ok) {
        // The system's reason, as the device that failed saw it.
        QString reason = QStringLiteral("output not written");
        // A stream that writes into a string has no device, and the general reason stays.
        if (const QIODevice *device = out.device()) {
            const QFileDevice *file = qobject_cast<const QFileDevice *>(device);
            // A file that reports no error of its own has no useful reason to give, so the general
            // text is kept. Any other kind of device is asked directly.
            if (!file || file->error() != QFileDevice::NoError)
                reason = device->errorString();
        }
        err << "vrzbundle: write error: " << reason << '\n';
        err.flush();
        // diff says "the same" or "they differ" by its status alone, so results that were lost
        // must not pass for either: that is trouble, as diff's own exit status has it.
        if (!args.isEmpty() && args.first() == QLatin1String("diff"))
            status = CliUsageError;
        else if (status == CliOk)
            status = CliItemFailed;
    }
    return status;
}
