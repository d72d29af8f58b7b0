/*
 * Compares two bundles and sorts their resources into same, moved, changed, removed and added. It
 * works in three passes: equal content at the same index, then equal content anywhere, then
 * leftovers between matched neighbours paired by type as changed. Cheap evidence comes first:
 * stored bytes, then unpacked bytes or CRC fingerprints, and SHA-256 last. The partner lists of
 * the two sides carry the matches from pass to pass. A read error ends the diff, while a damaged
 * resource is noted and still takes part. The folder functions run the same diff over the files of
 * two directory trees.
 */
#include "commands/bundlediff.h"

#include "commands/previewtexts.h"
#include "container/bundlefile.h"
#include "container/failure.h"
#include "content/ddstexture.h"
#include "content/model.h"
#include "content/texturelevels.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

namespace vrz {

namespace {

// Stored bytes are read this much at a time, so a part that claims the whole file costs no more
// memory than a small one.
constexpr quint32 kSlice = 1u << 20;

// A resource without a body part has an empty body, whatever its size word says.
quint32 bodySizeOf(const ResourceInfo &r)
{
    // The first pass and the grouping compare this value, so two entries without a body are not
    // held apart by differing size words.
    return r.bodyPackedSize == 0 ? 0 : r.bodySize;
}

// An empty part gives the hash of no bytes, which is 32 bytes long like any other; the joined keys
// of the second pass count on that fixed length.
QByteArray sha256Of(const ByteVector &bytes)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
    return hash.result();
}

// The stored range of one part, or why it is damaged (outside the file).
struct PartRange
{
    bool inside = true;
    // Set only for a part inside the file. The size below is then the stored one, otherwise the
    // one the entry claims.
    quint32 offset = 0;
    quint32 size = 0;
    QString problem;
};

PartRange rangeOf(const BundleFile &bundle, int index, ResourcePart part)
{
    PartRange range;
    StoredPart where;
    QString why;
    if (!bundle.storedPart(index, part, &where, &why)) {
        range.inside = false;
        range.problem = why;
        const ResourceInfo &r = bundle.resource(index);
        // The claimed size is kept because feedStored puts it into its mark.
        range.size = part == ResourcePart::Header ? r.headerPackedSize : r.bodyPackedSize;
        return range;
    }
    range.offset = where.offset;
    range.size = where.size;
    return range;
}

using Feed = std::function<void(const quint8 *, size_t)>;

// Feeds the stored bytes of a part, a slice at a time; a part outside the file gives a mark and its
// claimed size instead, so two such parts are alike only when they claim alike.
bool feedStored(const BundleFile &bundle, const PartRange &range, const Feed &feed, ByteVector &scratch,
                QString *error)
{
    if (!range.inside) {
        // A part outside the file that claims 4096 bytes feeds the text outside:4096.
        const QByteArray mark = "outside:" + QByteArray::number(range.size);
        feed(reinterpret_cast<const quint8 *>(mark.constData()), size_t(mark.size()));
        return true;
    }
    // The last slice is cut to what is left: 2.5 MiB goes out as 1 MiB, 1 MiB and 512 KiB. A size
    // of zero feeds nothing and succeeds.
    for (quint32 done = 0; done < range.size;) {
        const quint32 n = std::min(kSlice, range.size - done);
        scratch.resize(n);
        if (!bundle.readStored(range.offset + done, n, scratch.data(), error))
            return false;
        feed(scratch.data(), n);
        done += n;
    }
    return true;
}

// Adds to the hash it is given without resetting it, so the caller passes a fresh one for a
// separate result.
bool hashStored(const BundleFile &bundle, const PartRange &range, QCryptographicHash &hash, ByteVector &scratch,
                QString *error)
{
    return feedStored(
        bundle, range,
        [&hash](const quint8 *p, size_t n) {
            hash.addData(QByteArrayView(reinterpret_cast<const char *>(p), qsizetype(n)));
        },
        scratch, error);
}

// A quick name for the bytes of a resource: the CRC-32 of each part and its size. SHA-256 costs
// more than inflating, so the search runs on these, and only resources whose fingerprints agree
// across the two bundles are hashed (or compared byte for byte) before they count as equal.
struct Fingerprint
{
    quint32 header = 0;
    quint32 body = 0;
    quint64 headerSize = 0;
    quint64 bodySize = 0;
    // True when the values are of the stored bytes because the parts did not unpack. It goes into
    // the key, so such a resource cannot share a key with one that did.
    bool damaged = false;

