#ifndef VRZ_MODELRENDERER_H
#define VRZ_MODELRENDERER_H

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QSize>
#include <QString>
#include <QVector3D>
#include <QtGlobal>

#include <memory>
#include <vector>

namespace vrz {
class CVRZModel;
}

// What the view draws of a model: every mesh's vertices back to back, with the triangles that can be
// drawn as indices into that one list. Made without OpenGL, so what a hostile model turns into can be
// checked anywhere.
struct ModelGeometry
{
    // Position x, y, z; normal x, y, z (unit length); texture coordinate u, v.
    static constexpr int kFloatsPerVertex = 8;

    std::vector<float> vertices;
    std::vector<quint32> indices; // three per triangle
    QVector3D centre;
    float radius = 1; // of the bounding sphere around centre, never 0
    // The box around what is drawn, in the model's own units; empty (false) without a vertex.
    bool hasBounds = false;
    QVector3D boundsMin;
    QVector3D boundsMax;

    // What the model holds, for the facts beside the view.
    int meshes = 0;
    quint64 modelVertices = 0;
    quint64 modelTriangles = 0;
    // What had to be left out or mended on the way: the repair the exports make (ModelRepairs).
    int meshesShown = 0;          // the first meshesShown meshes are drawn: later ones would exceed the budget
    quint64 droppedTriangles = 0; // a corner past its mesh's vertices
    quint64 mendedNormals = 0;    // not finite or of no length: the faces around the vertex lend theirs
    quint64 mendedTexCoords = 0;  // texture coordinate values not finite: 0 instead
    quint64 mendedPositions = 0;  // position values not finite: 0 instead

    quint64 vertexCount() const { return vertices.size() / kFloatsPerVertex; }
    quint64 triangleCount() const { return indices.size() / 3; }
};

// The ground under a model: squares of a power of ten of the model's units on the plane of its lowest
// point, so that a model twice as large stands on twice as many squares however the view frames it.
// The lines through the origin are the x and z axes.
struct ModelGrid
{
    float step = 1;        // the side of one square
    float y = 0;           // the plane's height
    float minX = 0, maxX = 0, minZ = 0, maxZ = 0; // its edges, on multiples of step
    int lines() const;     // how many lines, both ways
};

// The grid for a model's geometry, reaching past the model by about half its size on each side.
ModelGrid makeModelGrid(const ModelGeometry &geometry);

// The most a model may put on the graphics card: bounded by what a model can hold anyway, but a crafted
// one that reads its body four times over would otherwise ask for several hundred megabytes.
constexpr quint64 kMaxShownVertices = 4000000;
constexpr quint64 kMaxShownTriangles = 4000000;

ModelGeometry makeModelGeometry(const vrz::CVRZModel &model, quint64 maxVertices = kMaxShownVertices,
                                quint64 maxTriangles = kMaxShownTriangles);

// Draws a model into an image with OpenGL on an offscreen surface: no window of its own, so it works the
// same inside the window, in tests under Xvfb and in benchmarks. One model is held on the graphics card at
// a time; a camera or shading change only draws it again.
class ModelRenderer
{
    Q_DECLARE_TR_FUNCTIONS(ModelRenderer)

public:
    enum class Shading { Plain, UVChecker, Texture };

    struct Camera
    {
        float yaw = -35;    // degrees about the up axis
        float pitch = 25;   // degrees above the horizon, kept within +-89
        float distance = 1; // times the distance that fits the model into the frame
    };

    struct Options
    {
        Camera camera;
        Shading shading = Shading::Plain;
        bool wireframe = false;
        bool grid = true;
    };

    // The colours the view uses, for whoever wants to tell them apart in a picture.
    static const QColor kClearColour;
    static const QColor kPlainColour;
    static const QColor kCheckerLight;
    static const QColor kCheckerDark;
    static const QColor kWireColour;
    static const QColor kGridColour;
    static const QColor kXAxisColour;
    static const QColor kZAxisColour;

    ModelRenderer();
    ~ModelRenderer();
    ModelRenderer(const ModelRenderer &) = delete;
    ModelRenderer &operator=(const ModelRenderer &) = delete;

    // Makes the OpenGL context on first use. False, with the reason, where none can be had (the offscreen
    // platform without a display, no OpenGL driver); asking again does not try again.
    bool initialize(QString *error = nullptr);
    bool isAvailable() const;

    // Puts the geometry on the graphics card in place of the model held before.
    bool setGeometry(const ModelGeometry &geometry, QString *error = nullptr);
    void clearGeometry();
    bool hasGeometry() const;

    // The picture for the Texture shading; a null image draws that shading plain.
    bool setTexture(const QImage &image, QString *error = nullptr);
    void clearTexture();
    bool hasTexture() const;

    // Whether lines can be drawn: the wireframe needs desktop OpenGL's polygon mode.
    bool canDrawWireframe() const;

    // One frame of the model held; the clear colour alone when none is. A null image on failure.
    QImage render(const QSize &size, const Options &options, QString *error = nullptr);

private:
    struct Gl;
    std::unique_ptr<Gl> d;
};

#endif
