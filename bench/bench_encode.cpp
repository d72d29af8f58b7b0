// The import of three real-looking 2048 x 2048 pictures with the full mip chain, from the PNG file
// to the replacement file, against the fast mode of the texture compressor Debian packages as
// libnvtt (given the same decoded pixels, and making its own mip levels), in the same run: process
// CPU time, and the PSNR of level 0 decoded as graphics hardware does (RGB, every pixel) as the
// counter "PSNR". And a hundred 512 x 512 pictures replaced at once, which spread over the cores
// picture by picture.
//
// The pictures: a satellite photo of the earth (xplanet-images' earth.jpg above the middle of
// marble-data's Blue Marble), an earth normal map (the normals of marble-data's elevation tiles of
// the Americas and the Atlantic, smoothed) and a storm of clouds made here (smooth light and dark
// masses with a little sensor noise). A row whose picture's package is missing says so and is skipped.
#include "benchsupport.h"
#include "commands.h"
#include "container/replacementfile.h"
#include "content/dxt.h"
#include "content/textureimport.h"
#include "fixtures.h"
#include "pictures/picturefile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <benchmark/benchmark.h>

#ifdef VRZ_HAVE_NVTT
#include <nvtt/nvtt.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

using namespace vrz;

namespace {

constexpr int kSize = 2048;
const char *const kPictureNames[] = {"satellite", "storm", "normal map"};

QByteArray pngOf(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QImage satellite()
{
    const QImage top(QStringLiteral("/usr/share/xplanet/images/earth.jpg"));
    const QImage marble(QStringLiteral("/usr/share/marble/data/maps/earth/bluemarble/bluemarble.jpg"));
    if (top.width() < kSize || top.height() < kSize / 2 || marble.width() < kSize || marble.height() < kSize / 2)
        return {};
    QImage out(kSize, kSize, QImage::Format_RGB32);
    QPainter painter(&out);
    painter.drawImage(0, 0, top, 0, 0, kSize, kSize / 2);
    painter.drawImage(0, kSize / 2, marble, (marble.width() - kSize) / 2, (marble.height() - kSize / 2) / 2, kSize,
                      kSize / 2);
    return out;
}

// Heights from 4 x 4 elevation tiles (675 pixels each), the middle 2048 x 2048, smoothed by a
// Gaussian of 4 pixels; normals by a Sobel gradient, as normal-map tools make them.
QImage normalMap()
{
    const QString tiles = QStringLiteral("/usr/share/marble/data/maps/earth/srtm/3/%1/%1_%2.jpg");
    const int tile = 675;
    std::vector<float> height(size_t(4 * tile) * size_t(4 * tile));
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            const QImage t = QImage(tiles.arg(row + 1, 6, 10, QLatin1Char('0')).arg(column + 3, 6, 10, QLatin1Char('0')))
                                 .convertToFormat(QImage::Format_Grayscale8);
            if (t.width() != tile || t.height() != tile)
                return {};
            for (int y = 0; y < tile; ++y)
                for (int x = 0; x < tile; ++x)
                    height[size_t(row * tile + y) * size_t(4 * tile) + size_t(column * tile + x)] =
                        t.constScanLine(y)[x] / 255.0f;
        }
    }
    const int side = 4 * tile;
    const int offset = (side - kSize) / 2;
    std::vector<float> kernel(25);
    float sum = 0;
    for (int i = 0; i < 25; ++i)
        sum += kernel[size_t(i)] = std::exp(-float((i - 12) * (i - 12)) / 32.0f);
    for (float &k : kernel)
        k /= sum;
    std::vector<float> across(size_t(kSize) * size_t(side)), h(size_t(kSize) * size_t(kSize));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < kSize; ++x) {
            float v = 0;
            for (int i = 0; i < 25; ++i)
                v += kernel[size_t(i)] * height[size_t(y) * size_t(side) + size_t(std::clamp(x + offset + i - 12, 0, side - 1))];
            across[size_t(y) * kSize + size_t(x)] = v;
        }
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            float v = 0;
            for (int i = 0; i < 25; ++i)
                v += kernel[size_t(i)] * across[size_t(std::clamp(y + offset + i - 12, 0, side - 1)) * kSize + size_t(x)];
            h[size_t(y) * kSize + size_t(x)] = v;
        }
    const auto at = [&h](int x, int y) {
        return h[size_t(std::clamp(y, 0, kSize - 1)) * kSize + size_t(std::clamp(x, 0, kSize - 1))];
    };
    QImage out(kSize, kSize, QImage::Format_RGB32);
    for (int y = 0; y < kSize; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < kSize; ++x) {
            const float dx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1))
                             - (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
            const float dy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1))
                             - (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
            float nx = -6 * dx, ny = -6 * dy, nz = 1;
            const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
            nx /= length, ny /= length, nz /= length;
            const auto byte = [](float n) { return int(std::lround((n * 0.5f + 0.5f) * 255)); };
            line[x] = qRgb(byte(nx), byte(ny), byte(nz));
        }
    }
    return out;
}