    QByteArray key() const
    {
        // 25 bytes: the CRCs at 0 and 4, the sizes at 8 and 16, the damage letter at 24. Copying
        // field by field keeps padding bytes of the struct out of the key, where they could make
        // equal fingerprints differ.
        QByteArray k(sizeof(quint32) * 2 + sizeof(quint64) * 2 + 1, '\0');
        char *p = k.data();
        std::memcpy(p, &header, 4);
        std::memcpy(p + 4, &body, 4);
        std::memcpy(p + 8, &headerSize, 8);
        std::memcpy(p + 16, &bodySize, 8);
        p[24] = damaged ? 'd' : 'c';
        return k;
    }
};

quint32 crcOf(const ByteVector &bytes)
{
    // Starts from 0, as storedFingerprint does, so an empty part gives 0 on either way.
    return quint32(libdeflate_crc32(0, bytes.data(), bytes.size()));
}

// The fingerprint of both stored parts, read once.
bool storedFingerprint(const BundleFile &bundle, const PartRange &h, const PartRange &b, Fingerprint *out,
                       ByteVector &scratch, QString *error)
{
    *out = Fingerprint();
    // These are packed sizes, while quickFingerprint puts unpacked ones here for a sound resource.
    // Keys of the two kinds must not be mixed in one lookup.
    out->headerSize = h.size;
    out->bodySize = b.size;
    for (const auto &[range, crc] : {std::pair{&h, &out->header}, std::pair{&b, &out->body}}) {
        // A plain copy of the pointer, because a C++17 lambda cannot capture a structured binding.
        // The CRC runs on through it from slice to slice, starting at the 0 set above.
        quint32 *into = crc;
        if (!feedStored(
                bundle, *range,
                [into](const quint8 *p, size_t n) { *into = quint32(libdeflate_crc32(*into, p, n)); }, scratch,
                error))
            return false;
    }
    return true;
}

// Whether two parts are stored byte for byte alike; false with no error when they are not.
bool storedAlike(const BundleFile &a, const PartRange &ra, const BundleFile &b, const PartRange &rb, ByteVector &sa,
                 ByteVector &sb, bool *alike, QString *error)
{
    *alike = false;
    // Not alike is an answer, not an error, and here it needs no reading. A part outside its file
    // has no bytes to compare, so it is never alike in this sense.
    if (ra.size != rb.size || !ra.inside || !rb.inside)
        return true;
    for (quint32 done = 0; done < ra.size;) {
        const quint32 n = std::min(kSlice, ra.size - done);
        sa.resize(n);
        sb.resize(n);
        if (!a.readStored(ra.offset + done, n, sa.data(), error) || !b.readStored(rb.offset + done, n, sb.data(), error))
            return false;
        // The first differing slice settles it and the rest is not read. The result turns true
        // only after the last slice; two parts of size zero get there at once.
        if (std::memcmp(sa.data(), sb.data(), n) != 0)
            return true;
        done += n;
    }
    *alike = true;
    return true;
}

// Inflating failed only because the file no longer holds bytes it held at open: that is a read
// error, not damage. Everything else that fails is damage of the resource itself.
bool fileChanged(const BundleFile &bundle, const PartRange &range, QString *error)
{
    // A file that was cut short loses its end first, so reading the last stored byte of the part
    // is enough to tell. An empty part or one outside the file has no byte to try and counts as
    // damage. The error goes to the read, so the caller can return false with its reason.
    if (!range.inside || range.size == 0)
        return false;
    quint8 probe = 0;
    return !bundle.readStored(range.offset + range.size - 1, 1, &probe, error);
}

struct Identified
{
    // After unpack the hashes in here are filled for a damaged resource only; a sound one gets
    // them from hashUnpacked, so they must not be compared before that.
    ContentId id;
    QString damage;
    // The unpacked parts; their buffers are kept from one resource to the next.
    ByteVector header;
    ByteVector body;
};

// The one rule of identity, in two steps so that two resources can be compared byte for byte
// before anything is hashed. unpack: both parts to their declared sizes, as every reader sees them;
// a resource that does not unpack is named by its stored bytes and marked damaged.
bool unpack(const BundleFile &bundle, int index, Identified *out, ByteVector &scratch, QString *error)
{
    // False means the diff cannot go on. Damage is a result: it returns true, with id.damaged set
    // and the reason in damage.
    if (!bundle.hasResource(index))
        return fail(error, QStringLiteral("no such resource: the bundle has %1").arg(bundle.resourceCount()));
    const ResourceInfo &r = bundle.resource(index);
    // The same object serves many resources, so what the last one left is wiped before anything
    // can return early.
    out->id = ContentId();
    out->id.type = r.type;
    out->damage.clear();
    const PartRange header = rangeOf(bundle, index, ResourcePart::Header);
    const PartRange body = rangeOf(bundle, index, ResourcePart::Body);
    // A range outside the file is known without reading, so nothing is inflated then. When both
    // parts are outside, the header part is the one named.
    QString why = !header.inside ? header.problem : !body.inside ? body.problem : QString();
    if (why.isEmpty()) {
        QString reason;
        if (!bundle.inflatePart(index, ResourcePart::Header, out->header, &reason)) {
            if (fileChanged(bundle, header, error))
                return false;
            why = reason;
        } else if (r.bodyPackedSize == 0) {
            // Without this the body of the resource unpacked before would be taken for this one's.
            out->body.clear();
        } else if (!bundle.inflatePart(index, ResourcePart::Body, out->body, &reason)) {
            if (fileChanged(bundle, body, error))
                return false;
            why = reason;
        }
    }
    if (why.isEmpty())
        return true;
    // One bad part makes the entire resource damaged: both parts are named by their stored bytes,
    // and both buffers are emptied so that no half-unpacked data is compared. Two damaged
    // resources therefore agree only when they are packed alike.
    out->id.damaged = true;
    out->damage = why;
    out->header.clear();
    out->body.clear();
    for (const auto &[range, into] : {std::pair{&header, &out->id.header}, std::pair{&body, &out->id.body}}) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!hashStored(bundle, *range, hash, scratch, error))
            return false;
        *into = hash.result();
    }
    return true;
}

// The hashes of what unpack gave (a damaged resource has them already).
void hashUnpacked(Identified *id)
{
    // Its buffers are empty by now, so hashing them would replace the stored hashes with those of
    // nothing.
    if (id->id.damaged)
        return;
    id->id.header = sha256Of(id->header);
    id->id.body = sha256Of(id->body);
}

// The quick fingerprint of what unpack gave; a damaged resource's is of its stored bytes.
bool quickFingerprint(const BundleFile &bundle, int index, const Identified &id, Fingerprint *out,
                      ByteVector &scratch, QString *error)
{
    if (id.id.damaged) {
        if (!storedFingerprint(bundle, rangeOf(bundle, index, ResourcePart::Header),
                               rangeOf(bundle, index, ResourcePart::Body), out, scratch, error))
            return false;
        // Set after the call, because storedFingerprint resets the whole struct first.
        out->damaged = true;
        return true;
    }
    *out = Fingerprint();
    out->header = crcOf(id.header);
    out->body = crcOf(id.body);
    out->headerSize = id.header.size();
    out->bodySize = id.body.size();
    return true;
}

bool identify(const BundleFile &bundle, int index, Identified *out, ByteVector &scratch, QString *error)
{
    if (!unpack(bundle, index, out, scratch, error))
        return false;
    hashUnpacked(out);
    return true;
}

// One side of a diff: what is known of each of its resources so far.
struct Side
{
    const BundleFile &bundle;
    // Index of the equal resource in the other bundle, or -1. The two sides are written together:
    // when old 3 has partner 7, new 7 has partner 3.
    std::vector<int> partner;
    // 0 means no damage seen so far. A range outside the file is noted at the start, a bad stream
    // only once the resource is unpacked.
    std::vector<char> damaged;
    std::vector<QString> damage;
    std::vector<std::optional<ContentId>> content;  // hashed only where needed
    std::vector<std::optional<Fingerprint>> quick; // of the unpacked parts (damaged: the stored ones)

