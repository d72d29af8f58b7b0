/*
 * Writes and reads mod packages: ZIP archives with a mod.json and the replacement parts under
 * parts/, where a part is named by the SHA-256 of its bytes. To write one, a ModWriter is opened,
 * given parts with addPart, which also fills the records mod.json needs, and then finished, which
 * adds mod.json and commits the file atomically. To read one, openPackage walks the entries and
 * parses mod.json through JsonReader, and readParts walks the same open file again to check each
 * wanted part against its name and size. Both passes go through walkEntries and a fresh
 * ArchiveReader, so the name checks and the bound on inflated bytes start anew each time. Content
 * is matched to bundles by hash throughout, with ContentRecord holding the type, sizes and hashes.
 */
#include "mods/modpackage.h"

#include "commands/bundlediff.h"
#include "container/atomicfile.h"
#include "container/bundlefile.h"
#include "container/failure.h"
#include "container/inputfile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <archive.h>
#include <archive_entry.h>

#include <cmath>
#include <map>

#include <unistd.h>

namespace vrz {

namespace {

// The reading side spells this name and the folder out as literals, so writer and reader have to
// change together.
const QLatin1String kModJsonName("mod.json");
// readParts drops this prefix by its length, 6 characters, before it reads the hash.
const QLatin1String kPartsFolder("parts/");

// Deflate cannot make more than about 1032 bytes of one: an archive that inflates to more than
// that many times its own size (with a little room for the smallest entries) holds entries that
// share their data, or lies about it. That also bounds the time a hostile package can cost.
constexpr qint64 kDeflateMaxRatio = 1032;
// One MiB on top of the ratio. A package of 100 bytes may thus inflate to 100 * 1032 + 1048576 =
// 1151776 bytes in one pass.
constexpr qint64 kRatioSlack = qint64(1) << 20;

// Gives the raw 32-byte digest. Hashes stay raw in memory and become hex only in mod.json and in
// entry names.
QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Must come before QByteArray::fromHex, which skips characters that are not hex instead of
// failing. Refusing capitals leaves each hash a single spelling, the one toHex writes.
bool isLowerHex(const QString &text, int length)
{
    if (text.size() != length)
        return false;
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

// ---- mod.json -------------------------------------------------------------------------------

QJsonObject partJson(const PartRecord &part)
{
    // The cast picks one of QJsonValue's number constructors; a quint32 fits none exactly and the
    // call would be ambiguous.
    return QJsonObject{{QStringLiteral("sha256"), QString::fromLatin1(part.sha256.toHex())},
                       {QStringLiteral("size"), qint64(part.size)}};
}

QJsonObject contentJson(const ContentRecord &c, bool withType)
{
    // An absent body is written as null, which keeps it apart from a body of zero bytes, written
    // as an object of size 0.
    QJsonObject o{{QStringLiteral("header"), partJson(c.header)},
                  {QStringLiteral("body"), c.body.absent ? QJsonValue(QJsonValue::Null) : QJsonValue(partJson(c.body))}};
    // The base and new records leave the type out because the change that holds them gives it once
    // for both. A neighbour can be of another type and carries its own.
    if (withType)
        o.insert(QStringLiteral("type"), qint64(c.type));
    // Written only when true; the reader takes a missing field as false.
    if (c.damaged)
        o.insert(QStringLiteral("damaged"), true);
    return o;
}

QJsonArray neighboursJson(const std::vector<ContentRecord> &list)
{
    QJsonArray a;
    for (const ContentRecord &c : list)
        a.append(contentJson(c, true));
    return a;
}

// Reads one field after another and keeps the first reason a field is refused, with where it is.
class JsonReader
{
public:
    bool failed() const { return !m_Error.isEmpty(); }
    QString error() const { return m_Error; }

    // Returns false in every case, so that a check can refuse and leave in one statement.
    bool refuse(const QString &where, const QString &why)
    {
        if (m_Error.isEmpty())
            m_Error = QStringLiteral("mod.json: %1 %2").arg(where, why);
        return false;
    }

    // JSON numbers are compared as doubles, which hold whole numbers exactly up to 2^53. The
    // limits passed here, such as 0xFFFFFFFF, must stay below that for the comparison to be exact.
    bool integer(const QJsonValue &v, const QString &where, qint64 least, qint64 most, qint64 *out)
    {
        if (!v.isDouble())
            return refuse(where, v.isUndefined() ? QStringLiteral("is missing") : QStringLiteral("is not a number"));
        const double d = v.toDouble();
        // The range is tested before the cast below, since converting a double that does not fit
        // an integer is undefined. With least 0, 3.5 fails because its floor is 3, and -1 fails
        // the lower limit.
        if (!std::isfinite(d) || d != std::floor(d) || d < double(least) || d > double(most))
            return refuse(where, QStringLiteral("is not a whole number from %1 to %2").arg(least).arg(most));
        *out = qint64(d);
        return true;
    }

    bool string(const QJsonObject &o, const QString &key, bool required, QString *out)
    {
        const QJsonValue v = o.value(key);
        // A missing optional field leaves out as it was. An explicit null is not the same as
        // missing and is refused below, even for an optional field.
        if (v.isUndefined() && !required)
            return true;
        if (!v.isString())
            return refuse(QLatin1Char('"') + key + QLatin1Char('"'),
                          v.isUndefined() ? QStringLiteral("is missing") : QStringLiteral("is not a text"));
        *out = v.toString();
        return true;
    }

    bool part(const QJsonValue &v, const QString &where, PartRecord *out)
    {
        if (!v.isObject())
            return refuse(where, QStringLiteral("is not an object"));
        const QJsonObject o = v.toObject();
        const QJsonValue hash = o.value(QStringLiteral("sha256"));
        // 64 digits that passed this test decode to exactly 32 bytes, the form sha256() returns,
        // so the two can be compared directly.
        if (!hash.isString() || !isLowerHex(hash.toString(), 64))
            return refuse(where + QStringLiteral(".sha256"), QStringLiteral("is not 64 lowercase hex digits"));
        qint64 size = 0;
        // The upper limit is applied before the size is narrowed to quint32.
        if (!integer(o.value(QStringLiteral("size")), where + QStringLiteral(".size"), 0, kModPartLimit, &size))
            return false;
        out->sha256 = QByteArray::fromHex(hash.toString().toLatin1());
        out->size = quint32(size);
        out->absent = false;
        return true;
    }

    // With withType false the type in out is not touched; parseModJson fills it from the change
    // afterwards.
    bool content(const QJsonValue &v, const QString &where, bool withType, ContentRecord *out)
    {
        if (!v.isObject())
            return refuse(where, v.isUndefined() ? QStringLiteral("is missing") : QStringLiteral("is not an object"));
        const QJsonObject o = v.toObject();
        if (withType) {
            qint64 type = 0;
            if (!integer(o.value(QStringLiteral("type")), where + QStringLiteral(".type"), 0, 0xFFFFFFFFLL, &type))
                return false;
            out->type = quint32(type);
        }
        if (!part(o.value(QStringLiteral("header")), where + QStringLiteral(".header"), &out->header))
            return false;
        // A body that is missing altogether is not null: it goes to part(), which refuses it.
        // Absence has to be stated.
        const QJsonValue body = o.value(QStringLiteral("body"));
        if (body.isNull()) {
            out->body = PartRecord();
            out->body.absent = true;
            // The absent body still gets a hash, that of zero bytes, because sameAs compares body
            // hashes without looking at absent.
            out->body.sha256 = sha256(QByteArray());
        } else if (!part(body, where + QStringLiteral(".body"), &out->body)) {
            return false;
        }
        const QJsonValue damaged = o.value(QStringLiteral("damaged"));
        if (!damaged.isUndefined() && !damaged.isBool())
            return refuse(where + QStringLiteral(".damaged"), QStringLiteral("is not true or false"));
        out->damaged = damaged.toBool(false);
        return true;
    }

    bool neighbours(const QJsonValue &v, const QString &where, std::vector<ContentRecord> *out)
    {
        // The list is optional: without it out stays empty and the change simply has no neighbours
        // on that side.
        if (v.isUndefined())
            return true;
        if (!v.isArray() || v.toArray().size() > 2)
            return refuse(where, QStringLiteral("is not a list of at most two neighbours"));
        const QJsonArray a = v.toArray();
        for (int i = 0; i < a.size(); ++i) {
            ContentRecord c;
            // Neighbours are read with their type, and the index goes into the location, so an
            // error names for example changes[0].before[1].header.size.
            if (!content(a[i], QStringLiteral("%1[%2]").arg(where).arg(i), true, &c))
                return false;
            out->push_back(c);
        }
        return true;
    }

private:
    // Empty as long as no field was refused.
    QString m_Error;
};

} // namespace

// ---- records ---------------------------------------------------------------------------------

ContentRecord ContentRecord::of(const ContentId &id, quint32 headerSize, quint32 bodySize, bool bodyAbsent)
{
    ContentRecord c;
    c.type = id.type;
    c.damaged = id.damaged;
    c.header.sha256 = id.header;
    c.header.size = headerSize;
    c.body.sha256 = id.body;
    // The size of an absent body is forced to 0, whatever the caller passed, which is also what
    // content() leaves for a null body.
    c.body.size = bodyAbsent ? 0 : bodySize;
    c.body.absent = bodyAbsent;
    return c;
}

bool ContentRecord::mayBe(const BundleFile &bundle, int index) const
{
    // The checks come first because the sizes compared below mean something only for a resource
    // that exists and whose entry is sound.
    if (!bundle.hasResource(index) || !bundle.entryProblem(index).isEmpty())
        return false;
    // Only type and sizes are compared, so true marks a candidate and sameAs settles it by the
    // hashes. A packed body size of 0 counts as no body: a record without a body matches an equal
    // header size and a packed size of 0, and the unpacked body size is then not looked at.
    const ResourceInfo &r = bundle.resource(index);
    // A damaged resource is named by its stored bytes, whatever its sizes say.
    return r.type == type && (damaged || (r.headerSize == header.size && (r.bodyPackedSize == 0) == body.absent
                                          && (body.absent || r.bodySize == body.size)));
}

bool ContentRecord::sameAs(const ContentId &id) const
{
    // Sizes are left out because equal hashes already stand for equal bytes. The damaged flag must
    // agree as well, since the hashes of a damaged resource are of its stored bytes.
    return id.type == type && id.damaged == damaged && id.header == header.sha256 && id.body == body.sha256;
}

QString modPartEntryName(const QByteArray &hash)
{
    // toHex writes lowercase, which is what isLowerHex asks for when readParts turns the name back
    // into a hash. The result has 6 + 64 = 70 characters.
    return kPartsFolder + QString::fromLatin1(hash.toHex());
}

// Judges the text alone and does not touch the disk. The reason in why is only the end of a
// sentence, which the caller puts after the path it shows.
bool isSafeModPath(const QString &path, QString *why)
{
    if (path.isEmpty())
        return fail(why, QStringLiteral("is empty"));
    if (path.startsWith(QLatin1Char('/')))
        return fail(why, QStringLiteral("is an absolute path"));
    if (path.contains(QLatin1Char('\\')) || path.contains(QChar(0)))
        return fail(why, QStringLiteral("holds a backslash or a NUL"));
    // Catches "C:name" as well as "C:/name", because only the second character is looked at.
    if (path.size() >= 2 && path[1] == QLatin1Char(':'))
        return fail(why, QStringLiteral("names a drive"));
    // split keeps empty pieces, so "a//b" and "a/" are refused along with "a/../b", which splits
    // into a, .. and b. Names such as "a..b" pass, as whole pieces are compared.
    for (const QString &name : path.split(QLatin1Char('/'))) {
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            return fail(why, QStringLiteral("leads outside the folder (an empty name, . or ..)"));
    }
    return true;
}

// The keys must match those parseModJson looks up. A renamed optional key would not fail there:
// its field would just keep its default.
QByteArray modJson(const ModInfo &info)
{
    QJsonArray changes;
    for (const ModChange &c : info.changes) {
        changes.append(QJsonObject{{QStringLiteral("bundle"), c.bundle},
                                   {QStringLiteral("index"), c.index},
                                   {QStringLiteral("type"), qint64(c.type)},
                                   {QStringLiteral("base"), contentJson(c.base, false)},
                                   {QStringLiteral("new"), contentJson(c.replacement, false)},
                                   {QStringLiteral("before"), neighboursJson(c.before)},
                                   {QStringLiteral("after"), neighboursJson(c.after)}});
    }
    const QJsonObject root{{QStringLiteral("format"), kModFormat},
                           {QStringLiteral("name"), info.name},
                           {QStringLiteral("version"), info.version},
                           {QStringLiteral("author"), info.author},
                           {QStringLiteral("description"), info.description},
                           {QStringLiteral("programVersion"), info.programVersion},
                           {QStringLiteral("changes"), changes}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Everything is read into a local ModInfo and copied to info at the very end, so a refusal leaves
// the caller's value untouched.
bool parseModJson(const QByteArray &json, ModInfo *info, QString *error)
{
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError)
        return fail(error, QStringLiteral("mod.json is not valid JSON: %1 at byte %2")
                               .arg(parse.errorString())
                               .arg(parse.offset));
    if (!doc.isObject())
        return fail(error, QStringLiteral("mod.json is not a JSON object"));
    const QJsonObject root = doc.object();
    JsonReader r;
    qint64 format = 0;
    // The format is settled before any other field is read, so a package of another format is
    // reported as that and not as one with missing fields.
    if (!r.integer(root.value(QStringLiteral("format")), QStringLiteral("\"format\""), 0, 1LL << 31, &format))
        return fail(error, r.error());
    if (format != kModFormat)
        return fail(error, QStringLiteral("mod.json is of format %1; this program reads format %2")
                               .arg(format)
                               .arg(kModFormat));
    ModInfo m;
    if (!r.string(root, QStringLiteral("name"), true, &m.name) || !r.string(root, QStringLiteral("version"), false, &m.version)
        || !r.string(root, QStringLiteral("author"), false, &m.author)
        || !r.string(root, QStringLiteral("description"), false, &m.description)
        || !r.string(root, QStringLiteral("programVersion"), false, &m.programVersion))
        return fail(error, r.error());
    // A name of spaces only counts as empty, but a name that passes is kept as written, spaces
    // included.
    if (m.name.trimmed().isEmpty())
        return fail(error, QStringLiteral("mod.json: \"name\" is empty"));
    const QJsonValue changes = root.value(QStringLiteral("changes"));
    if (!changes.isArray() || changes.toArray().isEmpty())
        return fail(error, QStringLiteral("mod.json: \"changes\" is not a list of at least one change"));
    // The bundle path and resource index of each change read so far.
    std::set<std::pair<QString, int>> seen;
    const QJsonArray list = changes.toArray();
    for (int i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("changes[%1]").arg(i);
        if (!list[i].isObject())
            return fail(error, QStringLiteral("mod.json: %1 is not an object").arg(where));
        const QJsonObject o = list[i].toObject();
        ModChange c;
        qint64 index = 0;
        qint64 type = 0;
        QString why;
        if (!r.string(o, QStringLiteral("bundle"), true, &c.bundle))
            return fail(error, r.error());
        // The path is checked as soon as it is read, before the rest of the change, so no ModInfo
        // that parses holds a path that leaves the folder.
        if (!isSafeModPath(c.bundle, &why))
            return fail(error, QStringLiteral("mod.json: %1.bundle \"%2\" %3").arg(where, c.bundle, why));
        // The upper limit for the index is the largest int, which makes the narrowing below exact;
        // the type may use all 32 bits.
        if (!r.integer(o.value(QStringLiteral("index")), where + QStringLiteral(".index"), 0, 0x7FFFFFFF, &index)
            || !r.integer(o.value(QStringLiteral("type")), where + QStringLiteral(".type"), 0, 0xFFFFFFFFLL, &type))
            return fail(error, r.error());
        c.index = int(index);
        c.type = quint32(type);
        if (!r.content(o.value(QStringLiteral("base")), where + QStringLiteral(".base"), false, &c.base)
            || !r.content(o.value(QStringLiteral("new")), where + QStringLiteral(".new"), false, &c.replacement)
            || !r.neighbours(o.value(QStringLiteral("before")), where + QStringLiteral(".before"), &c.before)
            || !r.neighbours(o.value(QStringLiteral("after")), where + QStringLiteral(".after"), &c.after))
            return fail(error, r.error());
        // content() was called without types, so both records take the type of the change here.
        // Without this mayBe and sameAs would compare against an unset type.
        c.base.type = c.type;
        c.replacement.type = c.type;
        // Only the new content is held to this: base may be damaged, since a mod can replace a
        // damaged resource.
        if (c.replacement.damaged)
            return fail(error, QStringLiteral("mod.json: %1.new is marked damaged: a mod brings readable parts").arg(where));
        // One resource can have one replacement only. Two changes to index 3 of the same bundle
        // are refused even when they bring the same content.
        if (!seen.insert({c.bundle, c.index}).second)
            return fail(error, QStringLiteral("mod.json: %1 changes %2 of %3 a second time")
                                   .arg(where, resourceBaseName(c.index), c.bundle));
        m.changes.push_back(c);
    }
    *info = m;
    return true;
}

// ---- writing ---------------------------------------------------------------------------------

namespace {

QString archiveError(struct archive *a)
{
    // Copes with an archive that could not be created and with a library that recorded no text, so
    // callers can use it after any failure.
    const char *text = a ? archive_error_string(a) : nullptr;
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("the archive library failed");
}

} // namespace

// Lives on the heap behind ModWriter's pointer because its address is given to the library as
// callback data and has to stay the same until the archive is freed.
struct ModWriter::State
{
    explicit State(const QString &path)
        : out(path)
    {
    }
    // Freeing an archive that is still open closes it first, which can call writeCallback. This
    // runs in the destructor's body, while out and writeError still exist.
    ~State()
    {
        if (archive)
            archive_write_free(archive);
    }

    AtomicFile out;
    // Null before open() and again after a successful finish(), which is how finish() tells that
    // there is nothing to close.
    struct archive *archive = nullptr;
    // The atomic writer's reason, which the library only sees as a failed write.
    QString writeError;
    // Set once in open(), so that all entries of a package carry the same time.
    time_t time = 0;
};

namespace {

la_ssize_t writeCallback(struct archive *, void *client, const void *buffer, size_t length)
{
    auto *s = static_cast<ModWriter::State *>(client);
    // The error text is kept in the state because the return value can tell the library only that
    // the write failed.
    if (!s->out.write(buffer, qint64(length), &s->writeError))
        return -1;
    // The full length is reported, since a smaller number would make the library offer the rest
    // again.
    return la_ssize_t(length);
}

bool writeEntry(ModWriter::State &s, const QString &name, const QByteArray &bytes, QString *error)
{
    struct archive_entry *e = archive_entry_new();
    archive_entry_set_pathname(e, name.toUtf8().constData());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size goes into the header and has to be set before it is written; the library takes no
    // more data for the entry than that.
    archive_entry_set_size(e, bytes.size());
    archive_entry_set_mtime(e, s.time, 0);
    // The calls have to run in this order, and the chain stops at the first failure. The result is
    // kept in ok so that the entry is freed on both outcomes. A part of zero bytes needs no data
    // call.
    const bool ok = archive_write_header(s.archive, e) == ARCHIVE_OK
                    && (bytes.isEmpty()
                        || archive_write_data(s.archive, bytes.constData(), size_t(bytes.size())) == bytes.size())
                    && archive_write_finish_entry(s.archive) == ARCHIVE_OK;
    archive_entry_free(e);
    // The file writer's own reason comes first, as the library's text would only say that writing
    // failed.
    if (!ok)
        return fail(error, !s.writeError.isEmpty() ? s.writeError
                                                  : QStringLiteral("cannot write %1 into %2: %3")
                                                        .arg(name, s.out.path(), archiveError(s.archive)));
    return true;
}

} // namespace

ModWriter::ModWriter(const QString &path)
    : m_State(std::make_unique<State>(path))
{
}

ModWriter::~ModWriter() = default;

// Must succeed before addPart or finish is called, since both write into the archive it creates.
bool ModWriter::open(QString *error)
{
    State &s = *m_State;
    if (!s.out.open(error))
        return false;
    s.time = time_t(QDateTime::currentSecsSinceEpoch());
    s.archive = archive_write_new();
    // A last block of 1 byte turns off the padding of the final block, so the file ends where the
    // ZIP data ends. The state is handed over as callback data and reaches writeCallback as
    // client.
    if (!s.archive || archive_write_set_format_zip(s.archive) != ARCHIVE_OK
        || archive_write_set_options(s.archive, "zip:compression=deflate") != ARCHIVE_OK
        || archive_write_set_bytes_in_last_block(s.archive, 1) != ARCHIVE_OK
        || archive_write_open(s.archive, &s, nullptr, writeCallback, nullptr) != ARCHIVE_OK) {
        // Drops the started output; the archive itself, if there is one, is freed by the
        // destructor of State.
        s.out.cancel();
        return fail(error, QStringLiteral("cannot start a ZIP archive: %1").arg(archiveError(s.archive)));
    }
    return true;
}

bool ModWriter::addPart(const QByteArray &bytes, PartRecord *record, QString *error)
{
    // Checked before the size is narrowed to quint32 for the record.
    if (quint64(bytes.size()) > kModPartLimit)
        return fail(error, QStringLiteral("a part of %1 bytes is more than a bundle part can hold").arg(bytes.size()));
    const QByteArray hash = sha256(bytes);
    // Filled before the test for duplicates, so a part that is already in the package still gets
    // its record. A caller that does not need one passes null.
    if (record) {
        record->sha256 = hash;
        record->size = quint32(bytes.size());
        record->absent = false;
    }
    // Equal bytes have the same name and are stored once, however many changes use them. A second
    // entry of that name would also make the reader refuse the package.
    if (!m_Written.insert(hash).second)
        return true;
    if (!writeEntry(*m_State, modPartEntryName(hash), bytes, error)) {
        // A failed entry leaves the archive broken in the middle, so the whole output is given up
        // and not just this part.
        m_State->out.cancel();
        return false;
    }
    return true;
}

bool ModWriter::finish(const ModInfo &info, QString *error)
{
    State &s = *m_State;
    if (!s.archive)
        return fail(error, QStringLiteral("the package was not opened"));
    // mod.json goes in last, after the addPart calls have filled the records that it lists.
    if (!writeEntry(s, kModJsonName, modJson(info), error)) {
        s.out.cancel();
        return false;
    }
    // Closing writes the ZIP's central directory through writeCallback, so it can still fail, for
    // example on a full disk. Nothing may be committed before it has succeeded.
    const bool closed = archive_write_close(s.archive) == ARCHIVE_OK;
    if (!closed) {
        const QString why = s.writeError.isEmpty() ? archiveError(s.archive) : s.writeError;
        s.out.cancel();
        return fail(error, why);
    }
    // Freed before the commit so that the library cannot write to out any more, and set to null so
    // that the destructor does not free it again.
    archive_write_free(s.archive);
    s.archive = nullptr;
    return s.out.commit(error);
}

// ---- reading ---------------------------------------------------------------------------------

namespace {

// Why an entry name or kind may not be in a package, or empty. Names are read as the archive holds
// them; the package never writes anything under them, yet a name that would lead out of a folder
// says the package was made to do harm.
QString entryProblem(const QByteArray &name, struct archive_entry *e)
{
    // Also covers a name the library could not give, which next() passes on as an empty one.
    if (name.isEmpty())
        return QStringLiteral("an entry has no name");
    const QString shown = QString::fromUtf8(name);
    if (name.startsWith('/') || (name.size() >= 2 && name[1] == ':'))
        return QStringLiteral("entry \"%1\" has an absolute path").arg(shown);
    if (name.contains('\\'))
        return QStringLiteral("entry \"%1\" holds a backslash").arg(shown);
    QByteArray trimmed = name;
    if (trimmed.endsWith('/'))
        trimmed.chop(1);
    // Only .. is refused, and only as a whole piece: "a/../b" fails while "a..b" passes. Empty
    // pieces and single dots are let through here, unlike in isSafeModPath.
    for (const QByteArray &part : trimmed.split('/')) {
        if (part == "..")
            return QStringLiteral("entry \"%1\" leads out of the package (..)").arg(shown);
    }
    const int kind = int(archive_entry_filetype(e));
    // A hard link can carry the type of a plain file, so the link targets are asked for as well as
    // the kind.
    if (kind == AE_IFLNK || archive_entry_hardlink(e) || archive_entry_symlink(e))
        return QStringLiteral("entry \"%1\" is a link").arg(shown);
    if (kind != AE_IFREG && kind != AE_IFDIR)
        return QStringLiteral("entry \"%1\" is not a file").arg(shown);
    if (archive_entry_is_encrypted(e))
        return QStringLiteral("entry \"%1\" is encrypted").arg(shown);
    return QString();
}

// One archive opened for reading on a file that is open already, with the bound on what may be
// inflated from it.
class ArchiveReader
{
public:
    // The passes share one descriptor, so each rewinds it first. The library does not close a
    // descriptor it was given, which leaves the file open for the next pass.
    ArchiveReader(int fd, qint64 fileSize)
        : m_Budget(fileSize * kDeflateMaxRatio + kRatioSlack)
        , m_FileSize(fileSize)
    {
        ::lseek(fd, 0, SEEK_SET);
        m_Archive = archive_read_new();
        // Only the ZIP reader that works from the central directory is enabled. It needs a file it
        // can seek in, and archives of other formats fail to open.
        if (m_Archive)
            archive_read_support_format_zip_seekable(m_Archive);
        m_Open = m_Archive && archive_read_open_fd(m_Archive, fd, 64 * 1024) == ARCHIVE_OK;
    }
    ~ArchiveReader()
    {
        if (m_Archive)
            archive_read_free(m_Archive);
    }
    // The reader owns m_Archive, and a copy would free it a second time.
    ArchiveReader(const ArchiveReader &) = delete;
    ArchiveReader &operator=(const ArchiveReader &) = delete;

    // The constructor cannot return a failure, so it is kept in m_Open and reported here. Call
    // this before next() or read().
    bool open(QString *error) const
    {
        return m_Open || fail(error, QStringLiteral("it is not a ZIP archive: %1").arg(archiveError(m_Archive)));
    }

    // The next entry, its name checked (safe, no link, not seen before), or false at the end (done
    // set) or on a failure or refusal (error set). Every pass checks again: the file may have been
    // replaced since the last one.
    bool next(struct archive_entry **entry, QByteArray *name, bool *done, QString *error)
    {
        const int r = archive_read_next_header(m_Archive, entry);
        *done = r == ARCHIVE_EOF;
        // A warning still delivers a usable entry. The end of the archive also returns false, but
        // with done set and error left alone.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            if (!*done)
                fail(error, QStringLiteral("its entries cannot be read: %1").arg(archiveError(m_Archive)));
            return false;
        }
        const char *raw = archive_entry_pathname(*entry);
        *name = raw ? QByteArray(raw) : QByteArray();
        const QString problem = entryProblem(*name, *entry);
        if (!problem.isEmpty())
            return fail(error, problem);
        // The exact bytes of the name are compared, within this pass only. Two entries of one name
        // would leave open which of them counts.
        if (!m_Names.insert(*name).second)
            return fail(error, QStringLiteral("entry \"%1\" is in it twice").arg(QString::fromUtf8(*name)));
        return true;
    }

    // The current entry's bytes, which must be exactly declared (at most limit) bytes.
    bool read(const QString &name, qint64 declared, qint64 limit, QByteArray *out, QString *error)
    {
        // Both size checks come before the buffer is resized, so a declared size cannot claim
        // memory it is not entitled to. The size must not be negative; callers make sure that it
        // was declared.
        if (declared > limit)
            return fail(error, QStringLiteral("%1 declares %2 bytes, more than the %3 it may hold")
                                   .arg(name)
                                   .arg(declared)
                                   .arg(limit));
        // m_Budget is what this pass has left after the entries already read. For an archive of
        // 2000 bytes the whole bound is 2000 * 1032 + 1048576 = 3112576, so an entry that declares
        // 4000000 is refused here.
        if (declared > m_FileSize * kDeflateMaxRatio + kRatioSlack || declared > m_Budget)
            return fail(error, QStringLiteral("%1 declares %2 bytes, more than an archive of %3 bytes can "
                                              "honestly inflate to (a ratio bomb)")
                                   .arg(name)
                                   .arg(declared)
                                   .arg(m_FileSize));
        out->resize(qsizetype(declared));
        qint64 got = 0;
        char spill[1];
        for (;;) {
            // One byte past the declared size is asked for, so that a stream that goes on is seen.
            char *to = got < declared ? out->data() + got : spill;
            // For 5 declared bytes that arrive as 3 and 2, the room asked for is 5, then 2, then 1
            // into spill. That last call returns 0 and ends the loop; if it returned a byte, got
            // would be 6 and the entry refused.
            const size_t room = got < declared ? size_t(declared - got) : 1;
            const la_ssize_t n = archive_read_data(m_Archive, to, room);
            if (n < 0)
                return fail(error, QStringLiteral("%1 does not inflate as declared (%2 bytes): %3")
                                       .arg(name)
                                       .arg(declared)
                                       .arg(archiveError(m_Archive)));
            if (n == 0)
                break;
            got += n;
            m_Budget -= n;
            if (got > declared)
                return fail(error, QStringLiteral("%1 inflates to more than the %2 bytes it declares")
                                       .arg(name)
                                       .arg(declared));
            if (m_Budget < 0)
                return fail(error, QStringLiteral("the archive inflates to more than one of %1 bytes can honestly "
                                                  "hold (a ratio bomb)")
                                       .arg(m_FileSize));
        }
        // Reached when the stream ended early. Without this the tail of out would hold bytes that
        // never came from the archive.
        if (got != declared)
            return fail(error, QStringLiteral("%1 inflates to %2 bytes, not the %3 it declares")
                                   .arg(name)
                                   .arg(got)
                                   .arg(declared));
        return true;
    }

private:
    struct archive *m_Archive = nullptr;
    bool m_Open = false;
    // Bytes this pass may still inflate, counted down over all the entries it reads.
    qint64 m_Budget;
    qint64 m_FileSize;
    // Names met in this pass; a new reader starts with none.
    std::set<QByteArray> m_Names;
};

struct Entry
{
    QByteArray name;
    qint64 size = -1; // -1: not declared
    bool folder = false;
};

// For packages turned down because of what they hold. A file that cannot be opened, or a visitor
// that fails, is reported without this wording.
bool refusePackage(QString *error, const QString &path, const QString &why)
{
    return fail(error, QStringLiteral("%1 is refused: %2").arg(path, why));
}

// One pass over the package's entries from its start, each name checked again (the file may have
// been replaced since the last pass). visit may read the entry's bytes; it returns false with its
// failure in error to end the pass.
template <typename Visit>
bool walkEntries(const QString &path, QFile &file, QString *error, Visit visit)
{
    QString why;
    // The size is asked for on each pass, so the bound follows the file as it is now.
    ArchiveReader reader(file.handle(), file.size());
    if (!reader.open(&why))
        return refusePackage(error, path, why);
    for (;;) {
        struct archive_entry *e = nullptr;
        QByteArray name;
        bool done = false;
        // next() returns false for the end as well as for a refusal, and done tells them apart:
        // the end makes the walk succeed.
        if (!reader.next(&e, &name, &done, &why))
            return done || refusePackage(error, path, why);
        // The visitor has already put its whole message into error, so it is not wrapped again.
        // Data it did not read is skipped when the next header is asked for.
        if (!visit(reader, e, name))
            return false;
    }
}

// Opens path as a regular file and walks its entries once: the names checked, mod.json read.
bool scanPackage(const QString &path, QFile &file, std::map<QByteArray, Entry> *entries, QByteArray *json,
                 QString *error)
{
    const auto refuse = [&](const QString &why) { return refusePackage(error, path, why); };
    QString why;
    if (!openRegularFile(file, path, &why))
        return fail(error, QStringLiteral("cannot open %1: %2").arg(path, why));
    bool haveJson = false;
    const bool walked = walkEntries(path, file, error, [&](ArchiveReader &reader, struct archive_entry *e,
                                                           const QByteArray &name) {
        Entry entry;
        entry.name = name;
        entry.folder = archive_entry_filetype(e) == AE_IFDIR;
        // A ZIP entry may leave its size open. The -1 keeps that apart from an empty file.
        entry.size = archive_entry_size_is_set(e) ? qint64(archive_entry_size(e)) : -1;
        (*entries)[name] = entry;
        if (name == "mod.json") {
            if (entry.folder)
                return refuse(QStringLiteral("mod.json is a folder"));
            // read() needs a size to compare the stream with, so an undeclared one cannot be
            // accepted.
            if (entry.size < 0)
                return refuse(QStringLiteral("mod.json does not declare its size"));
            if (!reader.read(QStringLiteral("mod.json"), entry.size, kModJsonLimit, json, &why))
                return refuse(why);
            haveJson = true;
        }
        return true;
    });
    if (!walked)
        return false;
    // Known only after the whole walk, since mod.json may stand anywhere in the archive; ModWriter
    // puts it last.
    if (!haveJson)
        return refuse(QStringLiteral("it has no mod.json: it is not a mod"));
    return true;
}

// Every part mod.json names, once, with the size it gives.
std::map<QByteArray, quint32> namedParts(const ModInfo &info)
{
    std::map<QByteArray, quint32> parts;
    // Only the replacements are collected. The base and the neighbours merely describe content
    // expected in the bundle, and the package need not hold their bytes.
    for (const ModChange &c : info.changes) {
        parts[c.replacement.header.sha256] = c.replacement.header.size;
        // An absent body carries the hash of zero bytes but has no entry. Listing it would make
        // readParts miss a part that was never written.
        if (!c.replacement.body.absent)
            parts[c.replacement.body.sha256] = c.replacement.body.size;
    }
    return parts;
}

// Reads the entries under parts/ that wanted names, checks each against its name and size, and hands
// it to visit. Entries that nothing names are never inflated.
bool readParts(const QString &path, QFile &file, const std::map<QByteArray, quint32> &wanted,
               const ModPartVisitor &visit, QString *error)
{
    const auto refuse = [&](const QString &why) { return refusePackage(error, path, why); };
    std::set<QByteArray> found;
    const bool walked = walkEntries(path, file, error, [&](ArchiveReader &reader, struct archive_entry *e,
                                                           const QByteArray &name) {
        // Other entries, mod.json among them, are passed over without an error, as are names under
        // parts/ that are not a hash.
        if (!name.startsWith("parts/"))
            return true;
        const QString hex = QString::fromLatin1(name.mid(6));
        if (!isLowerHex(hex, 64))
            return true;
        const QByteArray hash = QByteArray::fromHex(hex.toLatin1());
        const auto want = wanted.find(hash);
        if (want == wanted.end())
            return true;
        const QString shown = QString::fromUtf8(name);
        if (!archive_entry_size_is_set(e))
            return refuse(QStringLiteral("%1 does not declare its size").arg(shown));
        const qint64 declared = qint64(archive_entry_size(e));
        if (declared > qint64(kModPartLimit))
            return refuse(QStringLiteral("%1 declares %2 bytes, more than the %3 a bundle part can hold")
                              .arg(shown)
                              .arg(declared)
                              .arg(kModPartLimit));
        // The declared size is compared with mod.json before anything is inflated, so a wrong one
        // costs no work.
        if (declared != qint64(want->second))
            return refuse(QStringLiteral("%1 declares %2 bytes where mod.json gives %3")
                              .arg(shown)
                              .arg(declared)
                              .arg(want->second));
        QString why;
        QByteArray bytes;
        if (!reader.read(shown, declared, kModPartLimit, &bytes, &why))
            return refuse(why);
        // The name is the expected hash, so this one test ties the bytes to what mod.json asked
        // for.
        if (sha256(bytes) != hash)
            return refuse(QStringLiteral("the bytes of %1 do not match its name: the part was altered").arg(shown));
        found.insert(hash);
        // An empty visitor means the parts are only checked. A visitor sees bytes only after their
        // size and hash have matched, and its failure is not blamed on the package.
        if (visit && !visit(hash, bytes, &why))
            return fail(error, why);
        return true;
    });
    if (!walked)
        return false;
    // The walk can judge only entries that are there; this finds the wanted ones that never came
    // up.
    for (const auto &part : wanted) {
        if (!found.count(part.first))
            return refuse(QStringLiteral("%1, which mod.json names, is not in it").arg(modPartEntryName(part.first)));
    }
    return true;
}

// Where every reader of a package starts: the file opened, its entries walked, mod.json read and
// checked.
bool openPackage(const QString &path, QFile &file, ModInfo *info, QString *error)
{
    std::map<QByteArray, Entry> entries;
    QByteArray json;
    if (!scanPackage(path, file, &entries, &json, error))
        return false;
    QString why;
    // parseModJson does not know the path, so its reason is wrapped here.
    return parseModJson(json, info, &why) || refusePackage(error, path, why);
}

} // namespace

bool readModPackage(const QString &path, ModPackage *out, QString *error)
{
    QFile file;
    ModInfo info;
    if (!openPackage(path, file, &info, error))
        return false;
    // With no visitor this checks every replacement part and keeps none of the bytes.
    if (!readParts(path, file, namedParts(info), {}, error))
        return false;
    // The package's own name, for the records of what is installed.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    ::lseek(file.handle(), 0, SEEK_SET);
    // addData reads from the current position to the end, which is why the descriptor was rewound.
    // A second QFile starts with no buffered data, and DontCloseHandle leaves the descriptor to
    // file.
    QFile again;
    if (!again.open(file.handle(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !hash.addData(&again))
        return fail(error, QStringLiteral("cannot read %1").arg(path));
    // out is filled only after every check has passed, so a failure leaves the caller's package as
    // it was.
    out->path = path;
    out->size = file.size();
    out->sha256 = hash.result();
    out->info = info;
    return true;
}

bool readModParts(const QString &path, const std::set<QByteArray> &wanted, const ModPartVisitor &visit,
                  QString *error)
{
    QFile file;
    ModInfo info;
    if (!openPackage(path, file, &info, error))
        return false;
    std::map<QByteArray, quint32> named = namedParts(info);
    std::map<QByteArray, quint32> parts;
    // All wanted hashes must be among the replacement parts, and this is settled before the second
    // pass. A hash that occurs only as a base is refused.
    for (const QByteArray &hash : wanted) {
        const auto it = named.find(hash);
        if (it == named.end())
            return refusePackage(error, path, QStringLiteral("it does not name %1").arg(modPartEntryName(hash)));
        // Takes over the size from mod.json, which readParts compares with the declared one.
        parts.insert(*it);
    }
    // visit is called in the order of the archive, not of wanted, and may have received some parts
    // before a later one fails.
    return readParts(path, file, parts, visit, error);
}

} // namespace vrz
