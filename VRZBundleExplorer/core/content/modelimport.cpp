/*
 * Reads replacement meshes from OBJ or glTF data and rebuilds a model's header and body parts
 * around them. readModelFile picks a reader by content, and both readers fill the same
 * ImportedMesh list, which makeModelParts combines with the original parts. It edits copies of
 * those parts and matches new vertices to old ones, so bytes the program does not interpret carry
 * over. At the end it parses the new parts again and compares them with the meshes, and only then
 * returns true. Failures go through fail, which stores a reason and returns false.
 */
#include "content/modelimport.h"

#include "container/atomicfile.h"
#include "container/inputfile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>

#include <tiny_gltf.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace vrz {

namespace {

using namespace ModelLayout;

// A strip holds 16-bit indices, so a mesh can address this many vertices.
constexpr size_t kMostVertices = 65536;
// What a bundle entry can say a part unpacks to.
constexpr quint64 kMostPartBytes = (quint64(1) << 24) - 1;
// A model file larger than this is not a model of this game (its parts hold at most 16 MiB).
constexpr qint64 kMostModelFileBytes = qint64(1) << 30;

// The parts are little-endian on every machine, and their fields may sit at unaligned addresses,
// so they are read through Qt's endian helpers and not through a cast pointer.
quint32 read32(const quint8 *p)
{
    return qFromLittleEndian<quint32>(p);
}
// Writes at p without asking for alignment. The caller makes sure that four bytes lie there.
void write32(quint8 *p, quint32 v)
{
    qToLittleEndian<quint32>(v, p);
}
void write16(quint8 *p, quint16 v)
{
    qToLittleEndian<quint16>(v, p);
}

// The next multiple of to that is not below value: 100 with 32 gives 131 / 32 * 32 = 128, while
// 128 stays 128. to must not be zero.
quint64 roundUp(quint64 value, quint64 to)
{
    return (value + to - 1) / to * to;
}

// Returns false in every case, so a caller can store the reason and leave in one statement. A null
// error drops the text.
bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

bool finite3(const float *v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// A value that came through text of six significant digits, or exactly: the stored one stands.
bool closeTo(float stored, float read)
{
    // Equal bits are accepted first because the subtraction below cannot match a NaN or an
    // infinity with itself.
    if (std::memcmp(&stored, &read, sizeof(float)) == 0)
        return true;
    // The tolerance is absolute below 1 and relative above it: 5e-6 for a stored 0.5, but 0.001
    // for a stored 200.
    return std::fabs(double(stored) - double(read)) <= 5e-6 * std::max(1.0, std::fabs(double(stored)));
}

// A normal read back is the stored one when it is the same numbers, or the same direction: glTF
// keeps normals at length 1, so a stored normal of another length comes back scaled.
bool sameNormal(const float *stored, const float *read)
{
    // This comes first so that a zero normal still matches a zero normal, which the length test
    // further down would turn away.
    if (closeTo(stored[0], read[0]) && closeTo(stored[1], read[1]) && closeTo(stored[2], read[2]))
        return true;
    if (!finite3(stored))
        return false;
    // Computed in double so that squaring large floats does not overflow to infinity.
    const double length = std::sqrt(double(stored[0]) * stored[0] + double(stored[1]) * stored[1]
                                    + double(stored[2]) * stored[2]);
    if (!(length > 0))
        return false;
    // Only the stored side is scaled: stored (0, 0, 2) has length 2 and becomes (0, 0, 1), which
    // matches a read (0, 0, 1). A read normal that is not of unit length therefore matches through
    // the number comparison above or not at all.
    for (int k = 0; k < 3; ++k)
        if (std::fabs(double(stored[k]) / length - double(read[k])) > 2e-5)
            return false;
    return true;
}

// --- OBJ ---------------------------------------------------------------------------------------

struct ObjCorner
{
    // v has no "none" value because the face parser refuses a corner without a position.
    qint64 v = 0, vt = -1, vn = -1; // 0-based; -1 where the corner names none
};

// The stretch of an OBJ between two names. Positions, texture coordinates and normals stay in
// lists shared by the whole file, and a group records where its own run starts in each. A run has
// no gaps because a group is not added to again once the next one has begun.
struct ObjGroup
{
    QString name;
    // File-wide 0-based index of the group's first line of each kind, or -1 while it has none.
    qint64 vFirst = -1, vtFirst = -1, vnFirst = -1;
    qint64 vCount = 0, vtCount = 0, vnCount = 0;
    // Corners hold file-wide indices, so a face may use vertices that were defined in an earlier
    // group.
    std::vector<std::array<ObjCorner, 3>> faces;
};

// Reads one number after optional blanks and moves p past it. On failure p stays before the
// number. std::from_chars ignores the locale, so "0.5" is read alike on a system that writes
// decimals with a comma.
bool parseFloat(const char *&p, const char *end, float &value)
{
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    // std::from_chars does not skip leading blanks itself. It also accepts "inf" and "nan", which
    // is why the finite test follows.
    const auto result = std::from_chars(p, end, value);
    if (result.ec != std::errc() || !std::isfinite(value))
        return false;
    p = result.ptr;
    return true;
}

// One reference of a corner: 1-based, or negative counting back from the last defined so far.
bool resolveReference(qint64 number, qint64 defined, qint64 &index)
{
    // With 10 vertices defined, 1 gives index 0 and 10 gives 9, while 11 is refused, as is 0,
    // which fits neither branch.
    if (number > 0 && number <= defined) {
        index = number - 1;
        return true;
    }
    // Counting back from 10 defined vertices, -1 gives index 9 and -10 gives 0.
    if (number < 0 && -number <= defined) {
        index = defined + number;
        return true;
    }
    return false;
}

// True for names such as "Object_12". Both readers use it to keep a mesh with no data, and
// makeModelParts orders meshes by the number. Nine digits at most keep that number well inside an
// integer.
bool looksLikeOurName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^Object_(\\d{1,9})$"));
    return pattern.match(name).hasMatch();
}

} // namespace