    explicit Side(const BundleFile &b)
        : bundle(b)
    {
        const size_t n = size_t(b.resourceCount());
        partner.assign(n, -1);
        damaged.assign(n, 0);
        damage.resize(n);
        content.resize(n);
        quick.resize(n);
    }
    int count() const { return int(partner.size()); }

    // A part outside the file is damage that needs no reading to see.
    void noteRanges(int i, const PartRange &h, const PartRange &b)
    {
        if (!h.inside || !b.inside) {
            damaged[size_t(i)] = 1;
            damage[size_t(i)] = !h.inside ? h.problem : b.problem;
        }
    }
    void noteIdentified(int i, const Identified &id)
    {
        // Keeping the identity lets contentOf answer later without unpacking and hashing again.
        content[size_t(i)] = id.id;
        noteDamage(i, id);
    }
    void noteDamage(int i, const Identified &id)
    {
        if (id.id.damaged) {
            damaged[size_t(i)] = 1;
            damage[size_t(i)] = id.damage;
        }
    }
};

// The bytes the diff may have to read of a bundle: every stored part inside the file.
quint64 storedTotal(const BundleFile &bundle)
{
    // Summed in 64 bits, as the 32-bit sizes of a few large entries can pass 4 GiB together.
    quint64 total = 0;
    for (int i = 0; i < bundle.resourceCount(); ++i) {
        const ResourceInfo &r = bundle.resource(i);
        total += r.headerPackedSize;
        total += r.bodyPackedSize;
    }
    return total;
}

class Progress
{
public:
    explicit Progress(const DiffOptions &options, quint64 total)
        : m_Callback(options.progress)
        , m_Total(total)
    {
    }
    // False once cancelled.
    bool advance(quint64 bytes)
    {
        // Held at the total, so the callback never sees more done than there is. Later passes call
        // with 0, which moves nothing and just asks whether to go on. Without a callback the
        // answer is yes.
        m_Done = std::min(m_Total, m_Done + bytes);
        return !m_Callback || m_Callback(m_Done, m_Total);
    }

private:
    std::function<bool(quint64, quint64)> m_Callback;
    quint64 m_Total;
    quint64 m_Done = 0;
};

// diffFolders compares an error with this text to tell a cancelled diff from a failed one, so the
// stops in diffBundles have to use this function too.
QString cancelled()
{
    return QStringLiteral("cancelled");
}

// A texture that does not load leaves read false, and describeChange then falls back to comparing
// the parts.
TextureFacts textureFacts(const BundleFile &bundle, int index)
{
    TextureFacts facts;
    std::unique_ptr<CDDSTexture> texture(loadTexture(bundle, index));
    if (!texture)
        return facts;
    facts.read = true;
    facts.width = texture->width();
    facts.height = texture->height();
    facts.format = textureFormatName(*texture);
    facts.mipLevels = declaredLevelCount(*texture);
    return facts;
}

// Vertices and triangles are summed over the meshes. As with textures, read stays false when the
// model does not load.
ModelCounts modelCounts(const BundleFile &bundle, int index)
{
    ModelCounts counts;
    std::unique_ptr<CVRZModel> model(loadModel(bundle, index));
    if (!model)
        return counts;
    counts.read = true;
    counts.meshes = model->meshes.size();
    for (const ModelMesh &mesh : model->meshes) {
        counts.vertices += mesh.vertices.size();
        counts.triangles += mesh.triangles.size();
    }
    return counts;
}

QString fromTo(const QString &what, const QString &a, const QString &b)
{
    return QStringLiteral("%1 %2 -> %3").arg(what, a, b);
}