float hashNoise(int x, int y, int seed)
{
    quint32 h = quint32(x) * 374761393u + quint32(y) * 668265263u + quint32(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return float(h & 0xFFFFFF) / 16777215.0f;
}

float valueNoise(float x, float y, int seed)
{
    const int xi = int(std::floor(x)), yi = int(std::floor(y));
    float fx = x - float(xi), fy = y - float(yi);
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    const float a = hashNoise(xi, yi, seed), b = hashNoise(xi + 1, yi, seed);
    const float c = hashNoise(xi, yi + 1, seed), d = hashNoise(xi + 1, yi + 1, seed);
    const float top = a + (b - a) * fx, bottom = c + (d - c) * fx;
    return top + (bottom - top) * fy;
}

float fractal(float x, float y, int seed, int octaves)
{
    float v = 0, amplitude = 0.5f, frequency = 1;
    for (int i = 0; i < octaves; ++i) {
        v += amplitude * valueNoise(x * frequency, y * frequency, seed + i);
        frequency *= 2.03f;
        amplitude *= 0.5f;
    }
    return v;
}

QImage storm()
{
    QImage out(kSize, kSize, QImage::Format_RGB32);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0, 1.2f);
    for (int y = 0; y < kSize; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < kSize; ++x) {
            const float u = float(x) / kSize, v = float(y) / kSize;
            const float wx = fractal(u * 3, v * 3, 11, 5), wy = fractal(u * 3 + 5, v * 3 + 2, 23, 5);
            const float cloud = fractal(u * 4 + 2.2f * wx, v * 2.5f + 1.6f * wy, 37, 9);
            const float light = std::min(0.08f + 0.75f * std::pow(cloud, 1.6f) * 1.7f + std::exp(-(1 - v) * 6) * 0.55f, 1.0f);
            const float rgb[3] = {light * 0.86f + 0.03f, light * 0.90f + 0.03f, light * 0.97f + 0.06f};
            int c[3];
            for (int i = 0; i < 3; ++i)
                c[i] = std::clamp(int(std::lround(rgb[i] * 255 + noise(random))), 0, 255);
            line[x] = qRgb(c[0], c[1], c[2]);
        }
    }
    return out;
}

// The picture as a PNG file, made once per run; empty when its package is missing.
QString pictureFile(int which)
{
    static QString files[3];
    static bool made[3] = {};
    if (!made[which]) {
        made[which] = true;
        const QImage image = which == 0 ? satellite() : which == 1 ? storm() : normalMap();
        if (!image.isNull())
            files[which] = benchsupport::cachedFile(QStringLiteral("encode_%1.png").arg(which), [&image] { return pngOf(image); });
    }
    return files[which];
}

