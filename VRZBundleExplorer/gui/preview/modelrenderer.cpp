/*
 * Packs a model into flat vertex and index arrays, lays a ground grid under it and draws both off
 * screen into a QImage with OpenGL. makeModelGeometry repairs and measures the model, setGeometry
 * and setTexture put it on the graphics card, and render draws one frame from what was uploaded
 * plus the camera and shading options. The shared state sits in Gl, whose context is made at the
 * first call that needs it; a failure there is remembered and reported again, not retried. Methods
 * that touch OpenGL make the context current and give it up before they return. No call order is
 * required: render without geometry returns the plain background.
 */
#include "modelrenderer.h"

#include "content/model.h"

#include <QMatrix4x4>
#include <QOffscreenSurface>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QSurfaceFormat>

#include <algorithm>
#include <cmath>

using namespace vrz;

const QColor ModelRenderer::kClearColour(48, 50, 56);
const QColor ModelRenderer::kPlainColour(168, 178, 194);
const QColor ModelRenderer::kCheckerLight(236, 236, 230);
const QColor ModelRenderer::kCheckerDark(224, 112, 32);
const QColor ModelRenderer::kWireColour(240, 244, 250);
const QColor ModelRenderer::kGridColour(92, 96, 106);
const QColor ModelRenderer::kXAxisColour(200, 70, 70);
const QColor ModelRenderer::kZAxisColour(70, 110, 210);

namespace {

// Scaled by its largest value first, so that neither a huge nor a tiny finite normal loses its
// direction on the way to length 1.
bool normalised(const double v[3], float out[3])
{
    const double big = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
    // Written as a negated comparison so that a NaN in big is refused as well as zero. On refusal
    // out is left as it was, so a caller can preset the direction it wants to fall back to.
    if (!(big > 0) || !std::isfinite(big))
        return false;
    // After the division the largest component is 1 or -1, so the length lies between 1 and about
    // 1.73 and cannot be zero. For example {0, 3, 4} becomes {0, 0.75, 1} with length 1.25, which
    // gives {0, 0.6, 0.8}.
    const double x = v[0] / big, y = v[1] / big, z = v[2] / big;
    const double length = std::sqrt(x * x + y * y + z * z);
    out[0] = float(x / length);
    out[1] = float(y / length);
    out[2] = float(z / length);
    return true;
}

} // namespace