// What differs between the two versions of a changed resource, in words and as keys.
void describeChange(const Side &oldSide, const Side &newSide, ResourceDiff &d)
{
    QStringList words;
    // With damage on either side the facts and parts cannot be relied on, so nothing is loaded.
    // The reasons are in d.damage, which the caller fills beforehand.
    if (d.oldDamaged || d.newDamaged) {
        d.change = QStringLiteral("damaged");
        d.changed << QStringLiteral("damaged");
        return;
    }
    if (d.type == ResourceTexture) {
        d.oldTexture = textureFacts(oldSide.bundle, d.oldIndex);
        d.newTexture = textureFacts(newSide.bundle, d.newIndex);
        const TextureFacts &a = d.oldTexture;
        const TextureFacts &b = d.newTexture;
        if (a.read && b.read) {
            if (a.width != b.width || a.height != b.height) {
                words << fromTo(QStringLiteral("size"), QStringLiteral("%1 x %2").arg(a.width).arg(a.height),
                                QStringLiteral("%1 x %2").arg(b.width).arg(b.height));
                d.changed << QStringLiteral("size");
            }
            if (a.format != b.format) {
                words << fromTo(QStringLiteral("format"), a.format, b.format);
                d.changed << QStringLiteral("format");
            }
            if (a.mipLevels != b.mipLevels) {
                words << fromTo(QStringLiteral("mip levels"), QString::number(a.mipLevels),
                                QString::number(b.mipLevels));
                d.changed << QStringLiteral("mip levels");
            }
            // One differing fact is enough of a description. When the facts agree, or one side did
            // not load, control goes on to the comparison of parts below.
            if (!words.isEmpty()) {
                d.change = words.join(QStringLiteral(", "));
                return;
            }
        }
    } else if (d.type == ResourceModel) {
        d.oldModel = modelCounts(oldSide.bundle, d.oldIndex);
        d.newModel = modelCounts(newSide.bundle, d.newIndex);
        const ModelCounts &a = d.oldModel;
        const ModelCounts &b = d.newModel;
        if (a.read && b.read) {
            // Unlike the texture facts, all three counts go into the words, but a key is added
            // only for one that differs. With 2 -> 2 meshes, 100 -> 120 vertices and 50 -> 50
            // triangles the text has three entries and the keys just vertices.
            const auto count = [&](const char *what, quint64 x, quint64 y) {
                words << fromTo(QString::fromLatin1(what), QString::number(x), QString::number(y));
                if (x != y)
                    d.changed << QString::fromLatin1(what);
            };
            count("meshes", a.meshes, b.meshes);
            count("vertices", a.vertices, b.vertices);
            count("triangles", a.triangles, b.triangles);
            d.change = words.join(QStringLiteral(", "));
            if (d.changed.isEmpty())
                d.change += QStringLiteral(" (the geometry itself)");
            return;
        }
    }
    // Which part moved on: for a texture whose facts agree, that is its pixels. Fingerprints that
    // differ say so for certain; where they agree, or are not known, the parts are compared.
    const std::optional<Fingerprint> &qa = oldSide.quick[size_t(d.oldIndex)];
    const std::optional<Fingerprint> &qb = newSide.quick[size_t(d.newIndex)];
    const auto differs = [&](ResourcePart part) {
        // A damaged fingerprint is of stored bytes, which says nothing about the unpacked part, so
        // it is not used. Equal CRCs prove nothing for certain, so that case goes on to the bytes.
        if (qa && qb && !qa->damaged && !qb->damaged) {
            const bool h = part == ResourcePart::Header;
            if ((h ? qa->header : qa->body) != (h ? qb->header : qb->body)
                || (h ? qa->headerSize : qa->bodySize) != (h ? qb->headerSize : qb->bodySize))
                return true;
        }
        // A missing body counts as read and stays empty. A part that does not unpack counts as
        // differing.
        ByteVector a, b;
        const bool readA = part == ResourcePart::Header || oldSide.bundle.resource(d.oldIndex).bodyPackedSize
                               ? oldSide.bundle.inflatePart(d.oldIndex, part, a)
                               : true;
        const bool readB = part == ResourcePart::Header || newSide.bundle.resource(d.newIndex).bodyPackedSize
                               ? newSide.bundle.inflatePart(d.newIndex, part, b)
                               : true;
        return !readA || !readB || a != b;
    };
    const bool header = differs(ResourcePart::Header);
    const bool body = differs(ResourcePart::Body);
    // A texture whose header part alone differs takes the last branch and is described as header
    // part only.
    if (d.type == ResourceTexture && body && !header) {
        d.change = QStringLiteral("pixels only");
        d.changed << QStringLiteral("pixels");
    } else if (d.type == ResourceTexture && body) {
        d.change = QStringLiteral("pixels and header bytes");
        d.changed << QStringLiteral("pixels") << QStringLiteral("header");
    } else {
        if (header)
            d.changed << QStringLiteral("header");
        if (body)
            d.changed << QStringLiteral("body");
        d.change = header && body ? QStringLiteral("header and body parts")
                   : header      ? QStringLiteral("header part only")
                                 : QStringLiteral("body part only");
        // Textures and models have facts of their own, so the byte totals are for other types. A
        // header of 16 with a body growing from 100 to 120 adds 116 -> 136 bytes.
        if (d.type != ResourceTexture && d.type != ResourceModel) {
            const ResourceInfo &ra = oldSide.bundle.resource(d.oldIndex);
            const ResourceInfo &rb = newSide.bundle.resource(d.newIndex);
            if (ra.headerSize != rb.headerSize || bodySizeOf(ra) != bodySizeOf(rb))
                d.change += QStringLiteral(", %1 -> %2 bytes")
                                .arg(quint64(ra.headerSize) + bodySizeOf(ra))
                                .arg(quint64(rb.headerSize) + bodySizeOf(rb));
        }
    }
}

} // namespace

QString ContentId::text() const
{
    // Two SHA-256 values in hex with a colon between, 64 + 1 + 64 characters. The type and the
    // damage mark are not in the text, so equal texts alone do not prove equal identities.
    return QString::fromLatin1(header.toHex()) + QLatin1Char(':') + QString::fromLatin1(body.toHex());
}

bool contentIdentity(const BundleFile &bundle, int index, ContentId *out, QString *damage, QString *error)
{
    ByteVector scratch;
    Identified id;
    // out and damage are written only on success. For a sound resource damage becomes empty, so an
    // old reason in the caller's string does not survive.
    if (!identify(bundle, index, &id, scratch, error))
        return false;
    *out = id.id;
    if (damage)
        *damage = id.damage;
    return true;
}

QString diffStatusName(DiffStatus status)
{
    // There is no default, so a compiler can warn about a status added to the enum and forgotten
    // here. The return at the end covers values outside the enum.
    switch (status) {
    case DiffStatus::Same:
        return QStringLiteral("same");
    case DiffStatus::Moved:
        return QStringLiteral("moved");
    case DiffStatus::Changed:
        return QStringLiteral("changed");
    case DiffStatus::Removed:
        return QStringLiteral("removed");
    case DiffStatus::Added:
        return QStringLiteral("added");
    }
    return QString();
}

QString DiffCounts::text() const
{
    return QStringLiteral("%1 added, %2 changed, %3 removed, %4 moved, %5 same")
        .arg(added)
        .arg(changed)
        .arg(removed)
        .arg(moved)
        .arg(same);
}

// A new count has to be added here as well as in text and in the switch that ends diffBundles, or
// sums over several bundles would lose it.
DiffCounts &DiffCounts::operator+=(const DiffCounts &o)
{
    added += o.added;
    changed += o.changed;
    removed += o.removed;
    moved += o.moved;
    same += o.same;
    return *this;
}