TextureHeader chainHeader(quint32 format, int size)
{
    int levels = 1;
    while ((size >> (levels - 1)) > 1)
        ++levels;
    const QByteArray bytes = fixtures::textureHeader(format, quint16(size), quint16(size), quint8(levels));
    TextureHeader header;
    std::memcpy(&header, bytes.constData(), sizeof(header));
    return header;
}

// PSNR of level 0's red, green and blue as graphics hardware decodes them, over every pixel.
double levelZeroPsnr(quint32 format, const quint8 *data, quint64 size, const RgbaPicture &picture)
{
    RgbaPicture decoded;
    if (!decodeTextureLevel(format, data, size, picture.width, picture.height, decoded))
        return 0;
    double sum = 0;
    for (size_t i = 0; i < picture.rgba.size(); i += 4)
        for (size_t c = 0; c < 3; ++c) {
            const double d = double(decoded.rgba[i + c]) - double(picture.rgba[i + c]);
            sum += d * d;
        }
    const double count = double(picture.rgba.size() / 4) * 3;
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * count / sum);
}

bool readPicture(benchmark::State &state, const QString &path, RgbaPicture &picture)
{
    QByteArray dds;
    QString error;
    if (!readPictureFile(path, dds, picture, &error)) {
        state.SkipWithError(qPrintable(error));
        return false;
    }
    return true;
}

bool choosePicture(benchmark::State &state, QString &path)
{
    const int which = int(state.range(1));
    state.SetLabel(kPictureNames[which]);
    path = pictureFile(which);
    if (path.isEmpty())
        state.SkipWithError(which == 1 ? "the storm picture could not be made"
                                       : "install xplanet-images and marble-data for this picture");
    return !path.isEmpty();
}