// Works in two passes: the first counts the whole model and picks the leading meshes that fit both
// limits, the second copies those meshes and measures them. The model totals include the meshes
// left out, so a caller can tell when part of the model is not shown.
ModelGeometry makeModelGeometry(const CVRZModel &model, quint64 maxVertices, quint64 maxTriangles)
{
    constexpr int F = ModelGeometry::kFloatsPerVertex;
    ModelGeometry g;
    g.meshes = int(model.meshes.size());
    // These count what has been taken so far, not what is left.
    quint64 vertexBudget = 0, triangleBudget = 0;
    bool fits = true;
    for (const ModelMesh &mesh : model.meshes) {
        g.modelVertices += mesh.vertices.size();
        g.modelTriangles += mesh.triangles.size();
        // Whole meshes or none: a mesh cut short would look like a broken model.
        if (fits && vertexBudget + mesh.vertices.size() <= maxVertices
            && triangleBudget + mesh.triangles.size() <= maxTriangles) {
            vertexBudget += mesh.vertices.size();
            triangleBudget += mesh.triangles.size();
            ++g.meshesShown;
        } else {
            // Once one mesh does not fit, no later one is taken, however small, so meshesShown is
            // also the length of an unbroken run from the first mesh; the copy loop relies on
            // that. With a limit of 100 vertices and meshes of 60, 50 and 10, the second would
            // make 110, so one mesh is shown.
            fits = false;
        }
    }
    g.vertices.reserve(size_t(vertexBudget) * F);
    g.indices.reserve(size_t(triangleBudget) * 3);

    // What is drawn is what the exports write: the model as the one repair leaves it, mesh by mesh
    // so that a copy costs at most one mesh.
    ModelMesh repaired;
    for (int m = 0; m < g.meshesShown; ++m) {
        const ModelMesh *mesh = &model.meshes[size_t(m)];
        // The check runs on the original, and a copy is made just for a mesh that needs mending.
        // The model itself is const and stays unrepaired.
        const ModelRepairs needed = meshRepairsNeeded(*mesh);
        if (needed.any()) {
            repaired = *mesh;
            repairMesh(repaired);
            mesh = &repaired;
        }
        g.droppedTriangles += needed.trianglesDropped;
        g.mendedNormals += needed.normalsReplaced;
        g.mendedTexCoords += needed.texCoordsZeroed;
        g.mendedPositions += needed.positionsZeroed;
        // Triangles number their vertices from 0 within their own mesh, so this offset must be
        // taken before the mesh's vertices are appended. After a first mesh of 4 vertices (32
        // floats) base is 4, and the next mesh's triangle 0, 1, 2 is stored as 4, 5, 6.
        const quint32 base = quint32(g.vertices.size() / F);
        for (const ModelVertex &v : mesh->vertices) {
            // The order is position, normal, texture coordinate, at float offsets 0, 3 and 6. The
            // attribute offsets in render and the grid points in setGeometry must change together
            // with it. The normal starts as 0, 0, 1, which stands if normalised refuses the
            // model's own.
            float out[F] = {v.position[0], v.position[1], v.position[2], 0, 0, 1, v.texCoord[0], v.texCoord[1]};
            // The shader wants unit normals; the repair left each one finite and of some length.
            const double normal[3] = {v.normal[0], v.normal[1], v.normal[2]};
            normalised(normal, out + 3);
            g.vertices.insert(g.vertices.end(), out, out + F);
        }
        for (const ModelTriangle &t : mesh->triangles)
            g.indices.insert(g.indices.end(), {base + t.a, base + t.b, base + t.c});
    }

    const quint64 count = g.vertexCount();
    // Without vertices hasBounds is not set here, and makeModelGrid then uses a unit cube in place
    // of the bounds.
    if (count == 0)
        return g;
    // The bounds start from the first vertex, not from zero, so that a model far from the origin
    // does not get a box stretched to reach it.
    float lo[3] = {g.vertices[0], g.vertices[1], g.vertices[2]};
    float hi[3] = {lo[0], lo[1], lo[2]};
    for (quint64 i = 1; i < count; ++i) {
        const float *p = &g.vertices[size_t(i) * F];
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    g.hasBounds = true;
    g.boundsMin = QVector3D(lo[0], lo[1], lo[2]);
    g.boundsMax = QVector3D(hi[0], hi[1], hi[2]);
    g.centre = QVector3D((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2);
    // The radius is measured to the farthest vertex, which can be well inside the box's corners.
    // Six points at distance 1 along the axes give a radius of 1, where the box's half diagonal
    // would be 1.73, so the camera can stand closer.
    float radius = 0;
    for (quint64 i = 0; i < count; ++i) {
        const float *p = &g.vertices[size_t(i) * F];
        radius = std::max(radius, (QVector3D(p[0], p[1], p[2]) - g.centre).length());
    }
    // A model that is a single point is still framed, as if it were a unit ball.
    g.radius = radius > 1e-6f ? radius : 1.0f;
    return g;
}

int ModelGrid::lines() const
{
    // A span of n squares needs n + 1 lines, in both directions. The quotient is rounded because
    // float division can land just below a whole number. The loops in setGeometry derive their
    // counts the same way, and the two have to agree.
    return int(std::lround((maxX - minX) / step)) + 1 + int(std::lround((maxZ - minZ) / step)) + 1;
}

ModelGrid makeModelGrid(const ModelGeometry &geometry)
{
    ModelGrid grid;
    const QVector3D lo = geometry.hasBounds ? geometry.boundsMin : QVector3D(-0.5f, -0.5f, -0.5f);
    const QVector3D hi = geometry.hasBounds ? geometry.boundsMax : QVector3D(0.5f, 0.5f, 0.5f);
    // The largest side picks the power of ten: between 2 and 20 squares across it. A flat or
    // point-like model takes its framing ball's size instead.
    const float side = std::max({hi.x() - lo.x(), hi.z() - lo.z(), hi.y() - lo.y(), geometry.radius * 0.5f});
    // A side of 2 gives log10(1) = 0 and a step of 1, so 2 squares; a side of 19 still gives a
    // step of 1, so 19 squares; at 20 the step becomes 10 and the count is back to 2.
    grid.step = std::pow(10.0f, std::floor(std::log10(side / 2)));
    if (!std::isfinite(grid.step) || grid.step <= 0)
        grid.step = 1;
    // The grid reaches half a side past the model and is then rounded outwards to whole steps, so
    // its lines fall on multiples of the step. A unit cube around the origin has side 1, step 0.1
    // and margin 0.5: the grid runs from -1 to 1 with 21 lines each way.
    const float margin = side / 2;
    const auto down = [&grid](float v) { return std::floor(v / grid.step) * grid.step; };
    const auto up = [&grid](float v) { return std::ceil(v / grid.step) * grid.step; };
    grid.minX = down(lo.x() - margin);
    grid.maxX = up(hi.x() + margin);
    grid.minZ = down(lo.z() - margin);
    grid.maxZ = up(hi.z() + margin);
    // The grid lies at the model's lowest point, so the model appears to stand on it.
    grid.y = lo.y();
    return grid;
}

namespace {

// The normal goes through the upper 3 x 3 of uModelView directly. That is correct as long as the
// matrix holds just rotations and moves, as render builds it; an uneven scale would need the
// inverse transpose.
const char *const kVertexShader = R"(
attribute vec3 aPosition;
attribute vec3 aNormal;
attribute vec2 aTexCoord;
uniform mat4 uMvp;
uniform mat4 uModelView;
varying vec3 vNormal;
varying vec3 vViewPosition;
varying vec2 vTexCoord;
void main()
{
    vec4 viewPosition = uModelView * vec4(aPosition, 1.0);
    vViewPosition = viewPosition.xyz;
    vNormal = mat3(uModelView) * aNormal;
    vTexCoord = aTexCoord;
    gl_Position = uMvp * vec4(aPosition, 1.0);
}
)";

// The normal is turned towards the eye: models whose faces wind or point the other way still light up.
const char *const kFragmentShader = R"(
uniform int uMode;
uniform vec3 uPlain;
uniform vec3 uCheckerLight;
uniform vec3 uCheckerDark;
uniform vec3 uWire;
uniform float uFaceLight;
uniform vec3 uKeyLight;
uniform vec3 uFillLight;
uniform sampler2D uTexture;
varying vec3 vNormal;
varying vec3 vViewPosition;
varying vec2 vTexCoord;
void main()
{
    if (uMode == 3) {
        gl_FragColor = vec4(uWire, 1.0);
        return;
    }
    vec3 toEye = normalize(-vViewPosition);
    float len = length(vNormal);
    vec3 n = len > 1e-6 ? vNormal / len : toEye;
    if (dot(n, toEye) < 0.0)
        n = -n;
    float light = 0.25 + 0.6 * max(dot(n, uKeyLight), 0.0) + 0.3 * max(dot(n, uFillLight), 0.0);
    vec3 colour = uPlain;
    if (uMode == 1) {
        vec2 square = floor(vTexCoord * 8.0);
        colour = mod(square.x + square.y, 2.0) < 1.0 ? uCheckerLight : uCheckerDark;
    } else if (uMode == 2) {
        colour = texture2D(uTexture, vTexCoord).rgb;
    }
    gl_FragColor = vec4(colour * light * uFaceLight, 1.0);
}
)";

// The largest picture the view asks for; beyond it a frame costs more than any screen shows.
constexpr int kMaxFrameSide = 4096;
// The vertical angle in degrees; the horizontal one follows from the frame's shape.
constexpr float kFieldOfView = 40.0f;

using PolygonModeFunction = void(QOPENGLF_APIENTRYP)(GLenum face, GLenum mode);

QVector3D colourVector(const QColor &c)
{
    return QVector3D(float(c.redF()), float(c.greenF()), float(c.blueF()));
}

} // namespace