// out is emptied at the start and filled after the last step that can fail, so on false it holds
// no partial result.
bool diffBundles(const BundleFile &oldBundle, const BundleFile &newBundle, BundleDiff *out, const DiffOptions &options,
                 QString *error)
{
    *out = BundleDiff();
    Side o(oldBundle);
    Side n(newBundle);
    Progress progress(options, storedTotal(oldBundle) + storedTotal(newBundle));
    ByteVector sa, sb;

    // The ranges are worked out once and serve both the first and the second pass. Damage from a
    // range outside the file is noted right here, before any reading.
    std::vector<PartRange> oldHeader(size_t(o.count())), oldBody(size_t(o.count()));
    std::vector<PartRange> newHeader(size_t(n.count())), newBody(size_t(n.count()));
    for (int i = 0; i < o.count(); ++i) {
        oldHeader[size_t(i)] = rangeOf(oldBundle, i, ResourcePart::Header);
        oldBody[size_t(i)] = rangeOf(oldBundle, i, ResourcePart::Body);
        o.noteRanges(i, oldHeader[size_t(i)], oldBody[size_t(i)]);
    }
    for (int i = 0; i < n.count(); ++i) {
        newHeader[size_t(i)] = rangeOf(newBundle, i, ResourcePart::Header);
        newBody[size_t(i)] = rangeOf(newBundle, i, ResourcePart::Body);
        n.noteRanges(i, newHeader[size_t(i)], newBody[size_t(i)]);
    }

    // 1. The same index: what a patch leaves alone is stored alike and costs one read of each side.
    // Only where the stored bytes differ are both unpacked, which finds content laid out anew.
    const int common = std::min(o.count(), n.count());
    // Declared outside the loop so that their buffers are reused from one index to the next.
    Identified io, in;
    for (int i = 0; i < common; ++i) {
        const ResourceInfo &ra = oldBundle.resource(i);
        const ResourceInfo &rb = newBundle.resource(i);
        const quint64 bytes = quint64(ra.headerPackedSize) + ra.bodyPackedSize + rb.headerPackedSize + rb.bodyPackedSize;
        if (!progress.advance(bytes))
            return fail(error, cancelled());
        // A different type or unpacked size rules out equal content, so nothing is read. The
        // resource stays unmatched for the later passes.
        if (ra.type != rb.type || ra.headerSize != rb.headerSize || bodySizeOf(ra) != bodySizeOf(rb))
            continue;
        bool alike = false;
        if (!storedAlike(oldBundle, oldHeader[size_t(i)], newBundle, newHeader[size_t(i)], sa, sb, &alike, error))
            return false;
        // The call overwrites alike, so it may run only when the header parts matched; otherwise
        // equal bodies would hide differing headers.
        if (alike && !storedAlike(oldBundle, oldBody[size_t(i)], newBundle, newBody[size_t(i)], sa, sb, &alike, error))
            return false;
        // Two parts outside their files compare by what they claim.
        if (!alike && o.damaged[size_t(i)] && n.damaged[size_t(i)]) {
            // Both sides have a part outside the file here. With such damage on one side only,
            // neither branch runs and the pair stays unmatched in this pass.
            if (!identify(oldBundle, i, &io, sa, error) || !identify(newBundle, i, &in, sb, error))
                return false;
            o.noteIdentified(i, io);
            n.noteIdentified(i, in);
            alike = io.id == in.id;
        } else if (!alike && !o.damaged[size_t(i)] && !n.damaged[size_t(i)]) {
            // Unpacked bytes are compared directly: hashing costs more than inflating, and a
            // resource that differs needs only its fingerprint for the search that follows.
            if (!unpack(oldBundle, i, &io, sa, error) || !unpack(newBundle, i, &in, sb, error))
                return false;
            // The damage tests must come along: unpack empties the buffers of a damaged resource,
            // so two of them would otherwise compare as equal.
            alike = !io.id.damaged && !in.id.damaged && io.header == in.header && io.body == in.body;
            if (!alike) {
                // Taken while the unpacked bytes are at hand, which saves the second pass from
                // unpacking this resource again.
                Fingerprint fo, fn;
                if (!quickFingerprint(oldBundle, i, io, &fo, sa, error) || !quickFingerprint(newBundle, i, in, &fn, sb, error))
                    return false;
                o.quick[size_t(i)] = fo;
                n.quick[size_t(i)] = fn;
                // Has to happen here, because quickOf finds the fingerprint already there and
                // skips its own noting of damage.
                o.noteDamage(i, io);
                n.noteDamage(i, in);
            }
        }
        if (alike) {
            o.partner[size_t(i)] = i;
            n.partner[size_t(i)] = i;
        }
    }
    // The first pass is done with these. Swapping gives back buffers that may have grown to the
    // largest resource.
    ByteVector().swap(io.header);
    ByteVector().swap(io.body);
    ByteVector().swap(in.header);
    ByteVector().swap(in.body);

    // 2. The rest, by content, within groups that could hold equal content at all (one type, the
    // same unpacked sizes). A group whose members are all stored alike needs no unpacking; only
    // where two stored streams differ is each distinct stream unpacked once.
    using Bucket = std::tuple<quint32, quint32, quint32>;
    // Old indices in the first list, new ones in the second. Both are filled by rising index,
    // which the pairing in order relies on.
    std::map<Bucket, std::pair<std::vector<int>, std::vector<int>>> buckets;
    for (int i = 0; i < o.count(); ++i) {
        if (o.partner[size_t(i)] < 0) {
            const ResourceInfo &r = oldBundle.resource(i);
            buckets[{r.type, r.headerSize, bodySizeOf(r)}].first.push_back(i);
        }
    }
    for (int i = 0; i < n.count(); ++i) {
        if (n.partner[size_t(i)] < 0) {
            const ResourceInfo &r = newBundle.resource(i);
            buckets[{r.type, r.headerSize, bodySizeOf(r)}].second.push_back(i);
        }
    }
    const auto pairInOrder = [&](const std::vector<int> &olds, const std::vector<QByteArray> &oldKeys,
                                 const std::vector<int> &news, const std::vector<QByteArray> &newKeys) {
        // Equal keys pair in index order (members are listed in index order).
        QHash<QByteArray, std::pair<std::vector<int>, size_t>> waiting; // members, next to pair
        for (size_t k = 0; k < news.size(); ++k) {
            // An empty key marks a resource already known to have no counterpart; it must not
            // enter the table, or such resources would pair with each other.
            if (!newKeys[k].isEmpty())
                waiting[newKeys[k]].first.push_back(news[k]);
        }
        for (size_t k = 0; k < olds.size(); ++k) {
            const auto it = oldKeys[k].isEmpty() ? waiting.end() : waiting.find(oldKeys[k]);
            if (it == waiting.end() || it->second >= it->first.size())
                continue;
            // A new resource is handed out once. With old 3 and 8 and new 5, 6 and 9 under one
            // key, 3 takes 5, 8 takes 6, and 9 stays unmatched.
            const int j = it->first[it->second++];
            o.partner[size_t(olds[k])] = j;
            n.partner[size_t(j)] = olds[k];
        }
    };
    // Null means a read error, with the reason already in error. The pointer leads into the side's
    // vector, which keeps its size during the diff, so it stays valid across calls.
    const auto contentOf = [&](Side &side, int i, ByteVector &scratch) -> const ContentId * {
        if (!side.content[size_t(i)]) {
            Identified id;
            if (!identify(side.bundle, i, &id, scratch, error))
                return nullptr;
            side.noteIdentified(i, id);
        }
        return &*side.content[size_t(i)];
    };
    const auto quickOf = [&](Side &side, int i, ByteVector &scratch) -> const Fingerprint * {
        if (!side.quick[size_t(i)]) {
            Identified id;
            Fingerprint f;
            // The unpacked bytes live only for this call; just the fingerprint is kept, so a large
            // group does not hold all its resources in memory.
            if (!unpack(side.bundle, i, &id, scratch, error) || !quickFingerprint(side.bundle, i, id, &f, scratch, error))
                return nullptr;
            side.noteDamage(i, id);
            side.quick[size_t(i)] = f;
        }
        return &*side.quick[size_t(i)];
    };
    for (auto &[bucket, members] : buckets) {
        auto &[olds, news] = members;
        // A group found in one bundle only has nothing to match, so it costs no reading.
        if (olds.empty() || news.empty())
            continue;
        if (!progress.advance(0))
            return fail(error, cancelled());
        // Stored alike, all of them: the patch moved them and packed nothing anew. Pairs are formed
        // as content would form them and each is confirmed byte for byte.
        std::vector<QByteArray> oldKeys(olds.size()), newKeys(news.size());
        // Used as a set; the values mean nothing. It holds fingerprints of stored bytes, not of
        // content.
        QHash<QByteArray, int> distinct;
        Fingerprint f;
        for (size_t k = 0; k < olds.size(); ++k) {
            if (!storedFingerprint(oldBundle, oldHeader[size_t(olds[k])], oldBody[size_t(olds[k])], &f, sa, error))
                return false;
            distinct.insert(f.key(), 0);
        }
        // Stops at the second distinct key, as one difference already means that content must
        // decide. When the old side alone shows two, no new resource is read here.
        for (size_t k = 0; k < news.size() && distinct.size() == 1; ++k) {
            if (!storedFingerprint(newBundle, newHeader[size_t(news[k])], newBody[size_t(news[k])], &f, sa, error))
                return false;
            distinct.insert(f.key(), 0);
        }
        if (distinct.size() == 1) {
            // With a single key the k-th old goes with the k-th new, and the longer list keeps its
            // tail unmatched: of three old and two new, the third old is left. The byte comparison
            // is needed because equal CRCs are no proof.
            for (size_t k = 0; k < std::min(olds.size(), news.size()); ++k) {
                const int i = olds[k], j = news[k];
                bool alike = false;
                if (!storedAlike(oldBundle, oldHeader[size_t(i)], newBundle, newHeader[size_t(j)], sa, sb, &alike, error))
                    return false;
                if (alike && !storedAlike(oldBundle, oldBody[size_t(i)], newBundle, newBody[size_t(j)], sa, sb, &alike, error))
                    return false;
                if (alike) {
                    o.partner[size_t(i)] = j;
                    n.partner[size_t(j)] = i;
                }
            }
            continue;
        }
        // Otherwise what they hold decides: fingerprints of the unpacked parts first, and SHA-256
        // only for those whose fingerprint the other bundle has too.
        QHash<QByteArray, int> sides; // fingerprint -> 1 old, 2 new, 3 both
        // The key lists are filled afresh here, so the stored fingerprints above never mix with
        // those of the unpacked parts.
        for (size_t k = 0; k < olds.size(); ++k) {
            const Fingerprint *q = quickOf(o, olds[k], sa);
            if (!q)
                return false;
            oldKeys[k] = q->key();
            sides[oldKeys[k]] |= 1;
        }
        for (size_t k = 0; k < news.size(); ++k) {
            const Fingerprint *q = quickOf(n, news[k], sa);
            if (!q)
                return false;
            newKeys[k] = q->key();
            sides[newKeys[k]] |= 2;
        }
        // Replaces the fingerprint keys with full identities. A fingerprint found on one side only
        // has the value 1 or 2 in sides, so its key is emptied and the hashing is saved.
        const auto confirm = [&](Side &side, const std::vector<int> &list, std::vector<QByteArray> &keys) {
            for (size_t k = 0; k < list.size(); ++k) {
                if (sides.value(keys[k]) != 3) {
                    keys[k].clear();
                    continue;
                }
                const ContentId *id = contentOf(side, list[k], sa);
                if (!id)
                    return false;
                // 32 + 32 + 1 bytes. The fixed lengths keep the join unambiguous, and the last
                // letter keeps stored hashes apart from hashes of content.
                keys[k] = id->header + id->body + (id->damaged ? "d" : "c");
            }
            return true;
        };
        if (!confirm(o, olds, oldKeys) || !confirm(n, news, newKeys))
            return false;
        pairInOrder(olds, oldKeys, news, newKeys);
    }
    if (!progress.advance(0))
        return fail(error, cancelled());

    // 3. The matches that keep their order are the landmarks; between two of them, what matched
    // nothing pairs by type in order as a resource the patch re-made in its place.
    std::vector<std::pair<int, int>> matches;
    // Walking the old indices upwards leaves the matches sorted by old index, so the search below
    // has to look at the new index alone.
    for (int i = 0; i < o.count(); ++i) {
        if (o.partner[size_t(i)] >= 0)
            matches.emplace_back(i, o.partner[size_t(i)]);
    }
    // Longest run of matches increasing in both indices (patience sorting).
    std::vector<int> tailIndex, prev(matches.size(), -1);
    // Entry p is the smallest new index that can end a rising run of p + 1 matches; tailIndex
    // names that match and prev the one before it in its run.
    std::vector<int> tailValue;
    for (size_t k = 0; k < matches.size(); ++k) {
        const int v = matches[k].second;
        // For new indices 0, 5, 1, 2 the tails go 0, then 0 5, then 0 1, then 0 1 2. The match at
        // 5 drops out of the longest run: it stays a match but is no landmark.
        const size_t pos = size_t(std::lower_bound(tailValue.begin(), tailValue.end(), v) - tailValue.begin());
        if (pos > 0)
            prev[k] = tailIndex[pos - 1];
        if (pos == tailValue.size()) {
            tailValue.push_back(v);
            tailIndex.push_back(int(k));
        } else {
            // A smaller end for the same length leaves more room for later matches. Links already
            // stored in prev are untouched, so runs built on the old end stay whole.
            tailValue[pos] = v;
            tailIndex[pos] = int(k);
        }
    }
    std::vector<std::pair<int, int>> anchors;
    // Follows the links back from the end of the longest run, so the result comes out reversed.
    // Without matches it starts at -1 and does nothing.
    for (int k = tailIndex.empty() ? -1 : tailIndex.back(); k >= 0; k = prev[size_t(k)])
        anchors.push_back(matches[size_t(k)]);
    std::reverse(anchors.begin(), anchors.end());
    // Imaginary landmarks before the first and after the last resource make the two outer gaps
    // ordinary ones. With no match at all, one gap spans both bundles.
    anchors.insert(anchors.begin(), {-1, -1});
    anchors.emplace_back(o.count(), n.count());

    std::vector<std::tuple<qint64, int, int>> order; // (new position, 0 new / 1 removed, old index)
    // Runs parallel to order: entry k of one belongs to entry k of the other, so both must be
    // appended together.
    std::vector<ResourceDiff> diffs;
    // For an old resource, the new index that took its place, or -1.
    std::vector<int> changedOld(size_t(o.count()), -1);
    for (size_t g = 0; g + 1 < anchors.size(); ++g) {
        const auto [ao, an] = anchors[g];
        const auto [bo, bn] = anchors[g + 1];
        std::map<quint32, std::vector<int>> oldByType, newByType;
        for (int i = ao + 1; i < bo; ++i) {
            // A matched resource that moved into the gap is no landmark, yet it has its partner
            // and must not be paired a second time.
            if (o.partner[size_t(i)] < 0)
                oldByType[oldBundle.resource(i).type].push_back(i);
        }
        for (int j = an + 1; j < bn; ++j) {
            if (n.partner[size_t(j)] < 0)
                newByType[newBundle.resource(j).type].push_back(j);
        }
        for (auto &[type, olds] : oldByType) {
            const auto it = newByType.find(type);
            // With three old and two new of one type in the gap, two pairs become changed and the
            // third old one is removed. Surplus new ones are left for the loop over the new
            // bundle, which calls them added.
            const size_t paired = it == newByType.end() ? 0 : std::min(olds.size(), it->second.size());
            for (size_t k = 0; k < olds.size(); ++k) {
                if (k < paired) {
                    changedOld[size_t(olds[k])] = it->second[k];
                } else {
                    ResourceDiff d;
                    d.status = DiffStatus::Removed;
                    d.oldIndex = olds[k];
                    d.type = type;
                    // Placed at the landmark before the gap, with 1 to sort behind it: after a
                    // landmark at new index 4, old 5 gets (4, 1, 5), which lies between (4, 0,
                    // ...) and (5, 0, ...). In the gap before the first landmark the position is
                    // -1, so those come first.
                    order.emplace_back(an, 1, olds[k]);
                    diffs.push_back(d);
                }
            }
        }
    }

    const auto damageText = [&](const ResourceDiff &d) {
        QStringList parts;
        if (d.oldDamaged)
            parts << QStringLiteral("old: ") + o.damage[size_t(d.oldIndex)];
        if (d.newDamaged)
            parts << QStringLiteral("new: ") + n.damage[size_t(d.newIndex)];
        return parts.join(QStringLiteral("; "));
    };
    // The same pairs looked up from the new side, since the next loop walks the new bundle.
    std::vector<int> changedNew(size_t(n.count()), -1);
    for (int i = 0; i < o.count(); ++i) {
        if (changedOld[size_t(i)] >= 0)
            changedNew[size_t(changedOld[size_t(i)])] = i;
    }
    for (int j = 0; j < n.count(); ++j) {
        ResourceDiff d;
        d.newIndex = j;
        d.type = newBundle.resource(j).type;
        if (n.partner[size_t(j)] >= 0) {
            d.oldIndex = n.partner[size_t(j)];
            // Partners have equal content, so the index alone parts same from moved. A resource
            // pushed along by an insertion before it therefore counts as moved.
            d.status = d.oldIndex == j ? DiffStatus::Same : DiffStatus::Moved;
        } else if (changedNew[size_t(j)] >= 0) {
            d.oldIndex = changedNew[size_t(j)];
            d.status = DiffStatus::Changed;
        } else {
            d.status = DiffStatus::Added;
        }
        order.emplace_back(j, 0, d.oldIndex);
        diffs.push_back(d);
    }
    for (ResourceDiff &d : diffs) {
        // The flags come first because both damageText and describeChange read them. The index
        // test guards the lookup for added and removed resources, which have one side only.
        d.oldDamaged = d.oldIndex >= 0 && o.damaged[size_t(d.oldIndex)];
        d.newDamaged = d.newIndex >= 0 && n.damaged[size_t(d.newIndex)];
        d.damage = damageText(d);
        // Describing may load textures and models or unpack parts again, so it is done only when
        // asked for.
        if (d.status == DiffStatus::Changed && options.describeChanges)
            describeChange(o, n, d);
    }

    std::vector<size_t> sorted(diffs.size());
    for (size_t k = 0; k < sorted.size(); ++k)
        sorted[k] = k;
    // Sorts indices so that order and diffs stay in step. No two keys are equal, as a new position
    // or a removed old index occurs once, so an unstable sort still gives one fixed result.
    std::sort(sorted.begin(), sorted.end(), [&](size_t x, size_t y) { return order[x] < order[y]; });
    out->resources.reserve(diffs.size());
    for (size_t k : sorted) {
        ResourceDiff &d = diffs[k];
        switch (d.status) {
        case DiffStatus::Same:
            ++out->counts.same;
            break;
        case DiffStatus::Moved:
            ++out->counts.moved;
            break;
        case DiffStatus::Changed:
            ++out->counts.changed;
            break;
        case DiffStatus::Removed:
            ++out->counts.removed;
            break;
        case DiffStatus::Added:
            ++out->counts.added;
            break;
        }
        // The entry is moved from, so counting by its status has to come before.
        out->resources.push_back(std::move(d));
    }
    return true;
}

