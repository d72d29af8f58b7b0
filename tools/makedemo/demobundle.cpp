/*
 * Builds the demo bundle and the two demo folders entirely from code, with no input files. Small
 * generators paint pictures, lay out meshes and fill material headers; these become resources, and
 * fixtures::buildBundle packs a list of them into the bytes of one bundle. The folder functions
 * return pairs of relative path and bytes and write nothing to disk themselves. The order within
 * each list matters, because the patched folder differs from the game's by position as well as by
 * content.
 */
#include "demobundle.h"

#include "dxtencoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using fixtures::ModelMeshIn;
using fixtures::ModelVertexIn;
using fixtures::Resource;

namespace demo {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Colour values outside 0 to 255 are clamped, which sunset() relies on; x and y are not checked
// and must lie inside the picture.
void setPixel(Picture &p, int x, int y, int r, int g, int b, int a = 255)
{
    quint8 *px = p.at(x, y);
    px[0] = quint8(std::clamp(r, 0, 255));
    px[1] = quint8(std::clamp(g, 0, 255));
    px[2] = quint8(std::clamp(b, 0, 255));
    px[3] = quint8(std::clamp(a, 0, 255));
}

// Rounds to the nearest whole number and does not limit t, so a t above 1 runs past the end
// colour.
int mix(int from, int to, double t)
{
    return int(std::lround(from + (to - from) * t));
}

// The sun's height: the game's own, or lower for the patch that re-made it at dusk.
Picture sunset(double sunY = 74.0)
{
    Picture p(128, 128);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const double hill = 92 + 9 * std::sin(x * 2 * kPi / 80.0) + 4 * std::sin(x * 2 * kPi / 23.0);
            const double sun = std::hypot(x - 70.0, y - sunY);
            // The hill is tested before the sun, so it hides whatever part of the disc is below
            // the skyline. At x = 70 the skyline is near y = 86.7: a sun at 88 has its centre
            // behind the hill, one at 74 stands above it.
            if (y >= hill) {
                const double t = (y - hill) / (128 - hill + 1);
                setPixel(p, x, y, mix(40, 10, t), mix(110, 50, t), mix(45, 20, t));
            } else if (sun < 24) {
                const double t = sun / 24;
                setPixel(p, x, y, 255, mix(240, 190, t), mix(120, 40, t));
            } else {
                // The skyline lies below y = 92 in places, so t can pass 1: at x = 28, y = 100 red
                // mixes to 291 and setPixel stores 255.
                const double t = y / 92.0;
                setPixel(p, x, y, mix(25, 250, t * t), mix(30, 130, t), mix(100, 70, t));
            }
        }
    }
    return p;
}

Picture checker()
{
    Picture p(64, 64);
    const double reach = std::hypot(32.0, 32.0);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            // The factor 2.2 keeps full strength up to about 24.7 pixels from the middle. Beyond
            // that alpha falls, to 9 of 255 in the red pixel at (0, 0).
            const double fade = std::clamp((1.0 - std::hypot(x - 31.5, y - 31.5) / reach) * 2.2, 0.0, 1.0);
            if (((x / 8) + (y / 8)) % 2 == 0)
                setPixel(p, x, y, 220, 30, 30, int(std::lround(255 * fade)));
            else
                setPixel(p, x, y, 250, 250, 250, int(std::lround(128 * fade)));
        }
    }
    return p;
}

Picture colourWheel()
{
    Picture p(64, 64);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const double dx = x - 31.5, dy = y - 31.5;
            const double d = std::hypot(dx, dy);
            if (d > 30) {
                setPixel(p, x, y, 0, 0, 0, 0);
                continue;
            }
            // Hue by angle, saturation by distance from the middle, a dark ring half way out.
            const double hue = (std::atan2(dy, dx) + kPi) / (2 * kPi) * 6;
            const double f = hue - std::floor(hue);
            const double s = d / 30, v = (d > 18 && d < 21) ? 0.35 : 1.0;
            const double pv = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
            double r = v, g = t, b = pv;
            // Each sixth of the circle has its own order of high, low and changing channel; the
            // starting values serve sector 0. At x = 61, y = 31 the hue is about 2.98, so case 2
            // gives (4, 255, 251), a cyan.
            switch (int(hue) % 6) {
            case 1: r = q; g = v; b = pv; break;
            case 2: r = pv; g = v; b = t; break;
            case 3: r = pv; g = q; b = v; break;
            case 4: r = t; g = pv; b = v; break;
            case 5: r = v; g = pv; b = q; break;
            default: break;
            }
            setPixel(p, x, y, int(std::lround(r * 255)), int(std::lround(g * 255)), int(std::lround(b * 255)));
        }
    }
    return p;
}