// Works in two passes: the first collects the shared lists and the groups line by line, the second
// turns each group into a mesh with its own vertex numbering. meshes is usable only when the
// result is true, since a group over the vertex limit stops the second pass midway.
bool readObjMeshes(const QByteArray &text, std::vector<ImportedMesh> &meshes, QString *error)
{
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::array<float, 3>> normals;
    // One unnamed group exists from the start, so data before any "g" or "o" has a place and
    // groups.back() is valid on each line.
    std::vector<ObjGroup> groups(1);

    const char *p = text.constData();
    const char *const end = p + text.size();
    qint64 lineNumber = 0;
    while (p < end) {
        // The text is searched by length and the last line need not end in a newline.
        const char *lineEnd = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        if (!lineEnd)
            lineEnd = end;
        ++lineNumber;
        const char *q = p;
        const char *stop = lineEnd;
        // Files with CRLF line ends leave a carriage return before the newline; without this it
        // would stick to the last word of the line.
        if (stop > q && stop[-1] == '\r')
            --stop;
        // Set before the line is examined, so the continue below goes on with the next line. After
        // an unterminated last line p lies one past end, which the loop test still stops.
        p = lineEnd + 1;
        while (q < stop && (*q == ' ' || *q == '\t'))
            ++q;
        if (q == stop || *q == '#')
            continue;
        const char *word = q;
        while (q < stop && *q != ' ' && *q != '\t')
            ++q;
        const QByteArray keyword(word, int(q - word));
        const auto lineError = [&](const QString &what) {
            return fail(error, QStringLiteral("line %1: %2").arg(lineNumber).arg(what));
        };
        // Fetched anew for each line, because adding a group can move the vector's storage.
        ObjGroup &group = groups.back();
        if (keyword == "v" || keyword == "vn") {
            // Three numbers are required, and whatever follows them on the line, such as a fourth
            // coordinate, is left unread.
            std::array<float, 3> xyz{};
            for (float &c : xyz)
                if (!parseFloat(q, stop, c))
                    return lineError(QStringLiteral("a coordinate is not a finite number"));
            if (keyword == "v") {
                // The size before the push is the index this line's entry will get, so the first
                // line of a group marks where its run begins.
                if (group.vFirst < 0)
                    group.vFirst = qint64(positions.size());
                ++group.vCount;
                positions.push_back(xyz);
            } else {
                if (group.vnFirst < 0)
                    group.vnFirst = qint64(normals.size());
                ++group.vnCount;
                normals.push_back(xyz);
            }
        } else if (keyword == "vt") {
            // A third texture coordinate, if the line has one, is not read.
            std::array<float, 2> uv{};
            for (float &c : uv)
                if (!parseFloat(q, stop, c))
                    return lineError(QStringLiteral("a texture coordinate is not a finite number"));
            if (group.vtFirst < 0)
                group.vtFirst = qint64(uvs.size());
            ++group.vtCount;
            uvs.push_back(uv);
        } else if (keyword == "f") {
            std::vector<ObjCorner> corners;
            while (true) {
                while (q < stop && (*q == ' ' || *q == '\t'))
                    ++q;
                if (q == stop)
                    break;
                ObjCorner corner;
                qint64 *fields[3] = {&corner.v, &corner.vt, &corner.vn};
                // The counts are those at this point in the file. That is what a negative
                // reference counts back from, and it means a face can name only what stands above
                // it.
                const qint64 defined[3] = {qint64(positions.size()), qint64(uvs.size()), qint64(normals.size())};
                // Goes through the corner's position, texture coordinate and normal in turn, and
                // stops early when no slash follows. In "7//2" the first pass reads 7, the second
                // steps over one slash, sees another and leaves vt at -1, and the third steps over
                // that one and reads 2.
                for (int f = 0; f < 3; ++f) {
                    if (f > 0) {
                        if (q == stop || *q != '/')
                            break;
                        ++q;
                        if (q < stop && *q == '/')
                            continue; // "v//vn": no texture coordinate
                    }
                    qint64 number = 0;
                    const auto result = std::from_chars(q, stop, number);
                    // A slash with nothing behind it, as in "7/", also ends here because there are
                    // no digits to read.
                    if (result.ec != std::errc())
                        return lineError(QStringLiteral("a face corner is not a vertex reference"));
                    q = result.ptr;
                    if (!resolveReference(number, defined[f], *fields[f]))
                        return lineError(QStringLiteral("a face refers to %1 %2, which the file does not define there")
                                             .arg(f == 0 ? QStringLiteral("vertex")
                                                         : f == 1 ? QStringLiteral("texture coordinate")
                                                                  : QStringLiteral("normal"))
                                             .arg(number));
                }
                // Catches leftovers once three fields are done, such as the "/4" of "1/2/3/4".
                if (q < stop && *q != ' ' && *q != '\t')
                    return lineError(QStringLiteral("a face corner is not a vertex reference"));
                corners.push_back(corner);
            }
            // The fan below needs at least three corners; one of n corners gives n - 2 triangles,
            // so corners 0 1 2 3 become (0, 1, 2) and (0, 2, 3).
            if (corners.size() < 3)
                return lineError(QStringLiteral("a face has fewer than three corners"));
            // A polygon becomes a fan, which keeps its winding.
            for (size_t i = 1; i + 1 < corners.size(); ++i)
                group.faces.push_back({corners[0], corners[i], corners[i + 1]});
        } else if (keyword == "g" || keyword == "o") {
            while (q < stop && (*q == ' ' || *q == '\t'))
                ++q;
            // The rest of the line is the name, so it may contain blanks.
            const QString name = QString::fromUtf8(q, int(stop - q)).trimmed();
            // An "o" followed by a "g" names one thing twice; only what holds data starts a mesh.
            if (group.vCount == 0 && group.vtCount == 0 && group.vnCount == 0 && group.faces.empty()) {
                // While a group is still empty, a later name replaces an earlier one unless that
                // one has the Object_ form. "o Cube" then "g Object_3" ends as Object_3, and "o
                // Object_3" then "g default" stays Object_3.
                if (group.name.isEmpty() || !looksLikeOurName(group.name))
                    group.name = name;
            } else {
                // This can move the storage behind group, so the new element is reached through
                // groups.back().
                groups.emplace_back();
                groups.back().name = name;
            }
        }
        // Materials, smoothing groups and the rest say nothing about the geometry.
    }

    // A line error above returns before this, leaving the caller's list as it was.
    meshes.clear();
    for (const ObjGroup &group : groups) {
        // A group that holds nothing is skipped, which includes the starting one when the file
        // names its groups first. An Object_ name keeps it as an empty mesh, because
        // makeModelParts wants one mesh for each of the model's.
        const bool named = looksLikeOurName(group.name);
        if (group.faces.empty() && group.vCount == 0 && !named)
            continue;
        ImportedMesh mesh;
        mesh.name = group.name;
        // The fast path needs the three runs to start at the same index with the same length. With
        // 8 of each starting at 24, the corner "25/25/25" fits; if the normals started at 23 the
        // group would take the other branch.
        bool ours = group.vFirst >= 0 && group.vFirst == group.vtFirst && group.vFirst == group.vnFirst
                    && group.vCount == group.vtCount && group.vCount == group.vnCount;
        // One corner that mixes indices, or reaches into another group, is enough to give up the
        // group's own numbering.
        for (const auto &face : group.faces)
            for (const ObjCorner &c : face)
                ours = ours && c.v == c.vt && c.v == c.vn && c.v >= group.vFirst && c.v < group.vFirst + group.vCount;
        if (ours) {
            // Our own numbering: every vertex of the group, used or not, in its place.
            if (size_t(group.vCount) > kMostVertices)
                return fail(error, QStringLiteral("%1 has %2 vertices; a mesh holds at most %3")
                                       .arg(group.name)
                                       .arg(group.vCount)
                                       .arg(kMostVertices));
            // Tells makeModelParts that vertex i is still the model's vertex i, so it can pair
            // them by index even if all have moved.
            mesh.keepsNumbering = true;
            mesh.vertices.resize(size_t(group.vCount));
            for (qint64 i = 0; i < group.vCount; ++i) {
                ModelVertex &v = mesh.vertices[size_t(i)];
                std::memcpy(v.position, positions[size_t(group.vFirst + i)].data(), sizeof(v.position));
                std::memcpy(v.texCoord, uvs[size_t(group.vFirst + i)].data(), sizeof(v.texCoord));
                std::memcpy(v.normal, normals[size_t(group.vFirst + i)].data(), sizeof(v.normal));
            }
            // Taking off vFirst turns file-wide indices into mesh-local ones: with a run from 24,
            // corner 26 becomes 2.
            for (const auto &face : group.faces)
                mesh.triangles.push_back({quint32(face[0].v - group.vFirst), quint32(face[1].v - group.vFirst),
                                          quint32(face[2].v - group.vFirst)});
        } else {
            // Another program's numbering: a vertex is each distinct position, texture coordinate
            // and normal triple, in the order the faces first use it.
            std::unordered_map<std::string, quint32> seen;
            // Only vertices that a face uses get into the mesh here, so a group without faces ends
            // up with none.
            for (const auto &face : group.faces) {
                std::array<quint32, 3> triangle{};
                for (int k = 0; k < 3; ++k) {
                    const ObjCorner &c = face[size_t(k)];
                    // One corner without the value clears the flag for the whole mesh.
                    // makeModelParts then leaves the texture coordinates of the original records
                    // alone, and treats normals the same way.
                    mesh.hasTexCoords = mesh.hasTexCoords && c.vt >= 0;
                    mesh.hasNormals = mesh.hasNormals && c.vn >= 0;
                    // The key is the corner's raw bytes, which works because three 64-bit integers
                    // have no padding between them. It compares indices, not values: two "v" lines
                    // with equal coordinates remain two vertices.
                    std::string key(reinterpret_cast<const char *>(&c), sizeof(c));
                    const auto found = seen.find(key);
                    if (found != seen.end()) {
                        triangle[size_t(k)] = found->second;
                        continue;
                    }
                    // Tested only for a corner not seen before, so a mesh of exactly 65536
                    // vertices may go on using them in further faces.
                    if (mesh.vertices.size() >= kMostVertices)
                        return fail(error, QStringLiteral("%1 uses more than %2 vertices; a mesh holds at most %2")
                                               .arg(group.name.isEmpty() ? QStringLiteral("a mesh") : group.name)
                                               .arg(kMostVertices));
                    ModelVertex v;
                    std::memcpy(v.position, positions[size_t(c.v)].data(), sizeof(v.position));
                    // A corner without this reference keeps the zeros a ModelVertex starts with.
                    if (c.vt >= 0)
                        std::memcpy(v.texCoord, uvs[size_t(c.vt)].data(), sizeof(v.texCoord));
                    if (c.vn >= 0)
                        std::memcpy(v.normal, normals[size_t(c.vn)].data(), sizeof(v.normal));
                    // The size before the push is the new vertex's index; it is stored in seen as
                    // well, so later corners find it.
                    triangle[size_t(k)] = quint32(mesh.vertices.size());
                    seen.emplace(std::move(key), triangle[size_t(k)]);
                    mesh.vertices.push_back(v);
                }
                mesh.triangles.push_back(triangle);
            }
        }
        meshes.push_back(std::move(mesh));
    }
    if (meshes.empty())
        return fail(error, QStringLiteral("it holds no mesh: no faces and no vertices"));
    return true;
}