// The OpenGL side of the renderer. The context, surface and program are filled in together by
// initialize, so available being true means that all three exist.
struct ModelRenderer::Gl
{
    // Set by the first initialize, whatever its outcome, so that a machine without usable OpenGL
    // does not pay for a new attempt at each frame.
    bool tried = false;
    bool available = false;
    QString failure;
    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<QOpenGLShaderProgram> program;
    QOpenGLBuffer vertexBuffer{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer indexBuffer{QOpenGLBuffer::IndexBuffer};
    // The ground grid: plain lines, then the x axis's two points and the z axis's two.
    QOpenGLBuffer gridBuffer{QOpenGLBuffer::VertexBuffer};
    // The number of vertices in the plain lines, and so also the index in gridBuffer where the
    // axes' vertices begin.
    int gridLineVertices = 0;
    bool gridAxes = false;
    std::unique_ptr<QOpenGLTexture> texture;
    std::unique_ptr<QOpenGLFramebufferObject> frame;
    // Stays null on OpenGL ES or when the driver does not offer the function; render then leaves
    // the wireframe out.
    PolygonModeFunction polygonMode = nullptr;
    int maxTextureSize = 0;
    int maxFrameSide = 0;

    // True after a successful setGeometry even if the model had no triangles, which is why render
    // looks at indexCount too.
    bool geometry = false;
    qint64 indexCount = 0;
    QVector3D centre;
    float radius = 1;

    // available is tested first because context is null until initialize has succeeded.
    bool makeCurrent() { return available && context->makeCurrent(surface.get()); }

    ~Gl()
    {
        if (!makeCurrent())
            return;
        // Everything the context owns goes while it is current, before the context itself.
        frame.reset();
        texture.reset();
        program.reset();
        vertexBuffer.destroy();
        indexBuffer.destroy();
        gridBuffer.destroy();
        context->doneCurrent();
    }
};

ModelRenderer::ModelRenderer() : d(new Gl) {}

ModelRenderer::~ModelRenderer() = default;

// Reports the outcome of initialize without starting it, so it is false before the first attempt.
bool ModelRenderer::isAvailable() const
{
    return d->available;
}

// Does its work once and answers from the stored result afterwards. The new context, surface and
// program are held in locals and move into d after the shaders have linked, so a failed attempt
// leaves none of them behind. Qt wants an offscreen surface created on the GUI thread, so the
// first call belongs there.
bool ModelRenderer::initialize(QString *error)
{
    if (!d->tried) {
        d->tried = true;
        // Stands for a failed context, surface or makeCurrent alike; a shader failure replaces it
        // with the driver's log.
        d->failure = ModelRenderer::tr("no OpenGL context could be made");
        QSurfaceFormat format;
        format.setDepthBufferSize(24);
        auto context = std::make_unique<QOpenGLContext>();
        context->setFormat(format);
        auto surface = std::make_unique<QOffscreenSurface>();
        if (context->create()) {
            // The surface takes the format the context really got, which may differ from the one
            // asked for; the two must be compatible for makeCurrent to work. If the context was
            // not created, the surface is not either, and the test below fails.
            surface->setFormat(context->format());
            surface->create();
        }
        if (context->isValid() && surface->isValid() && context->makeCurrent(surface.get())) {
            QOpenGLFunctions *f = context->functions();
            auto program = std::make_unique<QOpenGLShaderProgram>();
            // Both shader sources are shared between desktop OpenGL and OpenGL ES. ES fragment
            // shaders have no default float precision and must state one, while desktop needs the
            // version line, which has to come before any code.
            const QByteArray header = context->isOpenGLES() ? QByteArrayLiteral("precision mediump float;\n")
                                                            : QByteArrayLiteral("#version 120\n");
            const bool built = program->addShaderFromSourceCode(QOpenGLShader::Vertex, header + kVertexShader)
                               && program->addShaderFromSourceCode(QOpenGLShader::Fragment, header + kFragmentShader)
                               && program->link();
            if (built) {
                f->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &d->maxTextureSize);
                GLint renderbuffer = 0;
                f->glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
                d->maxFrameSide = std::min(kMaxFrameSide, int(renderbuffer));
                if (!context->isOpenGLES())
                    d->polygonMode = reinterpret_cast<PolygonModeFunction>(context->getProcAddress("glPolygonMode"));
                d->program = std::move(program);
                d->context = std::move(context);
                d->surface = std::move(surface);
                // With no usable frame size nothing could be rendered, so that counts as
                // unavailable too.
                d->available = d->maxFrameSide > 0;
                d->context->doneCurrent();
            } else {
                d->failure = ModelRenderer::tr("the graphics driver did not take the view's shaders: %1")
                                 .arg(program->log().trimmed());
                context->doneCurrent();
            }
        }
    }
    if (!d->available && error)
        *error = d->failure;
    return d->available;
}

