// Parsing a large model and composing its OBJ text, against the same text composed with
// snprintf("%g") in the "C" locale; exporting a model as glb against exporting it as OBJ.
#include "benchsupport.h"
#include "content/gltfexport.h"
#include "content/model.h"
#include "fixtures.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <map>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale.h>
#include <random>

using namespace vrz;

namespace {

constexpr int kMeshes = 16;
constexpr int kVerticesPerMesh = 62500;   // 1,000,000 in all
constexpr int kIndicesPerMesh = 125000;   // 2,000,000 in all
constexpr int kGridColumns = 250;

// Random positions, unit-length normals and texture coordinates in [0, 1]: numbers of every
// length, the same ones for a seed on every run.
class RandomVertices
{
public:
    explicit RandomVertices(unsigned seed) : m_Random(seed) {}

    void fill(fixtures::ModelVertexIn &v)
    {
        v.x = qint16(m_Position(m_Random));
        v.y = qint16(m_Position(m_Random));
        v.z = qint16(m_Position(m_Random));
        float n[3] = {m_Normal(m_Random), m_Normal(m_Random), m_Normal(m_Random)};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) + 1e-6f;
        v.nx = n[0] / length;
        v.ny = n[1] / length;
        v.nz = n[2] / length;
        v.u = quint16(m_Unit(m_Random));
        v.v = quint16(m_Unit(m_Random));
    }

private:
    std::mt19937 m_Random;
    std::uniform_int_distribution<int> m_Position{-32768, 32767};
    std::normal_distribution<float> m_Normal;
    std::uniform_int_distribution<int> m_Unit{0, 0x3C00}; // halves from 0 to 1
};

struct ModelParts
{
    ByteVector header;
    ByteVector body;
};

// Sixteen meshes of a 250 x 250 grid each, walked by a strip two rows at a time, with random
// positions, unit-length normals and texture coordinates in [0, 1]: numbers of every length.
const ModelParts &bigModel()
{
    static const ModelParts parts = [] {
        RandomVertices random(20100);
        std::vector<fixtures::ModelMeshIn> meshes(kMeshes);
        for (fixtures::ModelMeshIn &mesh : meshes) {
            mesh.stride = 48;
            mesh.vertices.resize(kVerticesPerMesh);
            for (fixtures::ModelVertexIn &v : mesh.vertices)
                random.fill(v);
            mesh.strip.resize(kIndicesPerMesh);
            for (int i = 0; i < kIndicesPerMesh; ++i)
                mesh.strip[size_t(i)] = quint16((i / 2 + (i % 2) * kGridColumns) % kVerticesPerMesh);
        }
        const fixtures::Resource r = fixtures::modelResource(meshes);
        return ModelParts{ByteVector(r.header.begin(), r.header.end()), ByteVector(r.body.begin(), r.body.end())};
    }();
    return parts;
}

const CVRZModel &parsedBigModel()
{
    static const CVRZModel model = [] {
        CVRZModel m;
        m.load(bigModel().header, bigModel().body);
        return m;
    }();
    return model;
}

// The plain way: one snprintf per line, appended to a buffer reserved to the final size up front
// (a head start the real composer does not get). Callers run it under the "C" locale.
QByteArray snprintfObjText(const CVRZModel &model, qsizetype reserve)
{
    QByteArray out;
    out.reserve(reserve);
    char line[512];
    out += "# Generated from Veloraze: Kroncall model file\n"
           "# Exported by VRZ:KR Bundle Explorer\n"
           "\n";
    unsigned long long base = 0;
    int group = 0;
    for (const ModelMesh &mesh : model.meshes) {
        const unsigned long long n = mesh.vertices.size();
        out.append(line, std::snprintf(line, sizeof(line), "g Object_%d\n", group));
        for (const ModelVertex &v : mesh.vertices)
            out.append(line, std::snprintf(line, sizeof(line), "v %g %g %g\n", double(v.position[0]),
                                           double(v.position[1]), double(v.position[2])));
        out.append(line, std::snprintf(line, sizeof(line), "# %llu vertexes\n\n", n));
        for (const ModelVertex &v : mesh.vertices)
            out.append(line,
                       std::snprintf(line, sizeof(line), "vt %g %g\n", double(v.texCoord[0]), double(v.texCoord[1])));
        out.append(line, std::snprintf(line, sizeof(line), "# %llu texcoords\n\n", n));
        for (const ModelVertex &v : mesh.vertices)
            out.append(line, std::snprintf(line, sizeof(line), "vn %g %g %g\n", double(v.normal[0]),
                                           double(v.normal[1]), double(v.normal[2])));
        out.append(line, std::snprintf(line, sizeof(line), "# %llu normals\n\n", n));
        for (const ModelTriangle &t : mesh.triangles) {
            const unsigned long long a = base + t.a + 1, b = base + t.b + 1, c = base + t.c + 1;
            out.append(line, std::snprintf(line, sizeof(line), "f %llu/%llu/%llu %llu/%llu/%llu %llu/%llu/%llu\n", a,
                                           a, a, b, b, b, c, c, c));
        }
        out.append(line, std::snprintf(line, sizeof(line), "# %llu faces\n\n", (unsigned long long)mesh.triangles.size()));
        base += n;
        ++group;
    }
    return out;
}