// --- glTF --------------------------------------------------------------------------------------

namespace {

// Images are never needed to replace a mesh, and their decoders have no business with other
// people's files here.
bool skipImage(tinygltf::Image *, const int, std::string *, std::string *, int, int, const unsigned char *, int,
               void *)
{
    // Reporting success lets the loader carry on with the meshes while the image stays undecoded.
    return true;
}

// Handed to the tinygltf callbacks as their user pointer, so it has to outlive the load call.
struct BufferFolder
{
    QString dir;
};

// A .gltf may name buffer files beside it, nothing else: no path, no parent folder, regular
// files only, and not larger than a model file may be.
QString bufferPath(const BufferFolder *folder, const std::string &name)
{
    // An empty result means the name is refused, and both callers test for that before they touch
    // the disk. Refusing a leading dot covers ".." as well as hidden files.
    const QString file = QString::fromStdString(name);
    if (!folder || folder->dir.isEmpty() || file.isEmpty() || file.contains(QLatin1Char('/'))
        || file.contains(QLatin1Char('\\')) || file.startsWith(QLatin1Char('.')))
        return QString();
    return folder->dir + QLatin1Char('/') + file;
}

bool bufferExists(const std::string &name, void *user)
{
    const QString path = bufferPath(static_cast<BufferFolder *>(user), name);
    return !path.isEmpty() && isRegularFile(path);
}

// Hands the text back as it came, so no "~" or environment variable in it is expanded.
std::string expandBufferPath(const std::string &name, void *)
{
    return name;
}

// Returns false with a text appended to err, which other callbacks may have written to already.
// The name goes through bufferPath here again and does not rely on bufferExists having been
// called.
bool readBuffer(std::vector<unsigned char> *out, std::string *err, const std::string &name, void *user)
{
    const QString path = bufferPath(static_cast<BufferFolder *>(user), name);
    if (path.isEmpty()) {
        if (err)
            *err += "only buffer files in the same folder are read: " + name;
        return false;
    }
    QFile file;
    QString why;
    // The size is asked for only once the file is open. If why is still empty, opening worked and
    // the size was the reason, which the message below relies on.
    if (!openRegularFile(file, path, &why) || file.size() > kMostModelFileBytes) {
        if (err)
            *err += name + ": " + (why.isEmpty() ? std::string("too large") : why.toStdString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    out->assign(bytes.begin(), bytes.end());
    return true;
}

// The callback set has a place for writing too; it is filled with a function that refuses, so
// loading cannot create a file.
bool refuseWrite(std::string *err, const std::string &, const std::vector<unsigned char> &, void *)
{
    if (err)
        *err += "nothing is written while a model is read";
    return false;
}

// The elements of an accessor as doubles, components in a row; every offset checked first.
bool readAccessor(const tinygltf::Model &model, int index, int wantComponents, std::vector<double> &out,
                  QString *error)
{
    // Indices in a glTF file are plain numbers, so each link from accessor to view to buffer is
    // checked before it is followed. Double is used for the result because it holds 32-bit indices
    // and floats alike without loss.
    if (index < 0 || size_t(index) >= model.accessors.size())
        return fail(error, QStringLiteral("an accessor it names does not exist"));
    const tinygltf::Accessor &accessor = model.accessors[size_t(index)];
    if (accessor.sparse.isSparse)
        return fail(error, QStringLiteral("it uses sparse accessors, which are not read"));
    // tinygltf gives a negative number for a type it does not know; the comparison and the size
    // test below refuse it.
    const int components = tinygltf::GetNumComponentsInType(quint32(accessor.type));
    const int componentSize = tinygltf::GetComponentSizeInBytes(quint32(accessor.componentType));
    if (components != wantComponents || componentSize <= 0)
        return fail(error, QStringLiteral("an accessor has the wrong type for what it holds"));
    const quint64 count = accessor.count;
    // Emptied first, so a count of zero gives an empty list and true, whatever out held before.
    out.assign(0, 0.0);
    if (count == 0)
        return true;
    // With no bytes behind it the count alone would decide how much memory is taken, so it is
    // capped at 65536 * 3 = 196608 elements.
    if (accessor.bufferView < 0) {
        // No data: the elements are zero, but not more of them than a mesh can hold.
        if (count > kMostVertices * 3)
            return fail(error, QStringLiteral("an accessor declares more elements than a mesh holds"));
        out.assign(size_t(count) * size_t(components), 0.0);
        return true;
    }
    if (size_t(accessor.bufferView) >= model.bufferViews.size())
        return fail(error, QStringLiteral("a buffer view it names does not exist"));
    const tinygltf::BufferView &view = model.bufferViews[size_t(accessor.bufferView)];
    if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size())
        return fail(error, QStringLiteral("a buffer it names does not exist"));
    const std::vector<unsigned char> &data = model.buffers[size_t(view.buffer)].data;
    const quint64 elementSize = quint64(components) * quint64(componentSize);
    // A byteStride of zero means the elements are packed. A larger one occurs when several
    // attributes share a view.
    const quint64 stride = view.byteStride ? quint64(view.byteStride) : elementSize;
    const quint64 viewEnd = quint64(view.byteOffset) + quint64(view.byteLength);
    const quint64 first = quint64(view.byteOffset) + quint64(accessor.byteOffset);
    // The last element needs only its own size and not a full stride: 3 elements of 12 bytes at
    // stride 16 end at 2 * 16 + 12 = 44. The count is compared with the data size first, so an
    // absurd one is refused before it is multiplied.
    if (stride < elementSize || viewEnd > data.size() || count > data.size()
        || first + (count - 1) * stride + elementSize > viewEnd)
        return fail(error, QStringLiteral("an accessor reaches past the end of its buffer"));
    out.resize(size_t(count) * size_t(components));
    for (quint64 i = 0; i < count; ++i) {
        const unsigned char *element = data.data() + first + i * stride;
        for (int c = 0; c < components; ++c) {
            // Elements can start at any byte, so values are copied or read through the endian
            // helpers and not through a cast pointer.
            const unsigned char *v = element + c * componentSize;
            double value = 0;
            switch (accessor.componentType) {
            case TINYGLTF_COMPONENT_TYPE_FLOAT: {
                float f;
                std::memcpy(&f, v, 4);
                value = f;
                break;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
                // Normalized integers stand for fractions: byte 255 becomes 1.0. Without the flag
                // the integer itself is the value, which is what an index accessor needs.
                value = accessor.normalized ? v[0] / 255.0 : v[0];
                break;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
                value = accessor.normalized ? qFromLittleEndian<quint16>(v) / 65535.0 : qFromLittleEndian<quint16>(v);
                break;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
                value = qFromLittleEndian<quint32>(v);
                break;
            case TINYGLTF_COMPONENT_TYPE_BYTE:
                // The signed range has one more step below zero than above, so -128 / 127 would
                // fall just under -1 and is clamped.
                value = accessor.normalized ? std::max(qint8(v[0]) / 127.0, -1.0) : qint8(v[0]);
                break;
            case TINYGLTF_COMPONENT_TYPE_SHORT:
                value = accessor.normalized ? std::max(qFromLittleEndian<qint16>(v) / 32767.0, -1.0)
                                            : qFromLittleEndian<qint16>(v);
                break;
            default:
                // Signed int and double arrive here: tinygltf knows their sizes, so they pass the
                // test above, but glTF accessors may not use them.
                return fail(error, QStringLiteral("an accessor has a component type glTF does not define"));
            }
            out[size_t(i) * size_t(components) + size_t(c)] = value;
        }
    }
    return true;
}

using Matrix = std::array<double, 16>; // column-major, as glTF stores it

Matrix identity()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// The product a * b, which applies b to a point first and a second. Row row of column c is element
// c * 4 + row.
Matrix multiply(const Matrix &a, const Matrix &b)
{
    Matrix r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[size_t(k * 4 + row)] * b[size_t(c * 4 + k)];
            r[size_t(c * 4 + row)] = s;
        }
    return r;
}

// A node gives its move either as a full matrix or as translation, rotation and scale; the matrix
// wins when it has its 16 numbers. A part that is absent counts as identity.
Matrix nodeMatrix(const tinygltf::Node &node)
{
    if (node.matrix.size() == 16) {
        Matrix m{};
        std::copy(node.matrix.begin(), node.matrix.end(), m.begin());
        return m;
    }
    Matrix t = identity();
    // In column-major order the last column, elements 12 to 14, holds the translation.
    if (node.translation.size() == 3)
        for (int i = 0; i < 3; ++i)
            t[size_t(12 + i)] = node.translation[size_t(i)];
    Matrix r = identity();
    if (node.rotation.size() == 4) {
        // glTF stores the quaternion as x, y, z, w, and the formula expects unit length. For a
        // quarter turn about z, z and w are both about 0.7071, so the first column becomes (0, 1,
        // 0): the x axis turns onto y.
        const double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2], w = node.rotation[3];
        r = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),     0,
             2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),     0,
             2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y), 0,
             0,                       0,                       0,                       1};
    }
    Matrix s = identity();
    if (node.scale.size() == 3)
        for (int i = 0; i < 3; ++i)
            s[size_t(i * 5)] = node.scale[size_t(i)];
    // Read from the right: a point is scaled, then rotated, then moved.
    return multiply(t, multiply(r, s));
}

