#ifndef VRZ_MODELIMPORT_H
#define VRZ_MODELIMPORT_H

#include "container/bundleformat.h"
#include "content/model.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

namespace vrz {

// One mesh as a model file (glTF or OBJ) holds it, before it is made into the game's parts.
struct ImportedMesh
{
    QString name; // "Object_3" when the file kept our export's names
    std::vector<ModelVertex> vertices;
    // Indices into vertices, in the file's corner order (which is its winding).
    std::vector<std::array<quint32, 3>> triangles;
    bool hasNormals = true;
    bool hasTexCoords = true;
    // The file numbers this mesh's vertices the way our export wrote them (vertex i is the model's
    // vertex i), so unread bytes can be taken from the same index rather than the nearest position.
    bool keepsNumbering = false;
};

class ProtectedInputs;

// Reads a .glb, .gltf or .obj file (told by its contents where it can be: a binary glTF by its
// magic, a glTF by its JSON, the rest as OBJ text) into its meshes, in file order. Only a regular
// file is read; a .gltf may name buffers in its own folder only. inputs, when given, keeps the file
// off limits to the command's outputs.
bool readModelFile(const QString &path, std::vector<ImportedMesh> &meshes, QString *error = nullptr,
                   ProtectedInputs *inputs = nullptr);
// Whether a file of this name is one readModelFile takes: .glb, .gltf or .obj, in any case.
bool isModelFileName(const QString &path);
bool readObjMeshes(const QByteArray &text, std::vector<ImportedMesh> &meshes, QString *error = nullptr);
// baseDir: where a .gltf's buffer files are looked for; empty allows embedded data only.
bool readGltfMeshes(const QByteArray &bytes, const QString &baseDir, std::vector<ImportedMesh> &meshes,
                    QString *error = nullptr);

// What making the parts did, for the line a command prints.
struct ModelImportReport
{
    int meshesUnchanged = 0;
    int stripsRemade = 0;
    int verticesByIndex = 0;    // unread bytes taken from the vertex of the same index
    int verticesByPosition = 0; // ... from the nearest original position
    int meshesMoved = 0;        // written behind the old body data because they outgrew their room
    int trianglesDropped = 0;   // triangles of the file that repeat a vertex (a strip cannot hold them)
    bool texCoordsTurned = false; // V turned back: the file matched the model only with V turned over
    // What the command says on its error stream, one line each: what was taken other than as the
    // file holds it.
    QStringList warnings;
};

// The game's fixed-point positions: -32768..32767 over -8..8.
constexpr double kModelPositionScale = 32767.0 / 8.0;

// Makes the header and body parts of a model resource that hold meshes (in the model's mesh order:
// `Object_N` names when every mesh has one, file order otherwise), keeping every byte the program
// does not interpret: the header part's other words, each descriptor's other words, each vertex
// record's unread bytes (from the matching original vertex) and the body's other bytes. A mesh
// whose vertices and triangles are the model's own keeps its bytes as they were. The file is
// compared with the model as the exports write it (after the one repair), so values the export
// repaired and a file that holds them keep the model's bytes. Texture coordinates that match the
// model only with V turned over are turned back, and a mesh of loose points that comes back empty
// stays as it was; both are said in the report's warnings. The result is parsed back with the
// program's own parser and must give the file's meshes, or nothing is made.
bool makeModelParts(const ByteVector &header, const ByteVector &body, std::vector<ImportedMesh> meshes,
                    ByteVector &newHeader, ByteVector &newBody, ModelImportReport *report = nullptr,
                    QString *error = nullptr);

// IEEE 754 single to half, rounded to nearest even (the inverse of halfToFloat where one exists).
quint16 floatToHalf(float value);

// The triangles as a strip of the game's convention: its decode gives exactly these triangles in
// this order and winding, joined by degenerate triangles where they share no edge.
std::vector<quint16> trianglesToStrip(const std::vector<ModelTriangle> &triangles);

} // namespace vrz

#endif
