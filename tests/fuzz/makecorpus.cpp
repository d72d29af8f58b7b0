// Writes the fuzz targets' seed corpora: small valid inputs of every kind each reader takes.
//   makecorpus DIR   writes DIR/bundle, DIR/dds, DIR/rebuild, DIR/model and DIR/modpackage
// The committed corpus under tests/fuzz/corpus is this program's output; rerun it after changing it.
#include "container/bundlefile.h"
#include "mods/modinstall.h"
#include "fixtures.h"
#include "content/gltfexport.h"
#include "content/model.h"
#include "fuzzbodies.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace fixtures;

namespace {

// Builds small bundles, DDS files, rebuild inputs, model files and mod packages and writes each as
// one named file in the subdirectory for its kind. The helpers make single resources, meshes and
// file bodies from fixed constants and formulas, the fixtures turn them into whole files, and
// put() writes and counts them. main creates the subdirectories before the first put(). The mod
// packages come last and take a longer way: they need a bundle on disk, so one is written to a
// scratch directory, opened, and each finished package is read back from there.
QByteArray pattern(int size, int seed)
{
    QByteArray b(size, '\0');
    // 37 is odd, so the bytes run through all 256 values before they repeat; the seed only moves
    // the start. Seed 1 gives 11, 48, 85.
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 37 + seed * 11) & 0xFF);
    return b;
}

Resource material()
{
    Resource r;
    r.type = 2;
    // The two parts get different seeds, so they differ from their first byte: 11 in the header,
    // 22 in the body.
    r.header = pattern(48, 1);
    r.body = pattern(64, 2);
    return r;
}

Resource headerOnly(quint32 type)
{
    Resource r;
    r.type = type;
    r.header = pattern(24, 3);
    r.hasBody = false;
    return r;
}

// Four corners in strip order: the strip 0, 1, 2, 3 gives the triangles 0-1-2 and 1-2-3, which
// cover the square.
std::vector<ModelVertexIn> quad()
{
    std::vector<ModelVertexIn> v(4);
    const qint16 xs[] = {-1000, 1000, -1000, 1000};
    const qint16 ys[] = {-1000, -1000, 1000, 1000};
    for (int i = 0; i < 4; ++i) {
        v[size_t(i)].x = xs[i];
        v[size_t(i)].y = ys[i];
        // Depths 0, 300, 600 and 900 tilt the square but keep its four corners in one plane.
        v[size_t(i)].z = qint16(i * 300);
        // The low bit of i is the column and the next bit the row, matching xs and ys: corner 3
        // gets u 0x3C00 and v 0x3800.
        v[size_t(i)].u = quint16(0x3C00 * (i & 1)); // 0.0 or 1.0 as halves
        v[size_t(i)].v = quint16(0x3800 * (i >> 1)); // 0.0 or 0.5
    }
    return v;
}

ModelMeshIn mesh(int stride, std::vector<quint16> strip)
{
    ModelMeshIn m;
    m.vertices = quad();
    m.strip = std::move(strip);
    m.stride = stride;
    return m;
}

// "VRZO", version 1, a texture header and a body: what the converter writes and the rebuild reads.
QByteArray rawTexture(quint32 format, quint16 width, quint16 height, const QByteArray &body)
{
    QByteArray out("VRZO", 4);
    const quint32 version = 1;
    // The version goes out in the machine's own byte order, so the bytes are 01 00 00 00 on a
    // little-endian host.
    out.append(reinterpret_cast<const char *>(&version), 4);
    return out + textureHeader(format, width, height, 1) + body;
}

// dataSize is not checked against the dimensions and the mip count. The caller works it out, which
// also lets a seed carry extra bytes.
QByteArray dds(quint32 width, quint32 height, quint32 mips, quint32 pfFlags, quint32 fourCC, quint32 bits,
               int dataSize)
{
    return ddsHeader(width, height, mips, pfFlags, fourCC, bits) + pattern(dataSize, int(width + mips));
}

int written = 0;