// Where each mesh is placed in the scene: the first node that shows it, with its parents' moves.
std::vector<Matrix> meshPlacements(const tinygltf::Model &model)
{
    // A mesh that no node of the chosen scene reaches keeps the identity, so its positions are
    // used as stored.
    std::vector<Matrix> placement(model.meshes.size(), identity());
    std::vector<bool> placed(model.meshes.size(), false);
    std::vector<bool> visited(model.nodes.size(), false);
    std::vector<std::pair<int, Matrix>> stack;
    std::vector<int> roots;
    // The default scene decides; without a valid one the first scene does. A file without scenes
    // has no roots, and its meshes stay unmoved.
    if (model.defaultScene >= 0 && size_t(model.defaultScene) < model.scenes.size())
        roots = model.scenes[size_t(model.defaultScene)].nodes;
    else if (!model.scenes.empty())
        roots = model.scenes[0].nodes;
    // Pushed in reverse so that the stack hands them out in file order, which gives "first node" a
    // fixed meaning.
    for (auto it = roots.rbegin(); it != roots.rend(); ++it)
        stack.push_back({*it, identity()});
    while (!stack.empty()) {
        // Both values are copied out before the pop destroys the stack entry.
        const auto [index, parent] = stack.back();
        stack.pop_back();
        // A node reached twice (a cycle, or shared) is placed once.
        if (index < 0 || size_t(index) >= model.nodes.size() || visited[size_t(index)])
            continue;
        visited[size_t(index)] = true;
        const tinygltf::Node &node = model.nodes[size_t(index)];
        // The parent's matrix stands on the left, so the node's own move happens inside its
        // parent's space.
        const Matrix world = multiply(parent, nodeMatrix(node));
        if (node.mesh >= 0 && size_t(node.mesh) < model.meshes.size() && !placed[size_t(node.mesh)]) {
            placed[size_t(node.mesh)] = true;
            placement[size_t(node.mesh)] = world;
        }
        for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
            stack.push_back({*it, world});
    }
    return placement;
}

// Prefers an Object_ name found on a node that shows the mesh, and falls back to the mesh's own
// name. makeModelParts can restore the model's order only from names of that form.
QString meshName(const tinygltf::Model &model, size_t mesh)
{
    for (const tinygltf::Node &node : model.nodes)
        if (node.mesh == int(mesh) && looksLikeOurName(QString::fromStdString(node.name)))
            return QString::fromStdString(node.name);
    return QString::fromStdString(model.meshes[mesh].name);
}

} // namespace