// Appends the levels largest first until one is exactly 1 x 1, counting the top one too: 128 x 128
// gives 8 levels. A format other than DXT1 or DXT5 is stored as 32-bit pixels.
Resource texture(quint32 format, const Picture &top)
{
    Resource r;
    r.type = 1; // texture
    int levels = 0;
    Picture level = top;
    for (;;) {
        r.body += format == fixtures::kDXT1   ? encodeDXT1(level)
                  : format == fixtures::kDXT5 ? encodeDXT5(level)
                                              : encodeBGRA(level);
        ++levels;
        if (level.width == 1 && level.height == 1)
            break;
        level = halved(level);
    }
    r.header = fixtures::textureHeader(format, quint16(top.width), quint16(top.height), quint8(levels));
    return r;
}

// Only the values a texture coordinate takes here: whole and half numbers from 0 to 16.
quint16 toHalf(float value)
{
    // Zero has no exponent to move: the formula below would wrap around to a wrong one.
    if (value == 0.0f)
        return 0;
    quint32 bits;
    std::memcpy(&bits, &value, 4);
    // Changes the exponent's bias from 127 to 15. For 4.0 the stored 129 becomes 17, and 17 << 10
    // gives 0x4400.
    const quint32 exponent = ((bits >> 23) & 0xFF) - 127 + 15;
    return quint16(((bits >> 16) & 0x8000) | (exponent << 10) | ((bits & 0x7FFFFF) >> 13));
}

// Maps -8 to 8 onto -32767 to 32767, so 1.0 becomes 4096. Positions beyond 8 do not fit the
// result.
qint16 toFixed(double position)
{
    return qint16(std::lround(position / 8.0 * 32767.0));
}

struct Vec
{
    double x, y, z;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, double k) { return {a.x * k, a.y * k, a.z * k}; }

// A square of four vertices facing along normal, with side directions t and s chosen so that
// s x t = normal; its strip a, a, b, c, d, d gives the triangles (c, b, a) and (c, d, b), which
// then wind counter-clockwise seen from the front. The doubled ends join squares in one strip.
void addSquare(ModelMeshIn &mesh, Vec centre, Vec normal, Vec t, Vec s, double half, float uvScale)
{
    // Strip indices are relative to the whole mesh, so a second square starts at 4. They are 16
    // bits wide, which limits how many vertices a mesh may hold.
    const quint16 first = quint16(mesh.vertices.size());
    const Vec corners[4] = {centre - t * half - s * half, centre + t * half - s * half, centre - t * half + s * half,
                            centre + t * half + s * half};
    // In the order of corners: v is 1 on the edge away from s and 0 on the edge towards it. A
    // uvScale above 1 makes the coordinates run past 1, to repeat the texture.
    const float uv[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    for (int k = 0; k < 4; ++k) {
        ModelVertexIn v;
        v.x = toFixed(corners[k].x);
        v.y = toFixed(corners[k].y);
        v.z = toFixed(corners[k].z);
        v.nx = float(normal.x);
        v.ny = float(normal.y);
        v.nz = float(normal.z);
        v.u = toHalf(uv[k][0] * uvScale);
        v.v = toHalf(uv[k][1] * uvScale);
        mesh.vertices.push_back(v);
    }
    // Two squares give 0 0 1 2 3 3 4 4 5 6 7 7; the triangles across the join repeat an index and
    // have no area. Six indices a square, an even number, keep the winding the same for the next
    // one.
    for (const int k : {0, 0, 1, 2, 3, 3})
        mesh.strip.push_back(quint16(first + k));
}

// A cube of the given half side about centre, stride 48, each face a square of the texture.
ModelMeshIn cubeMesh(Vec centre, double half)
{
    ModelMeshIn cube;
    cube.stride = 48;
    const Vec x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    // Vec has no unary minus, so a reversed direction is written as none minus the axis.
    const Vec none{0, 0, 0};
    addSquare(cube, centre + x * half, x, z, y, half, 1);
    addSquare(cube, centre - x * half, none - x, none - z, y, half, 1);
    addSquare(cube, centre + y * half, y, x, z, half, 1);
    addSquare(cube, centre - y * half, none - y, none - x, z, half, 1);
    addSquare(cube, centre + z * half, z, none - x, y, half, 1);
    addSquare(cube, centre - z * half, none - z, x, y, half, 1);
    return cube;
}

// Lies at y = -1, level with the underside of a cube of half side 1 at the origin. It is 6 units
// wide and carries the texture four times each way.
ModelMeshIn groundMesh()
{
    ModelMeshIn ground;
    ground.stride = 60;
    const Vec x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    addSquare(ground, y * -1.0, y, x, z, 3, 4);
    return ground;
}

Resource cubeModel()
{
    return fixtures::modelResource({cubeMesh({0, 0, 0}, 1), groundMesh()});
}

Resource material()
{
    Resource r;
    r.type = 2; // material
    // The zero fill also ends the name, since only its 13 letters are copied. The colour takes
    // bytes 32 to 47, well clear of it.
    r.header = QByteArray(64, '\0');
    std::memcpy(r.header.data(), "demo_material", 13);
    const float diffuse[4] = {0.8f, 0.75f, 0.7f, 1.0f};
    std::memcpy(r.header.data() + 32, diffuse, sizeof(diffuse));
    r.hasBody = false;
    return r;
}

Resource unknown()
{
    Resource r;
    r.type = 9;
    r.header = QByteArray("demo resource of a type the explorer does not know");
    r.body = QByteArray(200, '\0');
    for (int i = 0; i < r.body.size(); ++i)
        r.body[i] = char(i);
    return r;
}

// A model the patch re-made: the cube on its ground with a smaller cube on top.
Resource towerModel()
{
    return fixtures::modelResource({cubeMesh({0, 0, 0}, 1), groundMesh(), cubeMesh({0, 1.5, 0}, 0.5)});
}

// Shares the header of material(), so the two differ only in having a body.
Resource materialWithBody(char fill)
{
    Resource r = material();
    r.hasBody = true;
    r.body = QByteArray(96, fill);
    return r;
}

void addBundle(std::vector<std::pair<QString, QByteArray>> &files, const QString &path,
               const std::vector<Resource> &list, bool anew = false)
{
    // Works on a copy, so repacking changes how the resources are stored but leaves the caller's
    // list alone.
    std::vector<Resource> stored = list;
    fixtures::BundleOptions options;
    if (anew) {
        // What a patch tool that packs afresh gives: no compression, the parts in the other order.
        for (Resource &r : stored)
            r.uncompressed = true;
        options.reversePartOrder = true;
    }
    files.emplace_back(path, fixtures::buildBundle(stored, options));
}

} // namespace

