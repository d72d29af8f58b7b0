
/*
 * Makes input files for the benchmarks at their first request and hands out their paths. A bundle
 * function gives cachedFile() a name and a lambda that composes the bytes; the lambda runs only if
 * the name is not yet in the map, and the file goes into one temporary directory. Map and
 * directory live in function-local statics until cleanup() drops both, after which the paths
 * handed out are dead.
 */
#include "benchsupport.h"
#include "fixtures.h"

#include <QHash>
#include <QTemporaryDir>

#include <memory>

namespace benchsupport {

namespace {
// Held by pointer so that cleanup() can delete the directory before the program exits; null until
// tempDir() needs it.
std::unique_ptr<QTemporaryDir> &dir()
{
    static std::unique_ptr<QTemporaryDir> d;
    return d;
}
QHash<QString, QString> &files()
{
    static QHash<QString, QString> f;
    return f;
}
} // namespace

QString tempDir()
{
    if (!dir())
        dir() = std::make_unique<QTemporaryDir>();
    return dir()->path();
}

// The name alone is the key: a second call with it returns the first file without calling make, so
// other contents need another name.
QString cachedFile(const QString &name, const std::function<QByteArray()> &make)
{
    auto it = files().find(name);
    if (it != files().end())
        return *it;
    const QString path = tempDir() + QLatin1Char('/') + name;
    fixtures::writeFile(path, make());
    files().insert(name, path);
    return path;
}

namespace {
// Resources made one by one, their parts packed at level 1 to keep the set-up short; inflating
// costs about the same whatever the level.
QByteArray packedBundle(int count, const std::function<fixtures::Resource(int)> &make)
{
    std::vector<fixtures::Resource> resources;
    resources.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        fixtures::Resource r = make(i);
        r.storedHeader = fixtures::pack(r.header, 1);
        r.storedBody = fixtures::pack(r.body, 1);
        resources.push_back(std::move(r));
    }
    return fixtures::buildBundle(resources);
}
} // namespace

// 256 x 256 32-bit textures of smooth gradients with some noise.
QString commandsBundle()
{
    return cachedFile(QStringLiteral("textures_1000.bndl"), [] {
        quint32 seed = 1;
        return packedBundle(1000, [&seed](int t) {
            fixtures::Resource r;
            r.type = 1;
            r.header = fixtures::textureHeader(fixtures::kARGB, 256, 256, 1);
            QByteArray body(256 * 256 * 4, '\0');
            uchar *p = reinterpret_cast<uchar *>(body.data());
            for (int y = 0; y < 256; ++y) {
                for (int x = 0; x < 256; ++x, p += 4) {
                    // Unsigned arithmetic wraps at 2^32, so the fixed start value gives the same
                    // noise on every run; the seed carries on from texture to texture.
                    seed = seed * 1664525u + 1013904223u;
                    p[0] = uchar(x + t);
                    // The top three bits add 0 to 7.
                    p[1] = uchar(y + (seed >> 29));
                    p[2] = uchar((x + y) / 2);
                    p[3] = 255;
                }
            }
            r.body = body;
            return r;
        });
    });
}

QString smallResourcesBundle()
{
    return cachedFile(QStringLiteral("small_10000.bndl"), [] {
        quint32 seed = 7;
        const auto fill = [&seed](QByteArray &bytes) {
            for (char &c : bytes) {
                seed = seed * 1664525u + 1013904223u;
                c = char(seed >> 28); // 16 values: packs to about half
            }
        };
        return packedBundle(10000, [&fill](int) {
            fixtures::Resource r;
            r.type = 9;
            r.header = QByteArray(64, '\0');
            r.body = QByteArray(4096 - 64, '\0');
            fill(r.header);
            fill(r.body);
            return r;
        });
    });
}

QString largeBundle()
{
    return cachedFile(QStringLiteral("large.bndl"), [] {
        QByteArray body(kLargeBundleBodySize, '\0');
        // Rises by 131/128 per byte, so it skips a value now and then: i = 42 gives 42, i = 43
        // gives 44.
        for (int i = 0; i < kLargeBundleBodySize; ++i)
            body[i] = char((i * 131) >> 7);
        const QByteArray storedBody = fixtures::storeUncompressed(body); // shared by every resource
        std::vector<fixtures::Resource> resources(kLargeBundleResources);
        for (int i = 0; i < kLargeBundleResources; ++i) {
            fixtures::Resource &r = resources[size_t(i)];
            r.header = fixtures::textureHeader(fixtures::kDXT5, 512, 512, 1);
            r.uncompressed = true;
            r.body = body;
            r.storedBody = storedBody;
        }
        return fixtures::buildBundle(resources);
    });
}

void cleanup()
{
    // Emptied along with the directory: a name left here would make cachedFile() return the path
    // of a deleted file.
    files().clear();
    dir().reset();
}

} // namespace benchsupport