// Loads the whole document, then turns each glTF mesh into one ImportedMesh with the scene's
// placement worked into its vertices. As with the OBJ reader, meshes is usable only when the
// result is true.
bool readGltfMeshes(const QByteArray &bytes, const QString &baseDir, std::vector<ImportedMesh> &meshes,
                    QString *error)
{
    // The limit also keeps the length within the 32 bits that the loader calls below take.
    if (bytes.size() > kMostModelFileBytes)
        return fail(error, QStringLiteral("it is larger than a model file can be"));
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(skipImage, nullptr);
    // The callbacks receive a pointer to this local, so it must stay alive until loading has
    // ended.
    BufferFolder folder{baseDir};
    loader.SetFsCallbacks({bufferExists, expandBufferPath, readBuffer, refuseWrite, &folder});
    tinygltf::Model model;
    std::string err;
    std::string warn;
    // A GLB file starts with these four letters; anything else is handed over as JSON text.
    const bool binary = bytes.startsWith("glTF");
    const bool loaded =
        binary ? loader.LoadBinaryFromMemory(&model, &err, &warn, reinterpret_cast<const unsigned char *>(bytes.data()),
                                             quint32(bytes.size()), baseDir.toStdString())
               : loader.LoadASCIIFromString(&model, &err, &warn, bytes.constData(), quint32(bytes.size()),
                                            baseDir.toStdString());
    if (!loaded)
        return fail(error, QStringLiteral("it is not a glTF file that can be read: %1")
                               .arg(QString::fromStdString(err).trimmed()));

    const std::vector<Matrix> placements = meshPlacements(model);
    meshes.clear();
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        ImportedMesh mesh;
        mesh.name = meshName(model, m);
        const Matrix &place = placements[m];
        // An exact comparison suits here: nodes without moves multiply to exactly the identity.
        // Their meshes skip the matrix work, so their numbers pass through without rounding.
        const bool moved = place != identity();
        // The primitives of a mesh are joined into one, their vertices one after the other.
        for (const tinygltf::Primitive &primitive : model.meshes[m].primitives) {
            // Points are vertices without triangles, as our export writes a mesh that has none.
            const bool points = primitive.mode == TINYGLTF_MODE_POINTS;
            // A mode of -1 is tinygltf's mark for "not set", and glTF's default is a triangle
            // list.
            if (primitive.mode != -1 && primitive.mode != TINYGLTF_MODE_TRIANGLES && !points)
                return fail(error, QStringLiteral("%1 holds lines, strips or fans; only triangle lists and points "
                                                  "are read")
                                       .arg(mesh.name));
            const auto attribute = [&primitive](const char *name) {
                const auto found = primitive.attributes.find(name);
                return found == primitive.attributes.end() ? -1 : found->second;
            };
            const int positionAccessor = attribute("POSITION");
            if (positionAccessor < 0)
                return fail(error, QStringLiteral("%1 has a primitive without positions").arg(mesh.name));
            std::vector<double> positions, normals, uvs, indices;
            if (!readAccessor(model, positionAccessor, 3, positions, error))
                return false;
            const size_t count = positions.size() / 3;
            const int normalAccessor = attribute("NORMAL");
            const int uvAccessor = attribute("TEXCOORD_0");
            // A single primitive without the attribute clears the flag for the whole mesh, so
            // makeModelParts keeps the stored values for all its vertices.
            mesh.hasNormals = mesh.hasNormals && normalAccessor >= 0;
            mesh.hasTexCoords = mesh.hasTexCoords && uvAccessor >= 0;
            if ((normalAccessor >= 0 && !readAccessor(model, normalAccessor, 3, normals, error))
                || (uvAccessor >= 0 && !readAccessor(model, uvAccessor, 2, uvs, error)))
                return false;
            // The vertex loop indexes all three lists with the same i, so a shorter one would be
            // read past its end.
            if ((normalAccessor >= 0 && normals.size() != count * 3) || (uvAccessor >= 0 && uvs.size() != count * 2))
                return fail(error, QStringLiteral("%1 has attributes of different lengths").arg(mesh.name));
            // Indices start from zero in each primitive. If 24 vertices are already there, index 5
            // of the next primitive becomes 29.
            const size_t base = mesh.vertices.size();
            if (base + count > kMostVertices)
                return fail(error, QStringLiteral("%1 has more than %2 vertices; a mesh holds at most %2")
                                       .arg(mesh.name)
                                       .arg(kMostVertices));
            for (size_t i = 0; i < count; ++i) {
                ModelVertex v;
                double p[3] = {positions[i * 3], positions[i * 3 + 1], positions[i * 3 + 2]};
                double n[3] = {0, 0, 0};
                if (!normals.empty())
                    n[0] = normals[i * 3], n[1] = normals[i * 3 + 1], n[2] = normals[i * 3 + 2];
                if (moved) {
                    // The scene's placement belongs to the shape the modder sees; normals turn with
                    // it and are made unit length again.
                    double q[3], r[3];
                    // A position gets the translation and the 3 by 3 part; a normal gets only the
                    // 3 by 3 part, since a direction does not move.
                    for (int k = 0; k < 3; ++k) {
                        q[k] = place[size_t(12 + k)];
                        r[k] = 0;
                        for (int j = 0; j < 3; ++j) {
                            q[k] += place[size_t(j * 4 + k)] * p[j];
                            r[k] += place[size_t(j * 4 + k)] * n[j];
                        }
                    }
                    // A normal that comes out with length zero cannot be scaled and keeps the
                    // numbers it was read with.
                    const double length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
                    for (int k = 0; k < 3; ++k) {
                        p[k] = q[k];
                        n[k] = length > 0 ? r[k] / length : n[k];
                    }
                }
                // Values that are not finite pass through here; makeModelParts refuses them with
                // the number of the vertex.
                for (int k = 0; k < 3; ++k) {
                    v.position[k] = float(p[k]);
                    v.normal[k] = float(n[k]);
                }
                if (!uvs.empty()) {
                    v.texCoord[0] = float(uvs[i * 2]);
                    v.texCoord[1] = float(uvs[i * 2 + 1]);
                }
                mesh.vertices.push_back(v);
            }
            if (points)
                continue;
            // Without an index accessor the vertices form triangles in their stored order, as if
            // the indices were 0, 1, 2 and so on.
            if (primitive.indices >= 0) {
                if (!readAccessor(model, primitive.indices, 1, indices, error))
                    return false;
            } else {
                indices.resize(count);
                for (size_t i = 0; i < count; ++i)
                    indices[i] = double(i);
            }
            if (indices.size() % 3 != 0)
                return fail(error, QStringLiteral("%1 has a triangle list whose length is not a multiple of 3")
                                       .arg(mesh.name));
            for (size_t i = 0; i < indices.size(); i += 3) {
                std::array<quint32, 3> triangle{};
                for (int k = 0; k < 3; ++k) {
                    // The test is written as !(index >= 0) so that it also refuses a NaN, which an
                    // accessor of floats could deliver. The limit is this primitive's own count,
                    // so an index cannot reach into a neighbour.
                    const double index = indices[i + size_t(k)];
                    if (!(index >= 0) || index >= double(count))
                        return fail(error, QStringLiteral("%1 has a triangle that refers to a vertex it does not "
                                                          "have")
                                               .arg(mesh.name));
                    triangle[size_t(k)] = quint32(base + size_t(index));
                }
                mesh.triangles.push_back(triangle);
            }
        }
        meshes.push_back(std::move(mesh));
    }
    // A mesh without vertices is a node of our name that shows no mesh.
    for (const tinygltf::Node &node : model.nodes) {
        const QString name = QString::fromStdString(node.name);
        // These empty meshes are put behind the others whatever their number; makeModelParts sorts
        // them into place by name.
        if (node.mesh < 0 && looksLikeOurName(name)) {
            ImportedMesh empty;
            empty.name = name;
            meshes.push_back(std::move(empty));
        }
    }
    if (meshes.empty())
        return fail(error, QStringLiteral("it holds no mesh"));
    return true;
}

// Opens the file, reads it within the size limit and gives it to the reader its content calls for.
// The extension plays no part here, so a renamed file is still recognised.
bool readModelFile(const QString &path, std::vector<ImportedMesh> &meshes, QString *error, ProtectedInputs *inputs)
{
    QFile file;
    QString why;
    if (!openRegularFile(file, path, &why))
        return fail(error, QStringLiteral("cannot open %1: %2").arg(path, why));
    // Recorded as soon as the file is open, so a file that is refused further down is recorded as
    // well.
    if (inputs)
        inputs->add(file.handle());
    if (file.size() > kMostModelFileBytes)
        return fail(error, QStringLiteral("%1 is larger than a model file can be").arg(path));
    // One byte more than allowed is asked for, so a file that grew after the size test above is
    // still noticed.
    const QByteArray bytes = file.read(kMostModelFileBytes + 1);
    if (bytes.size() > kMostModelFileBytes)
        return fail(error, QStringLiteral("%1 is larger than a model file can be").arg(path));
    // A read that fails midway returns the bytes it got, which could pass for a shorter model, so
    // the error state is asked for as well.
    if (file.error() != QFile::NoError)
        return fail(error, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QString reason;
    bool read;
    // A GLB starts with its marker and a .gltf with a brace, possibly after blanks. No OBJ
    // statement begins with a brace, so the rest is taken as OBJ.
    if (bytes.startsWith("glTF") || bytes.trimmed().startsWith('{'))
        read = readGltfMeshes(bytes, QFileInfo(path).absolutePath(), meshes, &reason);
    else
        read = readObjMeshes(bytes, meshes, &reason);
    if (!read)
        return fail(error, QStringLiteral("%1: %2").arg(path, reason));
    return true;
}

// Judges the name alone, in any letter case, without opening the file.
bool isModelFileName(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("glb") || suffix == QLatin1String("gltf") || suffix == QLatin1String("obj");
}

// --- Making the parts --------------------------------------------------------------------------

quint16 floatToHalf(float value)
{
    // Rebuilds the number from its bits: 8 exponent bits become 5 and 23 mantissa bits become 10,
    // rounded to nearest with ties going to the even result.
    quint32 x;
    std::memcpy(&x, &value, 4);
    const quint16 sign = quint16((x >> 16) & 0x8000);
    const quint32 exponent = (x >> 23) & 0xFF;
    quint32 mantissa = x & 0x7FFFFF;
    // Infinity stays infinity. A NaN keeps the top ten bits of its mantissa, and if those are all
    // zero one bit is set, since the result would otherwise read as infinity.
    if (exponent == 0xFF) {
        if (mantissa == 0)
            return sign | 0x7C00;
        const quint16 payload = quint16(mantissa >> 13);
        return sign | 0x7C00 | (payload ? payload : 0x200);
    }
    // Changes the exponent's bias from 127 to 15: 1.0 has exponent 127, which gives 15 and the
    // half 0x3C00.
    const int e = int(exponent) - 127 + 15;
    // Magnitudes from 65536 up have no finite half.
    if (e >= 31)
        return sign | 0x7C00;
    if (e <= 0) {
        // Below 2^-25 even rounding up cannot reach the smallest half, 2^-24, so only the sign is
        // left.
        if (e < -10)
            return sign;
        // Subnormal halves have no implied leading one, so it is made explicit and shifted along.
        // 2^-15 gives e = 0 and shift 14, and 0x800000 >> 14 is 512, meaning 512 * 2^-24.
        mantissa |= 0x800000;
        const int shift = 14 - e;
        quint32 half = mantissa >> shift;
        const quint32 rest = mantissa & ((quint32(1) << shift) - 1);
        const quint32 halfway = quint32(1) << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1)))
            ++half;
        return quint16(sign | half);
    }
    quint32 half = quint32(sign) | (quint32(e) << 10) | (mantissa >> 13);
    // The 13 bits cut off decide the rounding, with 0x1000 as the tie. 65520 gives 0x7BFF with a
    // tie and an odd last bit, so it rounds to 0x7C00, infinity.
    const quint32 rest = mantissa & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1)))
        ++half; // a carry into the exponent is the right rounding, up to infinity
    return quint16(half);
}