// The counterpart of patchedFiles(): a file or resource meant to be alike in both must be built
// with the same arguments in each.
std::vector<std::pair<QString, QByteArray>> gameFiles()
{
    std::vector<std::pair<QString, QByteArray>> files;
    const Resource wheel = texture(fixtures::kDXT1, colourWheel());
    addBundle(files, QStringLiteral("characters.bndl"),
              {texture(fixtures::kDXT5, checker()), wheel, cubeModel(), unknown()});
    addBundle(files, QStringLiteral("old_intro.bndl"), {texture(fixtures::kARGB, sunset()), material()});
    addBundle(files, QStringLiteral("ui/ui.bndl"),
              {material(), texture(fixtures::kDXT1, checker()), unknown(), materialWithBody('u')});
    addBundle(files, QStringLiteral("world.bndl"), resources());
    return files;
}

std::vector<std::pair<QString, QByteArray>> patchedFiles()
{
    std::vector<std::pair<QString, QByteArray>> files;
    const Resource wheel = texture(fixtures::kDXT1, colourWheel());
    addBundle(files, QStringLiteral("characters.bndl"),
              {texture(fixtures::kDXT5, checker()), wheel, cubeModel(), unknown()}, true);
    addBundle(files, QStringLiteral("dlc.bndl"), {texture(fixtures::kDXT5, colourWheel()), towerModel()});
    Resource damaged = materialWithBody('u');
    // The body is still the 96 bytes the game has, but the stored bytes are set separately and
    // number only 40.
    damaged.storedBody = QByteArray(40, 'u');
    addBundle(files, QStringLiteral("ui/ui.bndl"),
              {material(), texture(fixtures::kDXT5, sunset()), unknown(), damaged});
    const std::vector<Resource> world = resources();
    // One texture goes in at 2 and the material drops out, so the count stays six and the unknown
    // resource keeps index 5, while the colour wheel and the model each move up by one.
    addBundle(files, QStringLiteral("world.bndl"),
              {texture(fixtures::kDXT1, sunset(88.0)), world[Checker], texture(fixtures::kDXT1, checker()),
               world[ColourWheel], towerModel(), world[Unknown]});
    return files;
}

// Must follow the order of enum Index, because patchedFiles() picks entries out of this list by
// those names.
std::vector<Resource> resources()
{
    return {texture(fixtures::kDXT1, sunset()), texture(fixtures::kDXT5, checker()),
            texture(fixtures::kARGB, colourWheel()), cubeModel(), material(), unknown()};
}

QByteArray bundle()
{
    return fixtures::buildBundle(resources());
}

} // namespace demo