bool ModelRenderer::canDrawWireframe() const
{
    return d->polygonMode != nullptr;
}

bool ModelRenderer::hasGeometry() const
{
    return d->geometry;
}

bool ModelRenderer::hasTexture() const
{
    return d->texture != nullptr;
}

// The old model goes first, so after a failure none is held and render draws the background alone.
// A model without triangles uploads nothing and still succeeds. The texture is left in place.
bool ModelRenderer::setGeometry(const ModelGeometry &geometry, QString *error)
{
    clearGeometry();
    if (!initialize(error))
        return false;
    if (!d->makeCurrent()) {
        if (error)
            *error = ModelRenderer::tr("the OpenGL context could not be made current");
        return false;
    }
    bool ok = true;
    if (!geometry.indices.empty()) {
        QOpenGLFunctions *f = d->context->functions();
        // Errors left from before are not this upload's; a context reports at most a few at once.
        for (int i = 0; i < 16 && f->glGetError() != GL_NO_ERROR; ++i) {
        }
        ok = d->vertexBuffer.create() && d->indexBuffer.create();
        if (ok) {
            d->vertexBuffer.setUsagePattern(QOpenGLBuffer::StaticDraw);
            d->vertexBuffer.bind();
            // The size is passed as an int in bytes. At eight floats, or 32 bytes, a vertex that
            // holds below 67,108,864 vertices, so the limits given to makeModelGeometry must stay
            // under that.
            d->vertexBuffer.allocate(geometry.vertices.data(), int(geometry.vertices.size() * sizeof(float)));
            d->vertexBuffer.release();
            d->indexBuffer.setUsagePattern(QOpenGLBuffer::StaticDraw);
            d->indexBuffer.bind();
            d->indexBuffer.allocate(geometry.indices.data(), int(geometry.indices.size() * sizeof(quint32)));
            d->indexBuffer.release();
            // A driver that could not hold the buffers reports it here; drawing from them would fail.
            ok = f->glGetError() == GL_NO_ERROR;
        }
    }
    if (ok && !geometry.indices.empty()) {
        // Lines of the grid in the model's vertex layout, so that the model's program draws them.
        const ModelGrid grid = makeModelGrid(geometry);
        std::vector<float> lines;
        // The normal and texture coordinate are fillers: the lines are drawn in the shader's flat
        // colour mode, which ignores both.
        const auto point = [&lines](float x, float y, float z) {
            lines.insert(lines.end(), {x, y, z, 0, 1, 0, 0, 0});
        };
        // These count squares, hence the loops up to and including them. For a unit cube's grid,
        // 20 squares each way make 42 lines and 84 vertices, so the axes' vertices start at 84.
        const int xs = int(std::lround((grid.maxX - grid.minX) / grid.step));
        const int zs = int(std::lround((grid.maxZ - grid.minZ) / grid.step));
        for (int i = 0; i <= xs; ++i) {
            // Each position is computed from its index instead of by adding up steps, so rounding
            // errors do not build up across the grid.
            point(grid.minX + float(i) * grid.step, grid.y, grid.minZ);
            point(grid.minX + float(i) * grid.step, grid.y, grid.maxZ);
        }
        for (int i = 0; i <= zs; ++i) {
            point(grid.minX, grid.y, grid.minZ + float(i) * grid.step);
            point(grid.maxX, grid.y, grid.minZ + float(i) * grid.step);
        }
        // Must be taken before the axes are appended, because render uses it as the offset to
        // them.
        d->gridLineVertices = int(lines.size() / ModelGeometry::kFloatsPerVertex);
        // The axes where the origin lies under the grid, a little above it so that they win the depth test.
        d->gridAxes = grid.minX <= 0 && grid.maxX >= 0 && grid.minZ <= 0 && grid.maxZ >= 0;
        if (d->gridAxes) {
            const float lift = grid.step * 0.002f;
            point(grid.minX, grid.y + lift, 0);
            point(grid.maxX, grid.y + lift, 0);
            point(0, grid.y + lift, grid.minZ);
            point(0, grid.y + lift, grid.maxZ);
        }
        if (d->gridBuffer.create()) {
            d->gridBuffer.bind();
            d->gridBuffer.allocate(lines.data(), int(lines.size() * sizeof(float)));
            d->gridBuffer.release();
        } else {
            // A missing grid is no reason to refuse the model: it is drawn without one, and ok
            // stays true.
            d->gridLineVertices = 0;
            d->gridAxes = false;
        }
    }
    if (ok) {
        d->geometry = true;
        d->indexCount = qint64(geometry.indices.size());
        // The centre and radius are all that render needs to place the camera; the geometry passed
        // in is not kept.
        d->centre = geometry.centre;
        d->radius = geometry.radius;
    } else {
        d->vertexBuffer.destroy();
        d->indexBuffer.destroy();
        if (error)
            *error = ModelRenderer::tr("the graphics card could not hold the model");
    }
    d->context->doneCurrent();
    return ok;
}