// Joins the triangles into one strip in the order given, without looking for a better one.
// Decoding therefore returns the same triangles, each starting at the same corner, which the final
// comparison in makeModelParts demands. Triangles that repeat a vertex must be taken out
// beforehand.
std::vector<quint16> trianglesToStrip(const std::vector<ModelTriangle> &triangles)
{
    std::vector<quint16> strip;
    strip.reserve(triangles.size() * 3);
    for (const ModelTriangle &t : triangles) {
        const size_t n = strip.size();
        if (n == 0) {
            // Decoded at an even place: (s1, s2, s0).
            strip.insert(strip.end(), {t.c, t.a, t.b});
            continue;
        }
        // A triangle that shares the strip's last edge the right way round continues it.
        if (n % 2 == 0 && strip[n - 1] == t.a && strip[n - 2] == t.c) {
            strip.push_back(t.b);
            continue;
        }
        // With an odd length it decodes as (new, last, one before last). After (0, 1, 2) the strip
        // is 2 0 1, and (3, 1, 0) needs just a 3.
        if (n % 2 == 1 && strip[n - 1] == t.b && strip[n - 2] == t.c) {
            strip.push_back(t.a);
            continue;
        }
        // Otherwise a join of repeated indices, whose triangles the decode drops, and c, a, b with
        // b at an even place.
        const quint16 last = strip[n - 1];
        // Appending (5, 6, 7) to 2 0 1 gives 2 0 1 1 7 7 7 5 6. Each run of three before the final
        // 7 5 6 repeats an index, and the final 6 stands at place 8. An even length needs one 7
        // less.
        strip.insert(strip.end(), {last, t.c, t.c});
        if (n % 2 == 1)
            strip.push_back(t.c);
        strip.insert(strip.end(), {t.a, t.b});
    }
    return strip;
}

namespace {

// The original vertex whose position is nearest (the lowest index among equals), through a k-d tree
// of the fixed-point positions, so a mesh of 65,536 vertices is matched without comparing every pair.
class NearestVertex
{
public:
    // Keeps a reference to points and not a copy, so the list must outlive the tree and stay
    // unchanged.
    explicit NearestVertex(const std::vector<std::array<qint32, 3>> &points)
        : m_Points(points)
        , m_Order(points.size())
    {
        for (size_t i = 0; i < m_Order.size(); ++i)
            m_Order[i] = quint32(i);
        build(0, m_Order.size(), 0);
    }

    // Returns an index into the points given to the constructor, or -1 when there were none.
    qint64 find(const std::array<qint32, 3> &p) const
    {
        qint64 best = -1;
        double bestDistance = 0;
        search(0, m_Order.size(), 0, p, best, bestDistance);
        return best;
    }

private:
    // Each range's middle element splits it on axis depth % 3; the depth is at most about 17.
    void build(size_t begin, size_t end, int depth)
    {
        // A range of one is already in order. There are no node objects: the tree is the
        // arrangement of m_Order, and search must halve ranges and pick axes exactly as this does.
        if (end - begin <= 1)
            return;
        const size_t middle = begin + (end - begin) / 2;
        const int axis = depth % 3;
        // Puts the middle element where sorting would, with none greater before it and none
        // smaller after it. Equal values can land on both sides.
        std::nth_element(m_Order.begin() + qsizetype(begin), m_Order.begin() + qsizetype(middle),
                         m_Order.begin() + qsizetype(end), [this, axis](quint32 a, quint32 b) {
                             return m_Points[a][size_t(axis)] < m_Points[b][size_t(axis)];
                         });
        build(begin, middle, depth + 1);
        build(middle + 1, end, depth + 1);
    }

    void search(size_t begin, size_t end, int depth, const std::array<qint32, 3> &p, qint64 &best,
                double &bestDistance) const
    {
        if (begin >= end)
            return;
        const size_t middle = begin + (end - begin) / 2;
        const quint32 index = m_Order[middle];
        // Differences reach 65535 per axis, so their squares do not fit 32 bits; double holds the
        // sum exactly.
        double d = 0;
        for (int k = 0; k < 3; ++k) {
            const double delta = double(m_Points[index][size_t(k)]) - p[size_t(k)];
            d += delta * delta;
        }
        // Equal distances go to the lower index, which makes the result independent of how the
        // tree was arranged.
        if (best < 0 || d < bestDistance || (d == bestDistance && index < best)) {
            best = index;
            bestDistance = d;
        }
        const int axis = depth % 3;
        const double split = double(p[size_t(axis)]) - m_Points[index][size_t(axis)];
        // The half that holds p is searched first, so bestDistance shrinks early and more of the
        // other half can be skipped.
        const bool lowFirst = split < 0;
        search(lowFirst ? begin : middle + 1, lowFirst ? middle : end, depth + 1, p, best, bestDistance);
        // The other half matters only if the splitting plane is no farther away than the best so
        // far. Equality counts, because a point at the same distance but with a lower index may
        // lie beyond it.
        if (split * split <= bestDistance)
            search(lowFirst ? middle + 1 : begin, lowFirst ? end : middle, depth + 1, p, best, bestDistance);
    }

    const std::vector<std::array<qint32, 3>> &m_Points;
    // A permutation of the point indices; the points themselves stay in place.
    std::vector<quint32> m_Order;
};

// Ranges include their start but not their end, so 0 to 32 and 32 to 64 do not overlap. An empty
// range overlaps nothing.
bool rangesOverlap(quint64 a, quint64 aSize, quint64 b, quint64 bSize)
{
    return aSize != 0 && bSize != 0 && a < b + bSize && b < a + aSize;
}

// The bytes of the original body that a mesh reads, offsets and sizes both in bytes.
struct MeshSlots
{
    quint64 vertexOffset = 0, vertexSize = 0, indexOffset = 0, indexSize = 0;
};

} // namespace

