// One frame of the model view: a model of N triangles drawn into a 640 x 480 picture and read back, as
// the page does for every turn of the camera. Needs OpenGL: run vrzbench under xvfb-run (Mesa's
// llvmpipe); without it the row reports an error and the others run on.
#include "content/model.h"
#include "preview/modelrenderer.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace vrz;

namespace {

// A ball of rows x columns quads: every triangle faces another way, so the lighting has work to do,
// and about half of them are hidden behind the others, as in any closed model.
ModelMesh ball(int rows, int columns, float offsetX)
{
    ModelMesh mesh;
    mesh.vertexStride = 48;
    const double pi = std::acos(-1.0);
    for (int r = 0; r <= rows; ++r) {
        const double theta = pi * r / rows;
        for (int c = 0; c <= columns; ++c) {
            const double phi = 2 * pi * c / columns;
            ModelVertex v;
            const double n[3] = {std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
            for (int k = 0; k < 3; ++k) {
                v.normal[k] = float(n[k]);
                v.position[k] = float(n[k] * 2);
            }
            v.position[0] += offsetX;
            v.texCoord[0] = float(c) / columns;
            v.texCoord[1] = float(r) / rows;
            mesh.vertices.push_back(v);
        }
    }
    const int stride = columns + 1;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const quint16 a = quint16(r * stride + c), b = quint16(a + 1), d = quint16(a + stride),
                          e = quint16(d + 1);
            mesh.triangles.push_back({a, d, b});
            mesh.triangles.push_back({b, d, e});
        }
    return mesh;
}

void BM_RenderModel(benchmark::State &state)
{
    // Two balls side by side: a mesh's 16-bit indices reach 65,536 vertices, so 100,000 triangles take two.
    const int triangles = int(state.range(0));
    const int rows = 100;
    const int columns = triangles / 4 / rows;
    CVRZModel model;
    model.meshes.push_back(ball(rows, columns, -2.2f));
    model.meshes.push_back(ball(rows, columns, 2.2f));

    ModelRenderer renderer;
    QString error;
    if (!renderer.initialize(&error) || !renderer.setGeometry(makeModelGeometry(model), &error)) {
        state.SkipWithError(qPrintable(QStringLiteral("no OpenGL (run under xvfb-run): ") + error));
        return;
    }
    ModelRenderer::Options options;
    options.shading = ModelRenderer::Shading::UVChecker;
    for (auto _ : state) {
        // Each frame from another angle, as while the model is dragged round.
        options.camera.yaw += 1;
        const QImage frame = renderer.render(QSize(640, 480), options, &error);
        if (frame.isNull()) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.SetItemsProcessed(state.iterations() * qint64(2 * rows * columns * 2));
}

} // namespace

// Wall time: llvmpipe draws on threads of its own.
BENCHMARK(BM_RenderModel)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
