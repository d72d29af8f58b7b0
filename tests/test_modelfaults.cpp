// Model files as hostile as small files can be: JSON nested too deep for a parser's stack, counts
// that ask for gigabytes (one index accessor named by a thousand primitives, a face line of
// millions of corners, a hundred thousand meshes, more vertices than a model holds), a file larger
// than any model can need, and a .gltf's buffer files beside it, below it and out of its reach.
// Each is refused with its reason before the work it asks for, within a bounded address space
// where the system applies one; a small file reads in one.
#include "content/modelimport.h"
#include "fixtures.h"
#include "limitedchild.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <functional>

#include <unistd.h>

using namespace vrz;
using namespace fixtures;

namespace {

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// A binary glTF of this JSON and binary chunk, each padded as the format wants.
QByteArray glb(QByteArray json, QByteArray bin)
{
    while (json.size() % 4)
        json += ' ';
    while (bin.size() % 4)
        bin += '\0';
    QByteArray file = "glTF" + le32(2) + le32(quint32(12 + 8 + json.size() + (bin.isEmpty() ? 0 : 8 + bin.size())));
    file += le32(quint32(json.size())) + "JSON" + json;
    if (!bin.isEmpty())
        file += le32(quint32(bin.size())) + QByteArray("BIN\0", 4) + bin;
    return file;
}

// One triangle: three positions (36 bytes) then the indices 0, 1, 2 (6 bytes, padded to 8).
QByteArray triangleData()
{
    QByteArray data;
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    data.append(reinterpret_cast<const char *>(positions), sizeof(positions));
    const quint16 indices[4] = {0, 1, 2, 0};
    data.append(reinterpret_cast<const char *>(indices), sizeof(indices));
    return data;
}

// The JSON of meshCount meshes of primitivesPerMesh primitives each, every one naming accessor 0 for
// its positions (vertices of them) and accessor 1 for its indices (indexCount of them), in buffer 0
// of bufferBytes bytes (uri: empty for a glb's binary chunk); extras goes into the asset.
QByteArray gltfJson(int meshCount, int primitivesPerMesh, int vertices, int indexCount, qint64 bufferBytes,
                    const QByteArray &uri = QByteArray(), const QByteArray &extras = QByteArray())
{
    QByteArray primitive = R"({"attributes":{"POSITION":0},"indices":1})";
    QByteArray primitives;
    for (int p = 0; p < primitivesPerMesh; ++p)
        primitives += (p ? "," : "") + primitive;
    QByteArray meshes;
    QByteArray nodes;
    for (int m = 0; m < meshCount; ++m) {
        meshes += (m ? "," : "") + QByteArray(R"({"primitives":[)") + primitives + "]}";
        nodes += (m ? "," : "") + QByteArray(R"({"mesh":)") + QByteArray::number(m) + "}";
    }
    const qint64 positionBytes = qint64(vertices) * 12;
    return QByteArray(R"({"asset":{"version":"2.0")") + (extras.isEmpty() ? "" : ",\"extras\":" + extras)
           + R"(},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[)" + nodes + R"(],"meshes":[)" + meshes
           + R"(],"accessors":[{"bufferView":0,"componentType":5126,"count":)" + QByteArray::number(vertices)
           + R"(,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},{"bufferView":1,"componentType":5123,"count":)"
           + QByteArray::number(indexCount) + R"(,"type":"SCALAR"}],"bufferViews":[{"buffer":0,"byteLength":)"
           + QByteArray::number(positionBytes) + R"(},{"buffer":0,"byteOffset":)" + QByteArray::number(positionBytes)
           + R"(,"byteLength":)" + QByteArray::number(qint64(indexCount) * 2) + R"(}],"buffers":[{"byteLength":)"
           + QByteArray::number(bufferBytes) + (uri.isEmpty() ? "" : ",\"uri\":\"" + uri + "\"") + "}]}";
}

QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

} // namespace

class TestModelFaults : public QObject
{
    Q_OBJECT
    QTemporaryDir m_Dir;

private slots:
    void refusedBeforeTheWork_data();
    void refusedBeforeTheWork();
    void smallFileInASmallAddressSpace();
    void bufferFiles_data();
    void bufferFiles();
};