QString resourceDiffLine(const ResourceDiff &d)
{
    if (d.status == DiffStatus::Same)
        return QString();
    QString names;
    // A removed resource has an old name only and an added one a new name only. Both names are
    // shown just when the indices differ.
    if (d.status == DiffStatus::Removed)
        names = resourceBaseName(d.oldIndex);
    else if (d.status == DiffStatus::Added || d.oldIndex == d.newIndex)
        names = resourceBaseName(d.newIndex);
    else
        names = resourceBaseName(d.oldIndex) + QStringLiteral(" -> ") + resourceBaseName(d.newIndex);
    QString kind = resourceTypeName(d.type);
    if (d.oldDamaged && d.newDamaged)
        kind += QStringLiteral(", damaged");
    else if (d.oldDamaged)
        kind += QStringLiteral(", damaged in old");
    else if (d.newDamaged)
        kind += QStringLiteral(", damaged in new");
    // Padding to 9 lines up the names: the longest status words, changed and removed, have 7
    // letters and so leave two spaces.
    QString line = diffStatusName(d.status).leftJustified(9) + names + QStringLiteral(" (") + kind + QLatin1Char(')');
    // The bare word damaged is left out, as the bracket already says it and the reasons follow.
    if (d.status == DiffStatus::Changed && !d.change.isEmpty() && d.change != QLatin1String("damaged"))
        line += QStringLiteral(": ") + d.change;
    if (!d.damage.isEmpty())
        line += QStringLiteral(": ") + d.damage;
    return line;
}