// Switches this thread to the "C" locale for the reference and back afterwards.
class CLocaleScope
{
public:
    CLocaleScope() : m_C(newlocale(LC_ALL_MASK, "C", locale_t(0))), m_Old(uselocale(m_C)) {}
    ~CLocaleScope()
    {
        uselocale(m_Old);
        freelocale(m_C);
    }

private:
    locale_t m_C;
    locale_t m_Old;
};

void BM_ModelParse(benchmark::State &state)
{
    const ModelParts &parts = bigModel();
    for (auto _ : state) {
        CVRZModel model;
        const bool ok = model.load(parts.header, parts.body);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(model.meshes.data());
    }
    state.SetItemsProcessed(state.iterations() * qint64(kMeshes) * kVerticesPerMesh);
    state.SetBytesProcessed(state.iterations() * qint64(parts.header.size() + parts.body.size()));
}
BENCHMARK(BM_ModelParse)->Unit(benchmark::kMillisecond);

void BM_ObjText(benchmark::State &state)
{
    const CVRZModel &model = parsedBigModel();
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray text = model.objText();
        bytes = text.size();
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetItemsProcessed(state.iterations() * qint64(kMeshes) * kVerticesPerMesh);
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ObjText)->Unit(benchmark::kMillisecond);

void BM_SnprintfObjText(benchmark::State &state)
{
    const CVRZModel &model = parsedBigModel();
    const qsizetype reserve = model.objText().size();
    CLocaleScope cLocale;
    // The comparison is only fair if both compose the same bytes.
    if (snprintfObjText(model, reserve) != model.objText()) {
        state.SkipWithError("the reference text differs from objText()");
        return;
    }
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray text = snprintfObjText(model, reserve);
        bytes = text.size();
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetItemsProcessed(state.iterations() * qint64(kMeshes) * kVerticesPerMesh);
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_SnprintfObjText)->Unit(benchmark::kMillisecond);

// A parsed model of about the given number of triangles: meshes of up to 50,000 triangles each (a
// strip over a grid 250 vertices wide), with the number lengths of bigModel's.
const CVRZModel &parsedModelOfTriangles(int triangles)
{
    static std::map<int, CVRZModel> models;
    auto found = models.find(triangles);
    if (found != models.end())
        return found->second;
    RandomVertices random(23);
    std::vector<fixtures::ModelMeshIn> meshes;
    for (int left = triangles; left > 0;) {
        const int count = std::min(left, 50000);
        left -= count;
        fixtures::ModelMeshIn mesh;
        mesh.stride = 48;
        mesh.vertices.resize(size_t(count / 2 + kGridColumns + 1));
        for (fixtures::ModelVertexIn &v : mesh.vertices)
            random.fill(v);
        mesh.strip.resize(size_t(count + 2));
        for (size_t i = 0; i < mesh.strip.size(); ++i)
            mesh.strip[i] = quint16(i / 2 + (i % 2) * kGridColumns);
        meshes.push_back(std::move(mesh));
    }
    const fixtures::Resource r = fixtures::modelResource(meshes);
    CVRZModel &model = models[triangles];
    model.load(ByteVector(r.header.begin(), r.header.end()), ByteVector(r.body.begin(), r.body.end()));
    return model;
}

// What a model export does once the model is parsed: the repair's look at every value, the file's
// bytes composed, and the file written atomically and made durable.
void exportModelAs(benchmark::State &state, bool glb)
{
    const CVRZModel &parsed = parsedModelOfTriangles(int(state.range(0)));
    qint64 triangles = 0;
    for (const ModelMesh &mesh : parsed.meshes)
        triangles += qint64(mesh.triangles.size());
    CVRZModel model;
    model.meshes = parsed.meshes;
    const QString path = QDir(benchsupport::tempDir()).filePath(glb ? QStringLiteral("export.glb")
                                                                    : QStringLiteral("export.obj"));
    for (auto _ : state) {
        const bool repaired = repairForExport(model).any();
        const bool saved = glb ? saveGlb(model, path) : model.saveObj(path);
        if (repaired || !saved) {
            state.SkipWithError("the model needed repairs or was not saved");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * triangles);
    state.SetBytesProcessed(state.iterations() * QFileInfo(path).size());
}

void BM_ExportObj(benchmark::State &state)
{
    exportModelAs(state, false);
}
BENCHMARK(BM_ExportObj)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ExportGlb(benchmark::State &state)
{
    exportModelAs(state, true);
}
BENCHMARK(BM_ExportGlb)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