// Ours: the PNG read, the levels filtered and encoded, as vrzbundle import does for one picture.
void encodeBenchmark(benchmark::State &state, quint32 format)
{
    QString path;
    if (!choosePicture(state, path))
        return;
    const TextureHeader target = chainHeader(format, int(state.range(0)));
    QByteArray file;
    RgbaPicture picture;
    for (auto _ : state) {
        if (!readPicture(state, path, picture))
            return;
        QString error;
        if (!makeReplacementFromPicture(target, picture, {}, file, nullptr, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        benchmark::DoNotOptimize(file.data());
    }
    state.counters["PSNR"] = levelZeroPsnr(format, reinterpret_cast<const quint8 *>(file.constData()) + kRawTextureHeaderEnd,
                                           quint64(file.size()) - kRawTextureHeaderEnd, picture);
}

void BM_EncodeDXT1(benchmark::State &state)
{
    encodeBenchmark(state, fixtures::kDXT1);
}

void BM_EncodeDXT5(benchmark::State &state)
{
    encodeBenchmark(state, fixtures::kDXT5);
}

#ifdef VRZ_HAVE_NVTT
// Keeps level 0 of what the compressor writes.
struct TopLevel : nvtt::OutputHandler
{
    QByteArray bytes;
    int level = -1;
    void beginImage(int, int, int, int, int, int miplevel) override { level = miplevel; }
    bool writeData(const void *data, int size) override
    {
        if (level == 0)
            bytes.append(static_cast<const char *>(data), size);
        return true;
    }
};

// The reference: the same PNG read, then its fast mode, making its own mip levels.
void nvttBenchmark(benchmark::State &state, quint32 format)
{
    QString path;
    if (!choosePicture(state, path))
        return;
    const int size = int(state.range(0));
    RgbaPicture picture;
    TopLevel top;
    std::vector<quint8> bgra;
    for (auto _ : state) {
        if (!readPicture(state, path, picture))
            return;
        bgra.resize(picture.rgba.size());
        for (size_t i = 0; i < picture.rgba.size(); i += 4) {
            bgra[i] = picture.rgba[i + 2];
            bgra[i + 1] = picture.rgba[i + 1];
            bgra[i + 2] = picture.rgba[i];
            bgra[i + 3] = picture.rgba[i + 3];
        }
        nvtt::InputOptions input;
        input.setTextureLayout(nvtt::TextureType_2D, size, size);
        input.setMipmapData(bgra.data(), size, size);
        input.setMipmapGeneration(true);
        nvtt::CompressionOptions compression;
        compression.setFormat(format == fixtures::kDXT1 ? nvtt::Format_DXT1 : nvtt::Format_DXT5);
        compression.setQuality(nvtt::Quality_Fastest);
        top = TopLevel();
        nvtt::OutputOptions output;
        output.setOutputHandler(&top);
        nvtt::Compressor compressor;
        if (!compressor.process(input, compression, output)) {
            state.SkipWithError("the compressor failed");
            return;
        }
    }
    state.counters["PSNR"] = levelZeroPsnr(format, reinterpret_cast<const quint8 *>(top.bytes.constData()),
                                           quint64(top.bytes.size()), picture);
}

void BM_EncodeNvttFastDXT1(benchmark::State &state)
{
    nvttBenchmark(state, fixtures::kDXT1);
}

void BM_EncodeNvttFastDXT5(benchmark::State &state)
{
    nvttBenchmark(state, fixtures::kDXT5);
}
#endif

// vrzbundle replace of count 512 x 512 DXT5 textures (10 levels each) from as many PNG files, cut
// from the three pictures in turn: the pictures go over the cores one per thread, the rebuild and
// its check follow.
void BM_ReplaceManyPictures(benchmark::State &state)
{
    const int count = int(state.range(0));
    const int side = 512;
    QStringList sources;
    for (int which = 0; which < 3; ++which)
        if (!pictureFile(which).isEmpty())
            sources << pictureFile(which);
    if (sources.isEmpty()) {
        state.SkipWithError("no picture to cut from");
        return;
    }
    const QString bundle = benchsupport::cachedFile(QStringLiteral("many_%1.bndl").arg(count), [count, side] {
        std::vector<fixtures::Resource> textures;
        for (int i = 0; i < count; ++i) {
            fixtures::Resource t = fixtures::textureResource(fixtures::kDXT5, side, side, QByteArray(16, '\x11'), 10);
            t.uncompressed = true;
            textures.push_back(t);
        }
        return fixtures::buildBundle(textures);
    });
    QStringList args{QStringLiteral("replace"), QStringLiteral("--output"),
                     benchsupport::tempDir() + QStringLiteral("/many_out.bndl"), bundle};
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("many_%1.png").arg(i);
        const QString path = benchsupport::cachedFile(name, [&] {
            const QImage whole(sources[i % sources.size()]);
            const int cells = kSize / side;
            return pngOf(whole.copy((i / 3 % cells) * side, (i / 3 / cells % cells) * side, side, side));
        });
        args << QStringLiteral("%1=%2").arg(i).arg(path);
    }
    QString outText;
    QString errText;
    for (auto _ : state) {
        QTextStream o(&outText);
        QTextStream e(&errText);
        if (runCli(args, o, e) != CliOk) {
            state.SkipWithError(qPrintable(QStringLiteral("the replace failed: ") + errText));
            break;
        }
        outText.clear();
    }
}

} // namespace

// Every core for ours, the reference as it runs (one thread): process CPU time is what both spend.
#define VRZ_ENCODE_BENCHMARK(name)                                                                                     \
    BENCHMARK(name)                                                                                                    \
        ->Args({kSize, 0})                                                                                             \
        ->Args({kSize, 1})                                                                                             \
        ->Args({kSize, 2})                                                                                             \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->UseRealTime()                                                                                                \
        ->MeasureProcessCPUTime()

VRZ_ENCODE_BENCHMARK(BM_EncodeDXT1);
VRZ_ENCODE_BENCHMARK(BM_EncodeDXT5);
#ifdef VRZ_HAVE_NVTT
VRZ_ENCODE_BENCHMARK(BM_EncodeNvttFastDXT1);
VRZ_ENCODE_BENCHMARK(BM_EncodeNvttFastDXT5);
#endif
BENCHMARK(BM_ReplaceManyPictures)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