void TestModelFaults::refusedBeforeTheWork_data()
{
    // What the file holds, made into the file named; reason: the refusal.
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::function<QByteArray()>>("make");
    QTest::addColumn<QString>("reason");
    const QByteArray triangle = triangleData();
    QTest::newRow("100,000 nested arrays in a .gltf's extras")
        << "nested.gltf" << std::function<QByteArray()>([] {
               return gltfJson(1, 1, 3, 3, 44, "data:application/octet-stream;base64," + triangleData().toBase64(),
                               nested(100000));
           })
        << "its JSON nests more than 128 levels deep";
    QTest::newRow("the same in a .glb's JSON")
        << "nested.glb"
        << std::function<QByteArray()>([] { return glb(gltfJson(1, 1, 3, 3, 44, {}, nested(100000)), triangleData()); })
        << "its JSON nests more than 128 levels deep";
    QTest::newRow("a thousand primitives naming one index accessor")
        << "shared.glb" << std::function<QByteArray()>([] {
               const int indices = 30000; // 30,000,000 corners in all
               QByteArray bin = triangleData().left(36) + QByteArray(indices * 2, '\0');
               return glb(gltfJson(1, 1000, 3, indices, bin.size()), bin);
           })
        << "its triangles have more than 25165821 corners; a model holds at most 8388607 triangles";
    QTest::newRow("100,000 meshes")
        << "many.glb" << std::function<QByteArray()>([] { return glb(gltfJson(100000, 1, 3, 3, 44), triangleData()); })
        << "it holds 100000 meshes; a model holds at most 65535";
    QTest::newRow("more vertices than a model holds")
        << "vertices.glb" << std::function<QByteArray()>([] {
               const int vertices = 65536; // eight meshes of them: 524,288
               QByteArray bin = QByteArray(vertices * 12, '\0') + QByteArray(8, '\0');
               return glb(gltfJson(8, 1, vertices, 3, bin.size()), bin);
           })
        << "its meshes have more than 466033 vertices; a model holds at most 466033";
    QTest::newRow("a face line of 9,000,000 corners")
        << "line.obj" << std::function<QByteArray()>([] {
               QByteArray text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf";
               text.reserve(text.size() + 9000000 * 2);
               for (int i = 0; i < 9000000; ++i)
                   text += " 1";
               return text + '\n';
           })
        << "line 4: the faces have more than 8388607 triangles; a model holds at most 8388607";
    QTest::newRow("more meshes than a model holds, as OBJ groups")
        << "groups.obj" << std::function<QByteArray()>([] {
               QByteArray text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
               for (int g = 0; g < 70000; ++g)
                   text += "g m" + QByteArray::number(g) + "\nf 1 2 3\n";
               return text;
           })
        << "it holds more than 65535 meshes; a model holds at most 65535";
}

// Each file is refused for what it declares before the work it would ask for: in a child whose
// address space is bounded to 1 GiB more than it holds, where the system applies the bound.
void TestModelFaults::refusedBeforeTheWork()
{
    QFETCH(QString, name);
    QFETCH(std::function<QByteArray()>, make);
    QFETCH(QString, reason);
    const QString path = m_Dir.filePath(name);
    QVERIFY(writeFile(path, make()));
    ChildLimits limits;
    limits.addressSpaceHeadroom = qint64(1) << 30;
    const ChildResult r = runLimited(limits, [&](QString *error) {
        std::vector<ImportedMesh> meshes;
        return !readModelFile(path, meshes, error);
    });
    QVERIFY2(r.exited, "reading the model file ended the process");
    QVERIFY2(r.ok, "the model file was read");
    QVERIFY2(r.error.contains(reason), qPrintable(r.error));
    QFile::remove(path);
}