void ModelRenderer::clearGeometry()
{
    // Cleared before the context is asked for, so that render draws no stale model even if the
    // context cannot be made current. This also makes the call harmless before initialize has run.
    d->geometry = false;
    d->indexCount = 0;
    if (!d->makeCurrent())
        return;
    d->vertexBuffer.destroy();
    d->indexBuffer.destroy();
    d->gridBuffer.destroy();
    d->gridLineVertices = 0;
    d->gridAxes = false;
    d->context->doneCurrent();
}

// A null image just removes the texture and counts as success. On failure no texture is held, and
// render shows the plain colour where a texture was asked for.
bool ModelRenderer::setTexture(const QImage &image, QString *error)
{
    clearTexture();
    if (image.isNull())
        return true;
    if (!initialize(error))
        return false;
    if (!d->makeCurrent()) {
        if (error)
            *error = ModelRenderer::tr("the OpenGL context could not be made current");
        return false;
    }
    QImage picture = image;
    // The sides are limited separately, which may distort the picture but not the result on the
    // model, since texture coordinates run from 0 to 1 along each side whatever its pixel count.
    // With a limit of 4096, a picture of 8192 x 1024 becomes 4096 x 1024.
    if (picture.width() > d->maxTextureSize || picture.height() > d->maxTextureSize)
        picture = picture.scaled(std::min(picture.width(), d->maxTextureSize),
                                 std::min(picture.height(), d->maxTextureSize), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
    // The rows are uploaded in the order the image stores them, so v = 0 is the top row of the
    // picture.
    auto texture = std::make_unique<QOpenGLTexture>(picture.convertToFormat(QImage::Format_RGBA8888),
                                                    QOpenGLTexture::GenerateMipMaps);
    const bool ok = texture->isCreated();
    if (ok) {
        texture->setMinificationFilter(QOpenGLTexture::LinearMipMapLinear);
        texture->setMagnificationFilter(QOpenGLTexture::Linear);
        // Game models tile their textures: coordinates past 1 repeat the picture.
        texture->setWrapMode(QOpenGLTexture::Repeat);
        d->texture = std::move(texture);
    } else {
        texture.reset();
        if (error)
            *error = ModelRenderer::tr("the graphics card could not hold the texture");
    }
    d->context->doneCurrent();
    return ok;
}

void ModelRenderer::clearTexture()
{
    if (!d->texture || !d->makeCurrent())
        return;
    d->texture.reset();
    d->context->doneCurrent();
}

// Returns a picture of the clamped size, which can differ from the requested one: with a limit of
// 4096, a request for 0 x 5000 gives 1 x 4096. A null image means failure, with the reason in
// error.
QImage ModelRenderer::render(const QSize &requested, const Options &options, QString *error)
{
    if (!initialize(error))
        return QImage();
    if (!d->makeCurrent()) {
        if (error)
            *error = ModelRenderer::tr("the OpenGL context could not be made current");
        return QImage();
    }
    const QSize size(std::clamp(requested.width(), 1, d->maxFrameSide),
                     std::clamp(requested.height(), 1, d->maxFrameSide));
    // The frame is kept between calls and rebuilt when the size changes, so turning the model in a
    // view of fixed size allocates no new one.
    if (!d->frame || d->frame->size() != size) {
        d->frame.reset();
        // Not multisampled: on Mesa's software renderer four samples made a frame of 100,000 triangles
        // cost five times the processor time (vrzbench: BM_RenderModel), well past what a drag can wait.
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::Depth);
        d->frame = std::make_unique<QOpenGLFramebufferObject>(size, format);
        if (!d->frame->isValid()) {
            // An invalid frame must not be kept, or the next call of the same size would match it
            // and draw into it.
            d->frame.reset();
            d->context->doneCurrent();
            if (error)
                *error = ModelRenderer::tr("no frame of %1 x %2 pixels could be made").arg(size.width()).arg(size.height());
            return QImage();
        }
    }

    QOpenGLFunctions *f = d->context->functions();
    d->frame->bind();
    f->glViewport(0, 0, size.width(), size.height());
    const QColor &clear = kClearColour;
    f->glClearColor(float(clear.redF()), float(clear.greenF()), float(clear.blueF()), 1.0f);
    f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    if (d->geometry && d->indexCount > 0) {
        const float aspect = float(size.width()) / float(size.height());
        // Far enough that the bounding sphere fits the narrower of the two fields of view.
        const float halfVertical = qDegreesToRadians(kFieldOfView / 2);
        // A ball of radius r touches the edges of a view of half angle a at distance r / sin(a).
        // For r = 1 in a square frame, a is 20 degrees and the fit is 2.92, or 3.07 with the 5
        // percent margin. At half that width a shrinks to about 10.3 degrees and the camera moves
        // back to about 5.86.
        const float halfHorizontal = std::atan(std::tan(halfVertical) * aspect);
        const float fit = d->radius / std::sin(std::min(halfVertical, halfHorizontal)) * 1.05f;
        // The camera's distance is a multiple of the fitting distance, so 1 frames a model of any
        // size.
        const float distance = fit * std::clamp(options.camera.distance, 0.01f, 100.0f);
        // Deep enough for the grid, which reaches past the model.
        const float depth = d->radius * (options.grid ? 3.5f : 1.1f);
        // The near plane has to stay above zero for a perspective matrix. With r = 1 and a
        // distance of 3.07 the planes are 1.97 and 4.17 without the grid; with it, 3.07 - 3.5 is
        // negative, so the near plane becomes 0.001.
        const float nearPlane = std::max(distance - depth, d->radius * 0.001f);
        const float farPlane = distance + depth;

        QMatrix4x4 projection;
        projection.perspective(kFieldOfView, aspect, nearPlane, farPlane);
        QMatrix4x4 modelView;
        // Each call multiplies on the right, so a vertex meets these steps in reverse: the centre
        // moves to the origin, then yaw, then pitch, then the push away from the eye. Another
        // order would turn the model about some other point.
        modelView.translate(0, 0, -distance);
        modelView.rotate(std::clamp(options.camera.pitch, -89.0f, 89.0f), 1, 0, 0);
        modelView.rotate(options.camera.yaw, 0, 1, 0);
        modelView.translate(-d->centre);

        // The numbers are those uMode is compared with in the fragment shader: 0 plain, 1 checker,
        // 2 texture, and 3, used further down, an unlit uWire.
        int mode = 0;
        if (options.shading == Shading::UVChecker)
            mode = 1;
        else if (options.shading == Shading::Texture && d->texture)
            mode = 2;
        const bool wireframe = options.wireframe && d->polygonMode;

        QOpenGLShaderProgram &p = *d->program;
        p.bind();
        p.setUniformValue("uMvp", projection * modelView);
        p.setUniformValue("uModelView", modelView);
        p.setUniformValue("uMode", mode);
        // Under a wireframe the faces dim, so that light lines stand out on any texture.
        p.setUniformValue("uFaceLight", wireframe ? 0.45f : 1.0f);
        p.setUniformValue("uPlain", colourVector(kPlainColour));
        p.setUniformValue("uCheckerLight", colourVector(kCheckerLight));
        p.setUniformValue("uCheckerDark", colourVector(kCheckerDark));
        p.setUniformValue("uWire", colourVector(kWireColour));
        // A key light from above left of the eye and a weaker fill from the right, as a photographer
        // lights a subject: no face that the eye sees is left black.
        p.setUniformValue("uKeyLight", QVector3D(-0.35f, 0.6f, 0.72f).normalized());
        p.setUniformValue("uFillLight", QVector3D(0.7f, 0.1f, 0.7f).normalized());
        p.setUniformValue("uTexture", 0);
        if (mode == 2)
            d->texture->bind(0);

        // Both buffers have to be bound before the calls below: setAttributeBuffer records the
        // vertex buffer bound at that moment, and the null pointer given to glDrawElements means
        // offset 0 in the bound index buffer.
        d->vertexBuffer.bind();
        d->indexBuffer.bind();
        constexpr int stride = ModelGeometry::kFloatsPerVertex * sizeof(float);
        p.enableAttributeArray("aPosition");
        p.enableAttributeArray("aNormal");
        p.enableAttributeArray("aTexCoord");
        p.setAttributeBuffer("aPosition", GL_FLOAT, 0, 3, stride);
        p.setAttributeBuffer("aNormal", GL_FLOAT, 3 * sizeof(float), 3, stride);
        p.setAttributeBuffer("aTexCoord", GL_FLOAT, 6 * sizeof(float), 2, stride);
        f->glEnable(GL_DEPTH_TEST);
        f->glDepthFunc(GL_LEQUAL);
        // The wireframe is drawn over the shaded faces, pushed back a little so the lines win the depth
        // test: the edges the eye could not see stay hidden, as on the solid model.
        if (wireframe) {
            f->glEnable(GL_POLYGON_OFFSET_FILL);
            f->glPolygonOffset(1.0f, 1.0f);
        }
        f->glDrawElements(GL_TRIANGLES, GLsizei(d->indexCount), GL_UNSIGNED_INT, nullptr);
        if (wireframe) {
            f->glDisable(GL_POLYGON_OFFSET_FILL);
            p.setUniformValue("uMode", 3);
            d->polygonMode(GL_FRONT_AND_BACK, GL_LINE);
            f->glDrawElements(GL_TRIANGLES, GLsizei(d->indexCount), GL_UNSIGNED_INT, nullptr);
            // Polygon mode belongs to the context and outlives this call; left at GL_LINE, the
            // next frame's faces would come out as lines.
            d->polygonMode(GL_FRONT_AND_BACK, GL_FILL);
        }
        if (options.grid && d->gridLineVertices > 0) {
            p.setUniformValue("uMode", 3);
            d->gridBuffer.bind();
            // The attributes still point into the model's buffer, so they are set again with the
            // grid's buffer bound.
            p.setAttributeBuffer("aPosition", GL_FLOAT, 0, 3, stride);
            p.setAttributeBuffer("aNormal", GL_FLOAT, 3 * sizeof(float), 3, stride);
            p.setAttributeBuffer("aTexCoord", GL_FLOAT, 6 * sizeof(float), 2, stride);
            p.setUniformValue("uWire", colourVector(kGridColour));
            f->glDrawArrays(GL_LINES, 0, d->gridLineVertices);
            if (d->gridAxes) {
                p.setUniformValue("uWire", colourVector(kXAxisColour));
                // The axes follow the plain lines in the buffer, two vertices each: x first, then
                // z, the order in which setGeometry appended them.
                f->glDrawArrays(GL_LINES, d->gridLineVertices, 2);
                p.setUniformValue("uWire", colourVector(kZAxisColour));
                f->glDrawArrays(GL_LINES, d->gridLineVertices + 2, 2);
            }
            d->gridBuffer.release();
        }
        f->glDisable(GL_DEPTH_TEST);
        p.disableAttributeArray("aPosition");
        p.disableAttributeArray("aNormal");
        p.disableAttributeArray("aTexCoord");
        d->indexBuffer.release();
        d->vertexBuffer.release();
        if (mode == 2)
            d->texture->release(0);
        p.release();
    }

    // Reading the pixels back needs the context, so this comes before doneCurrent.
    QImage image = d->frame->toImage();
    d->frame->release();
    d->context->doneCurrent();
    if (image.isNull()) {
        if (error)
            *error = ModelRenderer::tr("the frame could not be read back");
        return QImage();
    }
    return image.convertToFormat(QImage::Format_RGB32);
}