bool hasBundleExtension(const QString &fileName)
{
    // Only what follows the last dot counts, in either case: a.old.BNDL is taken, a.bndl.bak is
    // not.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return suffix == QLatin1String("bndl") || suffix == QLatin1String("bundle") || suffix == QLatin1String("bin");
}

bool bundlesInFolder(const QString &folder, QStringList *out, QString *error)
{
    out->clear();
    const QDir dir(QFileInfo(folder).absoluteFilePath());
    if (!QFileInfo(folder).isDir() || !dir.isReadable())
        return fail(error, QStringLiteral("%1 is not a folder that can be read").arg(folder));
    // Links are not followed, so a link back up the tree cannot make the walk endless.
    QDirIterator it(dir.absolutePath(), QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Paths are kept relative to the folder, so the same file in two trees has the same name
        // in both lists.
        if (hasBundleExtension(path))
            out->append(dir.relativeFilePath(path));
    }
    // The directory walk promises no order, and diffFolders looks paths up by binary search, which
    // needs this one.
    std::sort(out->begin(), out->end());
    return true;
}

namespace {

// A bundle only in one folder: every resource added or removed.
BundleDiff wholeBundle(const BundleFile &bundle, DiffStatus status)
{
    // Takes just the types from the bundle; the content is not read, so no damage is noted for
    // these resources.
    BundleDiff diff;
    diff.resources.reserve(size_t(bundle.resourceCount()));
    for (int i = 0; i < bundle.resourceCount(); ++i) {
        ResourceDiff d;
        d.status = status;
        (status == DiffStatus::Added ? d.newIndex : d.oldIndex) = i;
        d.type = bundle.resource(i).type;
        diff.resources.push_back(d);
    }
    (status == DiffStatus::Added ? diff.counts.added : diff.counts.removed) = bundle.resourceCount();
    return diff;
}

} // namespace