// A file is read into what it needs, never into the most a model file may be; and one larger than
// any model can need is refused by its size, unread (a sparse file of 200 MiB).
void TestModelFaults::smallFileInASmallAddressSpace()
{
    const QString small = m_Dir.filePath(QStringLiteral("small.glb"));
    QVERIFY(writeFile(small, glb(gltfJson(1, 1, 3, 3, 44), triangleData())));
    QVERIFY(QFileInfo(small).size() < 2048);
    const QString large = m_Dir.filePath(QStringLiteral("large.gltf"));
    {
        QFile f(large);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"buffers":[{"uri":"data:application/octet-stream;base64,)");
        QVERIFY(f.resize(qint64(200) << 20));
    }
    ChildLimits limits;
    limits.addressSpaceHeadroom = qint64(256) << 20;
    const ChildResult r = runLimited(limits, [&](QString *error) {
        std::vector<ImportedMesh> meshes;
        if (!readModelFile(small, meshes, error))
            return false;
        if (meshes.size() != 1 || meshes[0].triangles.size() != 1) {
            *error = QStringLiteral("the small file read wrong");
            return false;
        }
        return !readModelFile(large, meshes, error);
    });
    QVERIFY(r.exited);
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY2(r.error.contains(QStringLiteral("is larger than any model of the game can need (134217728 bytes)")),
             qPrintable(r.error));
}

void TestModelFaults::bufferFiles_data()
{
    QTest::addColumn<QByteArray>("uri");
    QTest::addColumn<QString>("setup"); // what is put around the glTF's folder
    QTest::addColumn<QString>("reason"); // empty: it reads
    QTest::newRow("beside it") << QByteArray("buf.bin") << "" << "";
    QTest::newRow("in a folder below") << QByteArray("sub/buf.bin") << "" << "";
    QTest::newRow("a name to decode") << QByteArray("my%20buf.bin") << "" << "";
    QTest::newRow("a link that stays inside") << QByteArray("inside.bin") << "link inside" << "";
    QTest::newRow("the folder above") << QByteArray("../outside.bin") << ""
                                      << "its buffer ../outside.bin lies outside the glTF's folder";
    QTest::newRow("down and up again") << QByteArray("sub/../../outside.bin") << ""
                                       << "its buffer sub/../../outside.bin lies outside the glTF's folder";
    QTest::newRow("a link leading out") << QByteArray("link.bin") << "link out"
                                        << "its buffer link.bin lies outside the glTF's folder";
    QTest::newRow("a folder link leading out") << QByteArray("away/outside.bin") << "folder link out"
                                               << "its buffer away/outside.bin lies outside the glTF's folder";
    QTest::newRow("missing") << QByteArray("none.bin") << "" << "none.bin";
}

// A .gltf reads its buffers by relative URI from its own folder or below, and from nowhere else,
// whatever links stand in the way.
void TestModelFaults::bufferFiles()
{
    QFETCH(QByteArray, uri);
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    QTemporaryDir root(m_Dir.filePath(QStringLiteral("buffersXXXXXX")));
    const QString folder = root.filePath(QStringLiteral("model"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    const QByteArray data = triangleData();
    for (const QString &name : {QStringLiteral("model/buf.bin"), QStringLiteral("model/sub/buf.bin"),
                                QStringLiteral("model/my buf.bin"), QStringLiteral("outside.bin")})
        QVERIFY(writeFile(root.filePath(name), data));
    if (setup == QLatin1String("link inside"))
        QVERIFY(QFile::link(folder + QStringLiteral("/buf.bin"), folder + QStringLiteral("/inside.bin")));
    else if (setup == QLatin1String("link out"))
        QVERIFY(QFile::link(root.filePath(QStringLiteral("outside.bin")), folder + QStringLiteral("/link.bin")));
    else if (setup == QLatin1String("folder link out"))
        QVERIFY(QFile::link(root.path(), folder + QStringLiteral("/away")));
    const QString gltf = folder + QStringLiteral("/m.gltf");
    QVERIFY(writeFile(gltf, gltfJson(1, 1, 3, 3, data.size(), uri)));
    std::vector<ImportedMesh> meshes;
    QString why;
    const bool read = readModelFile(gltf, meshes, &why);
    if (reason.isEmpty()) {
        QVERIFY2(read, qPrintable(why));
        QCOMPARE(meshes.size(), size_t(1));
        QCOMPARE(meshes[0].vertices[1].position[0], 1.0f);
    } else {
        QVERIFY(!read);
        QVERIFY2(why.contains(reason), qPrintable(why));
    }
}

QTEST_GUILESS_MAIN(TestModelFaults)
#include "test_modelfaults.moc"
