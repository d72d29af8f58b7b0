// Comparing two 1 GiB bundles against reading them: what the content matching costs on top of the
// bytes it has to look at.
#include "benchsupport.h"
#include "commands/bundlediff.h"
#include "container/bundlefile.h"
#include "fixtures.h"

#include <QFile>
#include <QMap>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <vector>

using namespace vrz;

namespace {

constexpr int kResources = 1024;
constexpr quint32 kBody = 1u << 20; // 1,024 bodies of 1 MiB unpacked: 1 GiB
constexpr int kChanged = 10;

void put32(QByteArray &b, int at, quint32 v)
{
    std::memcpy(b.data() + at, &v, 4);
}

// The unpacked body of resource i: a tag that makes it its own, then zeros, so the files can be
// sparse and written in a moment while every resource still holds other content.
QByteArray bodyOf(int i, bool changed)
{
    QByteArray body(int(kBody), '\0');
    const quint64 tag = quint64(i) * 2654435761u + (changed ? 0x5A5A5A5A00000000ull : 0);
    std::memcpy(body.data(), &tag, sizeof(tag));
    return body;
}

// A zlib stream of stored blocks for body, given as the pieces that are not zero (offset, bytes):
// written with holes between them, the file takes a sixteenth of its size on disk.
std::vector<std::pair<quint32, QByteArray>> storedStream(const QByteArray &body, quint32 *length)
{
    std::vector<std::pair<quint32, QByteArray>> pieces;
    pieces.emplace_back(0, QByteArray("\x78\x01", 2));
    quint32 at = 2;
    const quint32 block = 65535;
    for (quint32 done = 0; done < quint32(body.size());) {
        const quint32 n = std::min(block, quint32(body.size()) - done);
        QByteArray head(5, '\0');
        head[0] = char(done + n == quint32(body.size()) ? 1 : 0);
        head[1] = char(n & 0xFF);
        head[2] = char(n >> 8);
        head[3] = char(~n & 0xFF);
        head[4] = char((~n >> 8) & 0xFF);
        // The block's first bytes too, where the tag lies.
        head += body.mid(int(done), 16);
        pieces.emplace_back(at, head);
        at += 5 + n;
        done += n;
    }
    const uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef *>(body.constData()),
                                uInt(body.size()));
    QByteArray tail(4, '\0');
    tail[0] = char(adler >> 24);
    tail[1] = char(adler >> 16);
    tail[2] = char(adler >> 8);
    tail[3] = char(adler);
    pieces.emplace_back(at, tail);
    *length = at + 4;
    return pieces;
}

// Writes a bundle of kResources resources of an unknown type straight to disk, part by part.
// changedFrom: the first of kChanged resources whose content differs (-1: none); packed: every
// part deflated instead of stored, as a patch that packs afresh does.
QString writeBundle(const QString &name, int changedFrom, bool packed)
{
    static QMap<QString, QString> made;
    if (made.contains(name))
        return made[name];
    const QString path = benchsupport::tempDir() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    const quint32 tableEnd = 48 + 80 * kResources;
    const QByteArray headerPart = fixtures::pack(QByteArray(32, '\x11'));
    const quint32 headerStep = (quint32(headerPart.size()) + 15) / 16 * 16;
    const quint32 bodyArea = (tableEnd + headerStep * kResources + 127) / 128 * 128;

    QByteArray header(48, '\0');
    put32(header, 16, kResources);
    put32(header, 24, tableEnd);
    put32(header, 28, bodyArea);
    QByteArray table(80 * kResources, '\0');
    quint32 bodyAt = 0;
    for (int i = 0; i < kResources; ++i) {
        const bool changed = changedFrom >= 0 && i >= changedFrom && i < changedFrom + kChanged;
        const QByteArray body = bodyOf(i, changed);
        quint32 length = 0;
        if (packed) {
            const QByteArray stream = fixtures::pack(body, 1);
            length = quint32(stream.size());
            file.seek(bodyArea + bodyAt);
            file.write(stream);
        } else {
            for (const auto &[offset, bytes] : storedStream(body, &length)) {
                file.seek(bodyArea + bodyAt + offset);
                file.write(bytes);
            }
        }
        file.seek(tableEnd + headerStep * quint32(i));
        file.write(headerPart);
        const int e = 80 * i;
        put32(table, e + 16, 32);
        put32(table, e + 20, kBody);
        put32(table, e + 32, quint32(headerPart.size()));
        put32(table, e + 36, length);
        put32(table, e + 48, headerStep * quint32(i));
        put32(table, e + 52, bodyAt);
        put32(table, e + 68, 9);
        bodyAt = (bodyAt + length + 127) / 128 * 128;
    }
    file.resize(bodyArea + bodyAt);
    file.seek(0);
    file.write(header);
    file.write(table);
    file.close();
    made.insert(name, path);
    return path;
}

QString oldBundle()
{
    return writeBundle(QStringLiteral("diff_old.bndl"), -1, false);
}
QString newBundle()
{
    return writeBundle(QStringLiteral("diff_new.bndl"), kResources / 2, false);
}
QString packedBundle()
{
    return writeBundle(QStringLiteral("diff_packed.bndl"), kResources / 2, true);
}

// The reference: every byte of both files read once, in the slices a reader would take.
void BM_ReadBoth(benchmark::State &state)
{
    const QStringList paths{oldBundle(), newBundle()};
    QByteArray buffer(1 << 20, '\0');
    for (auto _ : state) {
        qint64 total = 0;
        for (const QString &path : paths) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) {
                state.SkipWithError("cannot open the bundle");
                return;
            }
            for (qint64 n; (n = f.read(buffer.data(), buffer.size())) > 0;)
                total += n;
        }
        benchmark::DoNotOptimize(total);
    }
}

void diffOnce(benchmark::State &state, const QString &a, const QString &b, int expectChanged)
{
    for (auto _ : state) {
        BundleFile oldFile, newFile;
        BundleDiff diff;
        if (!oldFile.open(a) || !newFile.open(b) || !diffBundles(oldFile, newFile, &diff)) {
            state.SkipWithError("the diff failed");
            return;
        }
        if (diff.counts.changed != expectChanged || diff.counts.same != kResources - expectChanged) {
            state.SkipWithError("the diff found something else");
            return;
        }
    }
}

// Stored alike but for 10 resources: one read of each file and a compare, 20 parts unpacked.
void BM_DiffBundles(benchmark::State &state)
{
    diffOnce(state, oldBundle(), newBundle(), kChanged);
}

// The reference of the packed case: every part of both bundles inflated once.
void BM_InflateBoth(benchmark::State &state)
{
    const QStringList paths{oldBundle(), packedBundle()};
    ByteVector out;
    for (auto _ : state) {
        for (const QString &path : paths) {
            BundleFile bundle;
            if (!bundle.open(path)) {
                state.SkipWithError("cannot open the bundle");
                return;
            }
            for (int i = 0; i < bundle.resourceCount(); ++i) {
                if (!bundle.inflatePart(i, ResourcePart::Header, out) || !bundle.inflatePart(i, ResourcePart::Body, out)) {
                    state.SkipWithError("a part does not inflate");
                    return;
                }
            }
        }
    }
}

// Every part of the new bundle packed afresh: nothing is stored alike, so every resource of both
// is unpacked and compared.
void BM_DiffBundlesRecompressed(benchmark::State &state)
{
    diffOnce(state, oldBundle(), packedBundle(), kChanged);
}

} // namespace

BENCHMARK(BM_ReadBoth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiffBundles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InflateBoth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiffBundlesRecompressed)->Unit(benchmark::kMillisecond)->UseRealTime();