bool diffFolders(const QString &oldFolder, const QString &newFolder,
                 const std::function<bool(const FolderBundleDiff &)> &visit, const DiffOptions &options, QString *error)
{
    QStringList olds, news;
    if (!bundlesInFolder(oldFolder, &olds, error) || !bundlesInFolder(newFolder, &news, error))
        return false;
    QStringList all = olds + news;
    std::sort(all.begin(), all.end());
    // unique drops equal neighbours only, which is why the joined list is sorted first. A path in
    // both folders is then visited once.
    all.erase(std::unique(all.begin(), all.end()), all.end());
    for (const QString &path : all) {
        FolderBundleDiff entry;
        entry.path = path;
        const bool inOld = std::binary_search(olds.begin(), olds.end(), path);
        const bool inNew = std::binary_search(news.begin(), news.end(), path);
        BundleFile a, b;
        QString why;
        // A bundle is opened only on the side that has the path. A failed open is put into that
        // entry and the walk goes on, so the branches below can count on the bundles they use
        // being open.
        if (inOld && !a.open(QDir(oldFolder).filePath(path), &why)) {
            entry.ok = false;
            entry.error = QStringLiteral("%1: %2").arg(QDir(oldFolder).filePath(path), why);
        } else if (inNew && !b.open(QDir(newFolder).filePath(path), &why)) {
            entry.ok = false;
            entry.error = QStringLiteral("%1: %2").arg(QDir(newFolder).filePath(path), why);
        } else if (!inNew) {
            entry.status = DiffStatus::Removed;
            entry.diff = wholeBundle(a, DiffStatus::Removed);
        } else if (!inOld) {
            entry.status = DiffStatus::Added;
            entry.diff = wholeBundle(b, DiffStatus::Added);
        } else if (!diffBundles(a, b, &entry.diff, options, &why)) {
            // Cancelling ends the entire walk with an error, whereas another failure belongs to
            // this pair and is handed to visit like any result.
            if (why == cancelled())
                return fail(error, why);
            entry.ok = false;
            entry.error = QStringLiteral("%1: %2").arg(path, why);
        } else {
            entry.status = entry.diff.counts.differ() ? DiffStatus::Changed : DiffStatus::Same;
        }
        // A visitor that returns false ends the walk early by choice, so that still counts as
        // success and sets no error.
        if (!visit(entry))
            return true;
    }
    return true;
}

} // namespace vrz