// Pairs the meshes with the model's, rewrites what differs in copies of the parts, and checks the
// result. newHeader and newBody are to be used only when it returns true, since a failure can
// leave them half changed.
bool makeModelParts(const ByteVector &header, const ByteVector &body, std::vector<ImportedMesh> meshes,
                    ByteVector &newHeader, ByteVector &newBody, ModelImportReport *report, QString *error)
{
    ModelImportReport counts;
    CVRZModel original;
    // Besides giving the old meshes, this establishes that the header's offsets are in range,
    // which the raw reads below rely on.
    if (!original.load(header, body))
        return fail(error, QStringLiteral("the model in the bundle does not parse, so its bytes cannot be kept"));
    const size_t meshCount = original.meshes.size();
    if (meshes.size() != meshCount)
        return fail(error, QStringLiteral("the file holds %1 %2, the model %3: every mesh of the model must be there, "
                                          "and no other")
                               .arg(meshes.size())
                               .arg(meshes.size() == 1 ? QStringLiteral("mesh") : QStringLiteral("meshes"))
                               .arg(meshCount));

    // Our export's names put the meshes in the model's order whatever order the file keeps.
    static const QRegularExpression ourName(QStringLiteral("^Object_(\\d{1,9})$"));
    // order[n] is the place in the file of the mesh named Object_n. Names Object_2, Object_0,
    // Object_1 give 1, 2, 0.
    std::vector<int> order(meshCount, -1);
    bool byName = true;
    for (size_t i = 0; i < meshCount && byName; ++i) {
        const QRegularExpressionMatch match = ourName.match(meshes[i].name);
        const qint64 n = match.hasMatch() ? match.captured(1).toLongLong() : -1;
        // A missing name, a number too large or a duplicate ends the sorting by name, and the
        // file's own order is used. As the counts are equal, success for each mesh means each slot
        // is filled once.
        byName = n >= 0 && quint64(n) < meshCount && order[size_t(n)] < 0;
        if (byName)
            order[size_t(n)] = int(i);
    }
    if (byName) {
        std::vector<ImportedMesh> sorted(meshCount);
        for (size_t m = 0; m < meshCount; ++m)
            sorted[m] = std::move(meshes[size_t(order[m])]);
        meshes = std::move(sorted);
    }

    std::vector<MeshSlots> places(meshCount);
    std::vector<qint32> strides(meshCount);
    for (size_t m = 0; m < meshCount; ++m) {
        const quint8 *d = header.data() + read32(header.data() + kDescriptorTableOffset + 4 * m);
        const quint32 vertexCount = read32(d + kVertexCountField);
        strides[m] = deduceVertexStride(vertexCount, read32(d + kVertexDataSizeField));
        // A mesh without vertices gets an empty vertex slot whatever its size field says, so it
        // blocks no other mesh.
        places[m] = {read32(d + kVertexDataOffsetField), vertexCount ? quint64(read32(d + kVertexDataSizeField)) : 0,
                    read32(d + kIndexDataOffsetField), 2 * quint64(read32(d + kIndexCountField))};
    }
    // A slot that another mesh also reads is never written over.
    const auto shared = [&places](size_t mesh, quint64 offset, quint64 size) {
        // places keeps the original ranges throughout the loop, so a range stays guarded even
        // after the mesh that used it has been moved away.
        for (size_t o = 0; o < places.size(); ++o) {
            if (o == mesh)
                continue;
            if (rangesOverlap(offset, size, places[o].vertexOffset, places[o].vertexSize)
                || rangesOverlap(offset, size, places[o].indexOffset, places[o].indexSize))
                return true;
        }
        // The range passed in is one of the mesh's own two slots and overlaps itself, so both
        // halves hold only when its vertices and indices share bytes.
        return rangesOverlap(offset, size, places[mesh].indexOffset, places[mesh].indexSize)
               && rangesOverlap(offset, size, places[mesh].vertexOffset, places[mesh].vertexSize);
    };

    // Starting from copies is what carries over the bytes that nothing below touches.
    newHeader = header;
    newBody = body;
    std::vector<std::vector<ModelTriangle>> wanted(meshCount);
    for (size_t m = 0; m < meshCount; ++m) {
        ImportedMesh &mesh = meshes[m];
        const ModelMesh &old = original.meshes[m];
        const QString label = QStringLiteral("Object_%1").arg(m);
        const qint32 stride = strides[m];
        const size_t n = mesh.vertices.size();
        // The pointer goes into the copy, which keeps its size, so it stays valid through the
        // loop. The count and offset are read before the new ones are written.
        quint8 *d = newHeader.data() + read32(header.data() + kDescriptorTableOffset + 4 * m);
        const quint32 oldCount = read32(d + kVertexCountField);
        const quint64 oldVertexOffset = read32(d + kVertexDataOffsetField);

        // A strip cannot hold a triangle that repeats a vertex: it would decode to nothing.
        std::vector<ModelTriangle> &triangles = wanted[m];
        // The limit on n below makes the cast to 16 bits lossless for a mesh that gets through:
        // the largest index is then 65535.
        for (const auto &t : mesh.triangles) {
            if (t[0] >= n || t[1] >= n || t[2] >= n)
                return fail(error, QStringLiteral("%1 has a triangle that refers to a vertex it does not have").arg(label));
            if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) {
                ++counts.trianglesDropped;
                continue;
            }
            triangles.push_back({quint16(t[0]), quint16(t[1]), quint16(t[2])});
        }
        // Order and starting corner count too, so the same surface listed differently is taken as
        // changed and gets a new strip.
        const bool sameTriangles = triangles.size() == old.triangles.size()
                                   && std::equal(triangles.begin(), triangles.end(), old.triangles.begin(),
                                                 [](const ModelTriangle &a, const ModelTriangle &b) {
                                                     return a.a == b.a && a.b == b.b && a.c == b.c;
                                                 });
        if (n > kMostVertices)
            return fail(error, QStringLiteral("%1 has %2 vertices; a mesh holds at most %3").arg(label).arg(n).arg(kMostVertices));

        std::vector<std::array<qint32, 3>> fixed(n);
        for (size_t i = 0; i < n; ++i) {
            const ModelVertex &v = mesh.vertices[i];
            if (!finite3(v.position) || !finite3(v.normal) || !std::isfinite(v.texCoord[0])
                || !std::isfinite(v.texCoord[1]))
                return fail(error, QStringLiteral("%1: vertex %2 holds a number that is not finite").arg(label).arg(i));
            for (int k = 0; k < 3; ++k) {
                // Rounded and compared as double, before the conversion to an integer, so a huge
                // coordinate is refused and does not wrap. The bounds are those of the signed
                // 16-bit value a record stores.
                const double q = std::nearbyint(double(v.position[k]) * kModelPositionScale);
                if (q < -32768 || q > 32767)
                    return fail(error, QStringLiteral("%1: vertex %2 lies at (%3, %4, %5), outside the game's range "
                                                      "of -8 to 8")
                                           .arg(label)
                                           .arg(i)
                                           .arg(double(v.position[0]))
                                           .arg(double(v.position[1]))
                                           .arg(double(v.position[2])));
                fixed[i][size_t(k)] = qint32(q);
            }
        }

        if (stride == 0) {
            // Records of a layout we do not know cannot be written; such a mesh can only stay.
            if (n == old.vertices.size() && sameTriangles) {
                ++counts.meshesUnchanged;
                continue;
            }
            return fail(error, QStringLiteral("%1: its vertex records are of a layout the program does not know, so "
                                              "it cannot be changed")
                                   .arg(label));
        }

        // Which original vertex each one takes its unread bytes from.
        std::vector<std::array<qint32, 3>> oldFixed(oldCount);
        // Read from body and not from newBody, whose contents change and whose storage can move as
        // meshes are written.
        const quint8 *oldRecords = body.data() + oldVertexOffset;
        for (quint32 i = 0; i < oldCount; ++i)
            for (int k = 0; k < 3; ++k)
                oldFixed[i][size_t(k)] = qFromLittleEndian<qint16>(oldRecords + size_t(i) * size_t(stride) + 2 * k);
        // With an equal count, either a kept numbering or unchanged triangles show that index i
        // still means the same vertex.
        bool byIndex = n == oldCount && (mesh.keepsNumbering || sameTriangles);
        // Otherwise the positions decide: at least nine in ten must lie within one fixed-point
        // step of the old vertex with the same index. Of 50 vertices, 45 are enough and 44 are
        // not.
        if (n == oldCount && !byIndex) {
            size_t close = 0;
            for (size_t i = 0; i < n; ++i) {
                bool near = true;
                for (int k = 0; k < 3; ++k)
                    near = near && std::abs(fixed[i][size_t(k)] - oldFixed[i][size_t(k)]) <= 1;
                close += near;
            }
            byIndex = close * 10 >= n * 9;
        }
        std::vector<qint64> match(n, -1);
        if (byIndex) {
            for (size_t i = 0; i < n; ++i)
                match[i] = qint64(i);
            counts.verticesByIndex += int(n);
        } else if (oldCount != 0) {
            // Several new vertices may take the same old one, and some old ones may go unused.
            const NearestVertex nearest(oldFixed);
            for (size_t i = 0; i < n; ++i)
                match[i] = nearest.find(fixed[i]);
            counts.verticesByPosition += int(n);
        }

        // -1 for a layout without texture coordinates, which skips them here and in the final
        // check.
        const int uv = texCoordOffset(stride);
        std::vector<quint8> records(n * size_t(stride), 0);
        for (size_t i = 0; i < n; ++i) {
            quint8 *r = records.data() + i * size_t(stride);
            const ModelVertex &v = mesh.vertices[i];
            const quint8 *from = match[i] >= 0 ? oldRecords + size_t(match[i]) * size_t(stride) : nullptr;
            // The old record is copied whole and the known fields are written over it, so its
            // other bytes survive. With no old vertex to copy from, the record starts as zeros.
            if (from)
                std::memcpy(r, from, size_t(stride));
            for (int k = 0; k < 3; ++k)
                write16(r + 2 * k, quint16(qint16(fixed[i][size_t(k)])));
            if (mesh.hasNormals) {
                float stored[3] = {0, 0, 0};
                if (from)
                    std::memcpy(stored, from + 8, sizeof(stored));
                // An unchanged normal keeps its stored bits, whatever its length was. Writing the
                // imported one would make an untouched mesh look edited.
                if (!from || !sameNormal(stored, v.normal))
                    std::memcpy(r + 8, v.normal, sizeof(v.normal));
            }
            if (uv >= 0 && mesh.hasTexCoords) {
                for (int k = 0; k < 2; ++k) {
                    // Compared as the value the stored half stands for, so a coordinate that only
                    // lost digits in the text keeps its old bits.
                    const quint16 stored = from ? qFromLittleEndian<quint16>(from + uv + 2 * k) : 0;
                    if (!from || !closeTo(halfToFloat(stored), v.texCoord[k]))
                        write16(r + uv + 2 * k, floatToHalf(v.texCoord[k]));
                }
            }
        }
        // The counts are compared first because memcmp needs both blocks to be of the same length;
        // n == 0 avoids passing it pointers to nothing.
        const bool sameRecords = n == oldCount && (n == 0 || std::memcmp(records.data(), oldRecords, records.size()) == 0);
        if (sameRecords && sameTriangles) {
            ++counts.meshesUnchanged;
            continue;
        }

        bool moved = false;
        if (!sameRecords) {
            const quint64 dataSize = roundUp(quint64(n) * quint64(stride), 32);
            // The header does not store the record size; the parser works it out from count and
            // padded size, trying 36 first. One vertex of 48 bytes pads to 64, but so does one of
            // 36, so it would be read back wrongly and is refused.
            if (n != 0 && deduceVertexStride(quint32(n), quint32(dataSize)) != stride)
                return fail(error, QStringLiteral("%1: %2 vertices of %3 bytes would read back as records of %4 bytes; "
                                                  "add or remove a vertex")
                                       .arg(label)
                                       .arg(n)
                                       .arg(stride)
                                       .arg(deduceVertexStride(quint32(n), quint32(dataSize))));
            quint64 offset = places[m].vertexOffset;
            // The old place is used again only if the padded records fit it, no other range needs
            // it, and it lies inside the body. Otherwise the records go to the end.
            if (dataSize > places[m].vertexSize || shared(m, offset, places[m].vertexSize)
                || offset + dataSize > body.size()) {
                offset = roundUp(newBody.size(), 32);
                if (offset + dataSize > kMostPartBytes)
                    return fail(error, QStringLiteral("the model's body part would grow past the %1 bytes a part can "
                                                      "hold")
                                           .arg(kMostPartBytes));
                // New bytes are zero, which covers both the gap before the offset and the padding
                // after the records.
                newBody.resize(size_t(offset + dataSize), 0);
                moved = true;
            }
            if (!records.empty())
                std::memcpy(newBody.data() + offset, records.data(), records.size());
            // Count and size must change together, since the parser derives the record size from
            // the two.
            write32(d + kVertexCountField, quint32(n));
            write32(d + kVertexDataOffsetField, quint32(offset));
            write32(d + kVertexDataSizeField, quint32(dataSize));
        }
        // Vertices and indices are handled apart: moving a few vertices leaves the strip's bytes
        // alone, and new triangles leave the records alone.
        if (!sameTriangles) {
            const std::vector<quint16> strip = trianglesToStrip(triangles);
            const quint64 stripBytes = 2 * quint64(strip.size());
            quint64 offset = places[m].indexOffset;
            // A shorter strip stays in its old place, and the bytes behind it are no longer
            // counted. An empty one needs no room and sets the count to zero.
            if (stripBytes > places[m].indexSize || shared(m, offset, places[m].indexSize)) {
                offset = roundUp(newBody.size(), 4);
                if (offset + stripBytes > kMostPartBytes)
                    return fail(error, QStringLiteral("the model's body part would grow past the %1 bytes a part can "
                                                      "hold")
                                           .arg(kMostPartBytes));
                newBody.resize(size_t(offset + stripBytes), 0);
                moved = true;
            }
            // newBody.data() is asked for after the resize, which may have moved the storage.
            for (size_t i = 0; i < strip.size(); ++i)
                write16(newBody.data() + offset + 2 * i, strip[i]);
            write32(d + kIndexCountField, quint32(strip.size()));
            write32(d + kIndexDataOffsetField, quint32(offset));
            ++counts.stripsRemade;
        }
        // Adds one at most per mesh, even when both its vertices and its indices went to the end.
        counts.meshesMoved += moved;
    }

    // The parts must give back the file's meshes through the program's own parser.
    CVRZModel check;
    if (!check.load(newHeader, newBody))
        return fail(error, QStringLiteral("the new model parts do not parse"));
    for (size_t m = 0; m < meshCount; ++m) {
        const ModelMesh &got = check.meshes[m];
        const ImportedMesh &mesh = meshes[m];
        const QString label = QStringLiteral("Object_%1").arg(m);
        const auto mismatch = [&](const QString &what) {
            return fail(error, QStringLiteral("the new model parts do not read back as the file: %1's %2")
                                   .arg(label, what));
        };
        if (strides[m] == 0)
            continue; // kept byte for byte
        if (got.vertexStride != strides[m])
            return mismatch(QStringLiteral("vertex records"));
        if (got.vertices.size() != mesh.vertices.size())
            return mismatch(QStringLiteral("vertex count"));
        const int uv = texCoordOffset(strides[m]);
        for (size_t i = 0; i < got.vertices.size(); ++i) {
            const ModelVertex &a = got.vertices[i];
            const ModelVertex &b = mesh.vertices[i];
            for (int k = 0; k < 3; ++k) {
                // Rounding to a fixed-point step costs half a step at most, so a full step plus a
                // little for float error is a generous limit.
                if (std::fabs(double(a.position[k]) - double(b.position[k])) > 1.0 / kModelPositionScale + 1e-6)
                    return mismatch(QStringLiteral("positions"));
                // k == 0 makes this run once per vertex, as sameNormal compares all three
                // components together.
                if (k == 0 && mesh.hasNormals && !sameNormal(a.normal, b.normal))
                    return mismatch(QStringLiteral("normals"));
            }
            // Two outcomes are right: the half made from the file's number, or the old half that
            // was kept because it was close enough.
            for (int k = 0; uv >= 0 && mesh.hasTexCoords && k < 2; ++k)
                if (a.texCoord[k] != halfToFloat(floatToHalf(b.texCoord[k])) && !closeTo(a.texCoord[k], b.texCoord[k]))
                    return mismatch(QStringLiteral("texture coordinates"));
        }
        // Compared with the filtered list, so triangles dropped for repeating a vertex do not
        // count as missing.
        const std::vector<ModelTriangle> &want = wanted[m];
        if (got.triangles.size() != want.size()
            || !std::equal(want.begin(), want.end(), got.triangles.begin(), [](const ModelTriangle &x, const ModelTriangle &y) {
                   return x.a == y.a && x.b == y.b && x.c == y.c;
               }))
            return mismatch(QStringLiteral("triangles"));
    }
    // Written only on success; after a failure the caller's report is as it was.
    if (report)
        *report = counts;
    return true;
}

} // namespace vrz
