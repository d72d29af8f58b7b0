/*
 * Feeds raw bytes to the bundle, DDS, rebuild, model import and mod package code and aborts when a
 * rule about the results does not hold. Input that the code under test refuses is an ordinary
 * result: the run returns early with the Outcome as filled so far, after checking in several
 * places that the refusal gave a reason or left no file behind. Code that works on paths gets its
 * input as a file in a temporary folder. A bundle run first writes one file per resource through
 * the single-resource calls and then repeats the work in batches, comparing the two, so that order
 * matters. The Outcome counts how far an input got.
 */
#include "fuzzbodies.h"

#include "bytes.h"
#include "commands/batchexport.h"
#include "commands/bundlecheck.h"
#include "commands/rebuild.h"
#include "commands/resourcetexts.h"
#include "container/bundlefile.h"
#include "container/rawdump.h"
#include "container/replacementfile.h"
#include "content/ddsconvert.h"
#include "content/ddsformat.h"
#include "content/ddstexture.h"
#include "content/gametexture.h"
#include "content/gltfexport.h"
#include "content/model.h"
#include "content/modelimport.h"
#include "fixtures.h"
#include "mods/modpackage.h"
#include "content/textureimport.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

using namespace vrz;

namespace fuzzbodies {

namespace {

// A broken promise of the code under test: abort, which the fuzzer reports as a crash and the
// replay test as a failed run.
void check(bool condition, const char *what)
{
    if (condition)
        return;
    // Prints and aborts by hand rather than through assert, so the checks also hold in a build
    // that defines NDEBUG.
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// The file is closed when the function returns, so the caller can open it by path straight away.
bool writeInput(const QString &path, const uint8_t *data, size_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Opening has already made the empty file, so an empty input needs no write and its data
    // pointer is not touched. A short write counts as a failure.
    return size == 0 || file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size);
}

// Compares what is stored, without inflating it. The offsets may differ, since a rebuild can move
// a part; the sizes are compared first so that unequal parts are not read at all. A part that
// cannot be read in either file counts as different.
bool sameStoredBytes(const BundleFile &a, const StoredPart &pa, const BundleFile &b, const StoredPart &pb)
{
    ByteVector x;
    ByteVector y;
    return pa.size == pb.size && a.readStored(pa.offset, pa.size, x) && b.readStored(pb.offset, pb.size, y) && x == y;
}

bool sameBytes(const ByteVector &a, const QByteArray &b)
{
    // The sizes must match before memcmp runs, and an empty vector is settled without it because
    // its data pointer may be null.
    return qsizetype(a.size()) == b.size() && (a.empty() || std::memcmp(a.data(), b.constData(), a.size()) == 0);
}

// Problems that leave the parts readable do not count here; runBundle needs only those that
// explain a failed dump.
bool anyUnreadable(const std::vector<ResourceProblem> &problems)
{
    return std::any_of(problems.begin(), problems.end(), [](const ResourceProblem &p) { return p.unreadable; });
}

// Tries each way out of a texture: the plain decode, the preview, the export pixels and the DDS
// file. A resource that does not load as a texture is passed over without a check, so the caller
// need not look at its type first.
void walkTexture(const BundleFile &bundle, int index, const QDir &dir, Outcome &outcome)
{
    const std::unique_ptr<CDDSTexture> texture(loadTexture(bundle, index));
    if (!texture)
        return;
    ++outcome.textures;

    const quint64 decodedSize = texture->decodedSize();
    // The upper bound keeps the size within int, which the result of decode is compared in. A
    // decoded size of zero goes to the other branch, where decode has to refuse.
    if (texture->coversTopLevel() && decodedSize > 0 && decodedSize <= quint64(INT32_MAX)) {
        std::vector<quint8> pixels(static_cast<size_t>(decodedSize));
        check(texture->decode(pixels.data()) == int(decodedSize), "decode fills the whole picture");
    } else {
        // Nothing to decode: the buffer must come back untouched, however small.
        quint8 canary[16];
        // A pattern other than zero, so that a decode which only clears memory is noticed too.
        std::memset(canary, 0x5A, sizeof(canary));
        check(texture->decode(canary) == 0, "decode refuses a texture it cannot cover");
        check(std::all_of(canary, canary + sizeof(canary), [](quint8 b) { return b == 0x5A; }),
              "a refused decode writes nothing");
    }

    PreviewPixels preview;
    if (makePreviewPixels(*texture, preview)) {
        ++outcome.previews;
        check(preview.bytes.size() == size_t(preview.height) * size_t(preview.bytesPerLine),
              "preview rows cover the buffer");
    }
    // The pictures that leave the program take the hardware's decode, and an opaque DXT1 texture's
    // pixels are packed down to three bytes in place.
    PreviewPixels exported;
    // At least, not exactly, as in the preview check: packing four bytes per pixel down to three
    // in place may leave the buffer longer than its rows need.
    if (makeExportPixels(*texture, exported))
        check(exported.bytes.size() >= size_t(exported.height) * size_t(exported.bytesPerLine),
              "exported rows fit the buffer");
    // The result is not looked at here. When the batch export reports this resource as written,
    // runBatches compares its file with this one, which it finds by file name.
    texture->saveDDS(dir.filePath(resourceFileName(index, QStringLiteral(".dds"))));
}

// The order carries the test: the glb is made from the model as loaded, the needed repairs are
// counted, and only then is the model repaired in place. A second glb, made after the repair, must
// equal the first byte for byte.
void walkModel(const BundleFile &bundle, int index, const QDir &dir, Outcome &outcome)
{
    const std::unique_ptr<CVRZModel> model(loadModel(bundle, index));
    if (!model)
        return;
    // Whatever the parts hold, the glb is made from the model as the repair leaves it, and the
    // repair leaves nothing to repair.
    const QByteArray glb = glbBytes(*model);
    check(!glb.isEmpty(), "every parsed model makes a glb");
    // Must be asked before repairForExport, which changes the model and would leave nothing to
    // count.
    const ModelRepairs needed = repairsNeeded(*model);
    const ModelRepairs made = repairForExport(*model);
    check(made.trianglesDropped == needed.trianglesDropped && made.positionsZeroed == needed.positionsZeroed
              && made.texCoordsZeroed == needed.texCoordsZeroed
              && made.normalsReplaced == needed.normalsReplaced,
          "the repair counts what it changes");
    check(!repairsNeeded(*model).any(), "a repaired model needs no more repair");
    check(glbBytes(*model) == glb, "the glb of a repaired model is the glb that repaired it");
    // Written from the repaired model. This is the file that runBatches holds against the batch
    // export, and only a successful save counts as a model in the outcome.
    if (model->saveObj(dir.filePath(resourceFileName(index, QStringLiteral(".obj")))))
        ++outcome.models;
}

// The batch loops keep their buffers from one resource to the next: each file they write must be
// the one written by the single-resource call, and every failure must come with its reason.
void runBatches(const BundleFile &bundle, const std::vector<int> &walked, const QDir &dir)
{
    // A folder of its own, because batch files carry the same names as the single-resource files
    // and would otherwise overwrite what they are compared with.
    const QDir batch(dir.filePath(QStringLiteral("batch")));
    check(dir.mkpath(batch.path()), "the batch folder is made");
    const auto compare = [&](const ExportItem &item) {
        check(item.index >= 0 && item.index < bundle.resourceCount(), "a batch item names a listed resource");
        if (!item.ok) {
            check(!item.error.isEmpty(), "a failed batch item says why");
            check(item.path.isEmpty() || !QFile::exists(item.path), "a failed batch item leaves no file");
            return;
        }
        // The file name alone links the two: batch/NAME is compared with NAME in the parent
        // folder. A single file that is missing reads as empty, so it does not match a batch file
        // with content.
        const QString single = dir.filePath(QFileInfo(item.path).fileName());
        check(fixtures::readAll(item.path) == fixtures::readAll(single),
              "a batch file equals the single-resource file");
    };
    const ExportSummary raw = exportRawResources(bundle, batch.path(), walked, compare);
    check(raw.written + raw.failed == int(walked.size()), "the raw batch accounts for every resource");

    // Only these two types have a single-resource file from walkTexture or walkModel to compare
    // with. Resources that failed to load stay in the list, and the batch must still count them as
    // written or failed.
    std::vector<int> exportable;
    for (int index : walked) {
        if (bundle.resource(index).type == ResourceTexture || bundle.resource(index).type == ResourceModel)
            exportable.push_back(index);
    }
    const ExportSummary exported = exportResources(bundle, batch.path(), exportable, compare);
    check(exported.written + exported.failed == int(exportable.size()), "the export batch accounts for every resource");
}

} // namespace

// Opens the input as a bundle and takes its resources one at a time through the description, the
// check, the raw dump and the texture and model walks, then through the batches. Failing to make
// the folder or the input file ends the run quietly, as does a bundle that does not open.
Outcome runBundle(const uint8_t *data, size_t size)
{
    Outcome outcome;
    QTemporaryDir temp;
    if (!temp.isValid())
        return outcome;
    const QDir dir(temp.path());
    const QString path = dir.filePath(QStringLiteral("input.bndl"));
    if (!writeInput(path, data, size))
        return outcome;

    BundleFile bundle;
    if (!bundle.open(path))
        return outcome;
    outcome.opened = true;

    const int count = std::min(bundle.resourceCount(), kMaxResourcesWalked);
    // Both budgets are for the whole walk, not for each resource, so many middling parts cannot
    // add up to a slow input.
    quint64 unpackedLeft = kUnpackedBudget;
    quint64 storedLeft = kStoredBudget;
    std::vector<int> walked;
    // Shared by all dumps of the loop, so each starts with whatever the last one left in the
    // buffers.
    ByteVector headerBuffer;
    ByteVector bodyBuffer;
    for (int i = 0; i < count; ++i) {
        const ResourceInfo &r = bundle.resource(i);
        // The list row and the CRCs read the stored ranges in place: their cost is bounded by the file.
        resourceRowText(i, r);
        describeResource(bundle, r);
        ++outcome.described;

        // Widened to 64 bits before adding, so two large sizes cannot wrap round to a small sum
        // that would pass the budget.
        const quint64 unpacked = quint64(r.headerSize) + quint64(r.bodySize);
        const quint64 stored = quint64(r.headerPackedSize) + quint64(r.bodyPackedSize);
        // Skips this resource but goes on, as a later, smaller one may still fit. With 100 bytes
        // left and resources of 60, 50 and 30, the first and third are walked and 10 bytes remain.
        if (unpacked > unpackedLeft || stored > storedLeft)
            continue;
        unpackedLeft -= unpacked;
        storedLeft -= stored;
        // The batches get just these indices, which keeps them inside the same budgets and means
        // the single files were tried first.
        walked.push_back(i);

        const std::vector<ResourceProblem> problems = checkResource(bundle, i);
        const QString rawPath = dir.filePath(resourceFileName(i, QStringLiteral(".vrz")));
        if (saveRawResource(bundle, i, rawPath, headerBuffer, bodyBuffer)) {
            ++outcome.rawDumps;
            // A body with no stored bytes adds nothing, whatever size its entry gives: a 32-byte
            // header with a body size of 1000 and a packed size of 0 must make a 32-byte dump.
            const quint64 expected = quint64(r.headerSize) + (r.bodyPackedSize != 0 ? quint64(r.bodySize) : 0);
            check(quint64(QFile(rawPath).size()) == expected, "a raw dump holds both unpacked parts");
        } else {
            check(!QFile::exists(rawPath), "a failed raw dump leaves no file");
            check(anyUnreadable(problems), "a resource that cannot be dumped is found unreadable");
        }
        walkTexture(bundle, i, dir, outcome);
        walkModel(bundle, i, dir, outcome);
    }
    // Has to follow the loop, which writes the files that the batches are compared with.
    runBatches(bundle, walked, dir);
    return outcome;
}

namespace {

bool convertDds(const uint8_t *data, size_t size)
{
    QTemporaryDir temp;
    if (!temp.isValid())
        return false;
    const QDir dir(temp.path());
    const QString path = dir.filePath(QStringLiteral("input.dds"));
    const QString outPath = rawTextureNameFor(path);
    if (!writeInput(path, data, size))
        return false;

    if (!convertDDSToRaw(path)) {
        check(!QFile::exists(outPath), "a refused conversion leaves no file");
        return false;
    }

    // Every byte of pixel data written must be the input's, in order, right after its header.
    const QByteArray out = fixtures::readAll(outPath);
    // Comes before the subtraction below, which would go negative for a shorter file.
    check(out.size() >= kRawTextureHeaderEnd, "a raw texture file holds its header");
    check(isReplacementFile(outPath), "the output is a raw texture file");
    const qsizetype pixels = out.size() - kRawTextureHeaderEnd;
    // The 128 bytes are the DDS magic of 4 and the header of 124. This check also guards the
    // memcmp that follows, which would otherwise read past the input: 8 bytes of pixels need an
    // input of at least 136.
    check(quint64(pixels) + 128 <= size, "the output's pixel data comes from the input");
    check(std::memcmp(out.constData() + kRawTextureHeaderEnd, data + 128, size_t(pixels)) == 0,
          "the pixel data is copied unchanged");
    return true;
}

// Gives zero for a field the input is too short to hold, so offset 28 of a 30-byte input reads as
// 0. The copy through memcpy allows for data of any alignment.
quint32 word(const uint8_t *data, size_t size, size_t offset)
{
    quint32 v = 0;
    if (offset + 4 <= size)
        std::memcpy(&v, data + offset, 4);
    return v;
}

// A replacement made from the input as a DDS for target; when made, it is checked against the
// layout the target asks for and, taken as it is, against the input's bytes.
bool importInto(const TextureHeader &target, const QByteArray &dds, bool resize)
{
    TextureImportOptions options;
    options.resize = resize;
    options.threads = 1;
    QByteArray file;
    TextureImportReport report;
    QString error;
    if (!makeReplacementFromDDS(target, dds, options, file, &report, &error)) {
        check(!error.isEmpty(), "a refused import says why");
        return false;
    }
    const int levels = textureLevelCount(target);
    // Adds up the levels one by one, halving each side but never below 1. For an 8 by 8 DXT5
    // texture with four levels, at 16 bytes per 4 by 4 block, that is 64 + 16 + 16 + 16 = 112
    // bytes after the header.
    quint64 expected = 0;
    for (int i = 0, w = target.width, h = target.height; i < levels; ++i, w = std::max(w / 2, 1), h = std::max(h / 2, 1))
        expected += texturePixelDataSize(target.format, quint16(w), quint16(h), 1);
    check(quint64(file.size()) == kRawTextureHeaderEnd + expected, "a replacement holds every level");
    // Compares the whole struct, any padding included, which is why importDds clears its headers
    // with memset before filling them in.
    check(std::memcmp(file.constData() + kRawTexturePrefixSize, &target, sizeof(target)) == 0,
          "a replacement keeps the texture's header");
    if (report.takenAsIs)
        check(std::memcmp(file.constData() + kRawTextureHeaderEnd, dds.constData() + 128, size_t(expected)) == 0,
              "a DDS taken as it is gives its pixel data unchanged");
    return true;
}

// The import's DDS reader: the picture alone, the texture the DDS itself describes (its pixel data
// taken as it is, or decoded when its format has no texture of its own), and a small DXT5 texture
// that the picture is scaled to.
bool importDds(const uint8_t *data, size_t size)
{
    if (size > size_t(INT32_MAX))
        return false;
    const QByteArray dds(reinterpret_cast<const char *>(data), qsizetype(size));
    RgbaPicture picture;
    QString error;
    const bool decoded = decodeDDSPicture(dds, picture, &error);
    check(decoded || !error.isEmpty(), "a refused DDS says why");
    if (decoded)
        check(picture.rgba.size() == size_t(picture.width) * size_t(picture.height) * 4, "a picture holds its pixels");

    TextureHeader own;
    std::memset(&own, 0, sizeof(own));
    // Offsets count from the start of the file, magic included: 80 and 84 are the pixel format's
    // flags and FourCC, 12 the height, 16 the width and 28 the mip count.
    const quint32 flags = word(data, size, 80);
    const quint32 fourCC = word(data, size, 84);
    // The FourCC means something only when its flag is set. Any code other than DXT1 and DXT5
    // makes a 32-bit target, so such a DDS has to be decoded to get in.
    own.format = (flags & kDDPFFourCC) && (fourCC == kDDSFourCCDXT1 || fourCC == kDDSFourCCDXT5) ? fourCC : kFormatA8R8G8B8;
    // Clamped before narrowing: a height of 65544 becomes 65535 and fails the pixel budget for
    // ordinary widths, where a plain cast would turn it into 8.
    own.height = quint16(std::min<quint32>(word(data, size, 12), 0xFFFF));
    own.width = quint16(std::min<quint32>(word(data, size, 16), 0xFFFF));
    own.mipCount = quint8(std::min<quint32>(word(data, size, 28), 0xFF));
    // Without scaling, only a DDS of the texture's size gets in; the pixel budget keeps it quick.
    if (quint64(own.width) * own.height <= quint64(256) * 256)
        importInto(own, dds, false);

    TextureHeader small;
    std::memset(&small, 0, sizeof(small));
    small.format = kDDSFourCCDXT5;
    small.width = 8;
    small.height = 8;
    small.mipCount = 4;
    const bool scaled = importInto(small, dds, true);
    // Holds both ways: a DDS that decodes must scale, and one that does not decode must be refused
    // here too.
    check(scaled == decoded, "every DDS that decodes can be scaled into a texture");
    return decoded;
}

} // namespace

Outcome runDds(const uint8_t *data, size_t size)
{
    Outcome outcome;
    // Both results are stored before they are combined, so the import runs even when the
    // conversion has succeeded.
    const bool converted = convertDds(data, size);
    const bool imported = importDds(data, size);
    outcome.opened = converted || imported;
    outcome.imported = imported;
    return outcome;
}

// Builds the layout that runRebuild takes apart: 4 bytes of bundle length, 2 bytes of resource
// index, the bundle, then the replacement. The replacement has no length of its own; it is
// whatever remains. A 1000-byte bundle and a 132-byte replacement make 1138 bytes.
QByteArray makeRebuildInput(const QByteArray &bundle, quint16 index, const QByteArray &replacement)
{
    QByteArray input(6, '\0');
    const quint32 length = quint32(bundle.size());
    std::memcpy(input.data(), &length, 4);
    std::memcpy(input.data() + 4, &index, 2);
    return input + bundle + replacement;
}

Outcome runRebuild(const uint8_t *data, size_t size)
{
    Outcome outcome;
    if (size < 6)
        return outcome;
    quint32 length;
    quint16 index;
    std::memcpy(&length, data, 4);
    std::memcpy(&index, data + 4, 2);
    const size_t rest = size - 6;
    // The length comes from the input and may exceed what follows. With 106 bytes and a length of
    // 500, the bundle gets all 100 remaining bytes and the replacement is empty.
    const size_t bundleSize = std::min<size_t>(length, rest);
    const uint8_t *bundleBytes = data + 6;
    const QByteArray replacement(reinterpret_cast<const char *>(bundleBytes + bundleSize), qsizetype(rest - bundleSize));

    QTemporaryDir temp;
    if (!temp.isValid())
        return outcome;
    const QDir dir(temp.path());
    const QString bundlePath = dir.filePath(QStringLiteral("source.bndl"));
    // The index reaches rebuildBundle only through this file name, so it must be built by
    // resourceFileName.
    const QString name = resourceFileName(index, QStringLiteral(".vrz"));
    const QString replacementPath = dir.filePath(name);
    if (!writeInput(bundlePath, bundleBytes, bundleSize)
        || !writeInput(replacementPath, reinterpret_cast<const uint8_t *>(replacement.constData()),
                       size_t(replacement.size())))
        return outcome;

    const QString outputPath = rebuiltBundlePath(bundlePath);
    QString error;
    if (!rebuildBundle(bundlePath, {name}, {{name, replacementPath}}, &error)) {
        check(!error.isEmpty(), "a failed rebuild says why");
        check(!QFile::exists(outputPath), "a failed rebuild leaves no file");
        return outcome;
    }
    outcome.opened = true;

    // Every resource but the replaced one keeps its stored bytes; the replaced one unpacks to the
    // replacement's header and body.
    BundleFile source;
    BundleFile rebuilt;
    check(source.open(bundlePath), "the source of a rebuild opens");
    check(rebuilt.open(outputPath), "a rebuilt bundle opens");
    check(rebuilt.resourceCount() == source.resourceCount(), "a rebuild keeps the resource count");
    for (int i = 0; i < source.resourceCount(); ++i) {
        if (i == int(index)) {
            ByteVector unpacked;
            check(rebuilt.inflatePart(i, ResourcePart::Header, unpacked)
                      && sameBytes(unpacked, replacement.mid(kRawTexturePrefixSize,
                                                             kRawTextureHeaderEnd - kRawTexturePrefixSize)),
                  "the replaced header part unpacks to the replacement's header");
            // A replacement that ends with its header has no body to compare, so nothing is
            // asserted about the body part then.
            if (replacement.size() > kRawTextureHeaderEnd)
                check(rebuilt.inflatePart(i, ResourcePart::Body, unpacked)
                          && sameBytes(unpacked, replacement.mid(kRawTextureHeaderEnd)),
                      "the replaced body part unpacks to the replacement's body");
            continue;
        }
        for (ResourcePart part : {ResourcePart::Header, ResourcePart::Body}) {
            StoredPart before;
            StoredPart after;
            check(source.storedPart(i, part, &before) && rebuilt.storedPart(i, part, &after)
                      && sameStoredBytes(source, before, rebuilt, after),
                  "a copied part keeps its stored bytes");
        }
    }
    return outcome;
}

namespace {

// The model the fuzzed files' meshes replace: two meshes of the two layouts that carry coordinates.
fixtures::Resource modelTarget()
{
    std::vector<fixtures::ModelMeshIn> in(2);
    // The first mesh keeps the default stride of 48.
    in[1].stride = 60;
    for (int i = 0; i < 4; ++i) {
        fixtures::ModelVertexIn v;
        // The points zigzag, (0, 0), (4000, 4000), (8000, 0), (12000, 4000), so no triangle of
        // either strip is flat. The largest value stays well within 16 bits.
        v.x = qint16(i * 4000);
        v.y = qint16((i % 2) * 4000);
        v.u = quint16(0x3800 + i);
        in[0].vertices.push_back(v);
        in[1].vertices.push_back(v);
    }
    // Four indices make two triangles; the other mesh's three make one and leave its vertex 0
    // unused.
    in[0].strip = {0, 1, 2, 3};
    in[1].strip = {3, 2, 1};
    return fixtures::modelResource(in);
}

} // namespace

// Builds the target anew on each call. The construction has no varying input, so this header and
// the body from modelTargetBody belong together.
QByteArray modelTargetHeader()
{
    return modelTarget().header;
}

QByteArray modelTargetBody()
{
    return modelTarget().body;
}

// Reads the input as a model file, puts its meshes into the fixed two-mesh target and parses the
// parts that come out. A refusal at either step must give a reason.
Outcome runModel(const uint8_t *data, size_t size)
{
    Outcome outcome;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    std::vector<ImportedMesh> meshes;
    QString error;
    // Binary glTF is known by its magic and the JSON form by an opening brace after any white
    // space. Everything else, empty input included, goes to the OBJ reader.
    const bool gltf = input.startsWith("glTF") || input.trimmed().startsWith('{');
    const bool read = gltf ? readGltfMeshes(input, QString(), meshes, &error) : readObjMeshes(input, meshes, &error);
    check(read || !error.isEmpty(), "a model file that cannot be read says why");
    if (!read)
        return outcome;
    outcome.opened = true;

    static const fixtures::Resource target = modelTarget();
    const ByteVector header = fixtures::toVector(target.header);
    const ByteVector body = fixtures::toVector(target.body);
    ByteVector newHeader;
    ByteVector newBody;
    if (!makeModelParts(header, body, meshes, newHeader, newBody, nullptr, &error)) {
        check(!error.isEmpty(), "a refused model says why");
        return outcome;
    }
    CVRZModel back;
    check(back.load(newHeader, newBody), "made model parts parse");
    check(back.meshes.size() == 2, "made model parts keep the mesh count");
    // A bundle entry keeps a part's unpacked size in 24 bits, so 16,777,215 bytes is the most it
    // can state.
    check(newBody.size() < (size_t(1) << 24), "made model parts fit a bundle entry");
    ++outcome.models;
    return outcome;
}

Outcome runModPackage(const uint8_t *data, size_t size)
{
    Outcome outcome;
    // The reader opens packages by name, as a user hands them over: one file, written anew each time.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input.vrzmod"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        return outcome;
    // Closed before the reader opens the same path, since bytes still in the buffer would be
    // missing from the file it sees.
    file.close();
    vrz::ModPackage package;
    if (!vrz::readModPackage(path, &package))
        return outcome;
    outcome.described = int(package.info.changes.size());
    // A set, because changes may share a part: three changes with six parts, two of them the same,
    // ask for five.
    std::set<QByteArray> parts;
    for (const vrz::ModChange &c : package.info.changes) {
        parts.insert(c.replacement.header.sha256);
        if (!c.replacement.body.absent)
            parts.insert(c.replacement.body.sha256);
    }
    int visited = 0;
    // Counts as opened only when the read succeeds and the number of parts handed over equals the
    // number of distinct hashes asked for. A mismatch does not abort; it leaves opened false.
    outcome.opened = vrz::readModParts(path, parts, [&visited](const QByteArray &, const QByteArray &, QString *) {
        ++visited;
        return true;
    }) && visited == int(parts.size());
    return outcome;
}

} // namespace fuzzbodies