// The first failed write ends the program with code 1, so callers need no check and a corpus cut
// short is not reported as a success.
void put(const QDir &dir, const char *name, const QByteArray &bytes)
{
    if (!writeFile(dir.filePath(QString::fromLatin1(name)), bytes)) {
        std::fprintf(stderr, "cannot write %s\n", name);
        std::exit(1);
    }
    ++written;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: makecorpus DIR\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    // mkpath also succeeds for a directory that exists, so a rerun overwrites seeds in place.
    // Nothing is deleted: a seed whose name is dropped here stays on disk until removed by hand.
    for (const char *what : {"bundle", "dds", "rebuild", "model", "modpackage"}) {
        if (!root.mkpath(QString::fromLatin1(what))) {
            std::fprintf(stderr, "cannot create %s\n", what);
            return 1;
        }
    }
    const QDir bundles(root.filePath(QStringLiteral("bundle")));
    const QDir ddsFiles(root.filePath(QStringLiteral("dds")));
    const QDir rebuilds(root.filePath(QStringLiteral("rebuild")));
    const QDir models(root.filePath(QStringLiteral("model")));

    const Resource dxt1 = textureResource(kDXT1, 8, 8, dxt1Block(0xF800, 0x07E0, 0x1B4E1B4E));
    const Resource dxt1Odd = textureResource(kDXT1, 5, 3, dxt1Block(0x001F, 0xF800, 0xE4E4E4E4));
    // A first colour below the second (0x0010 against 0xF800) selects DXT1's mode of three colours
    // plus transparent, and the index bytes 00, 55, AA and FF use each of the four entries for one
    // row.
    const Resource dxt1Punch = textureResource(kDXT1, 4, 4, dxt1Block(0x0010, 0xF800, 0xFFAA5500));
    // Four levels take 8 by 8 down to 1 by 1; the ARGB texture below needs three from 4 by 4.
    const Resource dxt5 = textureResource(kDXT5, 8, 8, dxt5Block(200, 30, 0x123456789ABCull, 0xFFE0, 0x001F, 0x4E1B4E1B), 4);
    const Resource argb = textureResource(kARGB, 4, 4, QByteArray("\x10\x20\x30\x80", 4), 3);
    Resource stored = textureResource(kDXT1, 4, 8, dxt1Block(0x7BEF, 0x0000, 0x55AA55AA));
    stored.uncompressed = true;

    ModelMeshIn unknownStride = mesh(48, {0, 1, 2, 3});
    // Set apart from the stride: this mesh carries 40 here while its stride stays 48.
    unknownStride.vertexDataSize = 40;
    const Resource modelUv = modelResource({mesh(48, {0, 1, 2, 3})});
    // One mesh for each further stride. The strip 0, 1, 2, 2, 3 repeats an index, so two of its
    // three triangles have no area.
    const Resource modelStrides =
        modelResource({mesh(36, {0, 1, 2}), mesh(52, {0, 1, 2, 2, 3}), mesh(56, {3, 2, 1, 0}), mesh(60, {0, 1, 2, 3}),
                       mesh(64, {1, 2, 3})});
    // An empty strip, and one with doubled ends: 0, 0, 1, 2, 3, 3 makes four triangles, of which
    // 0-1-2 and 1-2-3 have an area.
    const Resource modelOdd = modelResource({unknownStride, mesh(48, {}), mesh(60, {0, 0, 1, 2, 3, 3})});

    put(bundles, "empty", buildBundle({}));
    put(bundles, "texture-dxt1", buildBundle({dxt1}));
    put(bundles, "texture-dxt1-odd-size", buildBundle({dxt1Odd, dxt1Punch}));
    put(bundles, "texture-dxt5-mips", buildBundle({dxt5}));
    put(bundles, "texture-argb-mips", buildBundle({argb}));
    put(bundles, "texture-stored-blocks", buildBundle({stored}));
    put(bundles, "model-uv", buildBundle({modelUv}));
    put(bundles, "model-strides", buildBundle({modelStrides}));
    put(bundles, "model-unknown-stride", buildBundle({modelOdd}));
    put(bundles, "other-types", buildBundle({material(), headerOnly(300), headerOnly(1)}));
    BundleOptions reversed;
    reversed.reversePartOrder = true;
    reversed.gapAfterTable = 24;
    // headerOnly(2) has the type of material() but no body, so one type appears here both with and
    // without one.
    put(bundles, "mixed-reversed", buildBundle({dxt1, material(), modelUv, headerOnly(2), argb}, reversed));
    BundleOptions plain;
    plain.fillUnusedWords = false;
    plain.paddingByte = char(0xEE);
    put(bundles, "mixed-padded", buildBundle({modelStrides, dxt5}, plain));

    // Block formats pass a FourCC and no bit count, the uncompressed ones below the reverse. 8 by
    // 8 is four DXT1 blocks of 8 bytes, hence 32.
    put(ddsFiles, "dxt1", dds(8, 8, 1, 0x4, kDXT1, 0, 32));
    put(ddsFiles, "dxt1-no-mip-count", dds(4, 4, 0, 0x4, kDXT1, 0, 8));
    // Sizes round up to whole 4 by 4 blocks: 5 by 3 takes two blocks, 16 bytes.
    put(ddsFiles, "dxt1-odd-size", dds(5, 3, 1, 0x4, kDXT1, 0, 16));
    // Levels smaller than 4 by 4 still take a whole 16-byte block, so 4 by 4, 2 by 2 and 1 by 1
    // cost the same.
    put(ddsFiles, "dxt5-mips", dds(8, 8, 4, 0x4, kDXT5, 0, 64 + 16 + 16 + 16));
    put(ddsFiles, "argb-mips", dds(4, 4, 3, 0x41, 0, 32, 64 + 16 + 4));
    put(ddsFiles, "rgb-trailing-bytes", dds(2, 2, 1, 0x40, 0, 32, 16 + 7));
    // Pixels only the texture import decodes: 5:6:5 and 24-bit, each with its channel masks.
    QByteArray rgb565 = dds(4, 4, 1, 0x40, 0, 16, 32);
    const quint32 masks565[3] = {0xF800, 0x07E0, 0x001F};
    // In a DDS file the red, green and blue masks lie one after another from byte 92, so one copy
    // of 12 bytes sets all three without changing the size.
    std::memcpy(rgb565.data() + 92, masks565, sizeof(masks565));
    put(ddsFiles, "rgb565", rgb565);
    // Rows are packed without padding: 3 pixels of 3 bytes, twice, make 18 bytes.
    QByteArray rgb24 = dds(3, 2, 1, 0x40, 0, 24, 18);
    const quint32 masks24[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    std::memcpy(rgb24.data() + 92, masks24, sizeof(masks24));
    put(ddsFiles, "rgb24-odd-width", rgb24);

    const QByteArray replacement = rawTexture(kDXT1, 4, 4, dxt1Block(0xFFFF, 0x0000, 0x11111111));
    const QByteArray replacementDxt5 = rawTexture(kDXT5, 4, 4, dxt5Block(0, 255, 0xFFFFFF, 0x1234, 0x4321, 0));
    put(rebuilds, "first-texture", fuzzbodies::makeRebuildInput(buildBundle({dxt1, argb}), 0, replacement));
    // Index 1 is the model, so a texture is offered in place of a resource of another kind.
    put(rebuilds, "model-in-mixed", fuzzbodies::makeRebuildInput(buildBundle({dxt1, modelUv, material()}, reversed), 1,
                                                                 replacementDxt5));
    put(rebuilds, "header-only-texture", fuzzbodies::makeRebuildInput(buildBundle({headerOnly(1), dxt5}), 0,
                                                                      rawTexture(kDXT1, 4, 4, QByteArray())));
    // Index 7 in a bundle of two resources names nothing that could be replaced.
    put(rebuilds, "index-past-the-end", fuzzbodies::makeRebuildInput(buildBundle({dxt1, dxt1Odd}), 7, replacement));
    put(rebuilds, "padded-last", fuzzbodies::makeRebuildInput(buildBundle({modelStrides, dxt1Punch}, plain), 1,
                                                              replacement));

    // Model files for the two-mesh model runModel replaces: our own OBJ numbering, another program's
    // (separate references, a quad, negative references), and a glTF with its buffer embedded.
    put(models, "obj-ours", "g Object_0\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                            "vt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n"
                            "f 2/2/2 3/3/3 1/1/1\nf 4/4/4 3/3/3 2/2/2\n"
                            "g Object_1\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                            "vt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n"
                            "f 8/8/8 7/7/7 6/6/6\n");
    put(models, "obj-other", "o A\nv 0 0 0\nv 2 0 0\nv 2 2 0\nv 0 2 1\nvt 0 0\nvt 1 1\nvn 0 0 1\n"
                             "f 1/1/1 2/1/1 3/2/1 4/2/1\no B\nv 0 0 3\nv 1 0 3\nf -1//1 -2//1 -3//1 -4//1\n");
    // Two triangles over four vertices, positions then indices, in a data URI.
    QByteArray buffer;
    const float positions[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    buffer.append(reinterpret_cast<const char *>(positions), sizeof(positions));
    // 48 bytes of positions and 12 of indices make 60. The lengths, offset and counts in the JSON
    // below are literals, so change them together with these arrays.
    const quint16 indices[6] = {1, 2, 0, 3, 2, 1};
    buffer.append(reinterpret_cast<const char *>(indices), sizeof(indices));
    // From here on this name hides the mesh() helper. Both meshes read the same two accessors;
    // only the second node's scale sets them apart.
    const QByteArray mesh = "{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1}]}";
    put(models, "gltf-embedded",
        "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0,1]}],"
        "\"nodes\":[{\"mesh\":0,\"name\":\"Object_0\"},{\"mesh\":1,\"name\":\"Object_1\",\"scale\":[0.5,0.5,0.5]}],"
        "\"meshes\":[" + mesh + "," + mesh + "],"
        "\"buffers\":[{\"byteLength\":60,\"uri\":\"data:application/octet-stream;base64," + buffer.toBase64() + "\"}],"
        "\"bufferViews\":[{\"buffer\":0,\"byteLength\":48},{\"buffer\":0,\"byteOffset\":48,\"byteLength\":12}],"
        "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":4,\"type\":\"VEC3\","
        "\"min\":[0,0,0],\"max\":[1,1,0]},"
        "{\"bufferView\":1,\"componentType\":5123,\"count\":6,\"type\":\"SCALAR\"}]}");

    // Our own glb of that model.
    vrz::CVRZModel target;
    if (!target.load(toVector(fuzzbodies::modelTargetHeader()), toVector(fuzzbodies::modelTargetBody()))) {
        std::fprintf(stderr, "the model seeds' target does not parse\n");
        return 1;
    }
    put(models, "glb-ours", vrz::glbBytes(target));

    // Mod packages as mod create writes them: one change, and two that share a header part.
    const QDir mods(root.filePath(QStringLiteral("modpackage")));
    QTemporaryDir scratch;
    const QString source = scratch.filePath(QStringLiteral("world.bndl"));
    vrz::BundleFile bundle;
    // Each step needs the one before it: a valid directory, then the file, then the open bundle,
    // which the loop below uses for every change.
    if (!scratch.isValid() || !writeFile(source, buildBundle({dxt1, dxt1Odd, dxt5})) || !bundle.open(source)) {
        std::fprintf(stderr, "cannot make the mod seeds' bundle\n");
        return 1;
    }
    for (const int changes : {1, 2}) {
        // Both rounds use this one path, so the package has to be read back by put() before the
        // next writer opens it.
        const QString out = scratch.filePath(QStringLiteral("seed.vrzmod"));
        vrz::ModWriter writer(out);
        vrz::ModInfo info;
        info.name = QStringLiteral("Seed");
        info.version = QStringLiteral("1");
        bool made = writer.open();
        for (int i = 0; made && i < changes; ++i) {
            vrz::ModChange change;
            // i * 2 picks resource 0, then 2. Header and body arguments are the same each time, so
            // the two changes differ only in the resource they are for.
            made = vrz::modChangeFor(bundle, QStringLiteral("data/world.bndl"), i * 2, dxt1.header,
                                     textureResource(kDXT1, 8, 8, dxt1Block(0x001F, 0xF800, 0)).body, false, writer, &change);
            info.changes.push_back(change);
        }
        // finish() runs only if every change was made, and the file is read only after it
        // succeeds.
        if (!made || !writer.finish(info)) {
            std::fprintf(stderr, "cannot make a mod seed\n");
            return 1;
        }
        put(mods, changes == 1 ? "one-change" : "two-changes", readAll(out));
    }

    std::printf("%d seed files written under %s\n", written, argv[1]);
    return 0;
}
