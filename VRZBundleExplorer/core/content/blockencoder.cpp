#include "content/dxtfit.h"
#include "content/textureimportcommon.h"

#include <algorithm>
#include <cstring>

namespace vrz {

namespace {

using namespace textureimport;

// Rows of blocks encoded between two progress reports.
constexpr size_t kEncodeChunkRows = 32;

// Blocks a thread is worth starting for (about 0.07 s of fitting).
constexpr size_t kBlocksPerThread = 65536;

struct BlockRow
{
    const RgbaPicture *level;
    int levelIndex;
    quint8 *out; // the row's first block
    int y;       // the row's first pixel row
};

void encodeBlockRow(const BlockRow &row, bool dxt1, int blockBytes)
{
    const RgbaPicture &p = *row.level;
    quint8 *out = row.out;
    for (int x = 0; x < p.width; x += 4, out += blockBytes) {
        // Edge blocks name the pixels that exist; the fit ignores the others.
        quint8 block[64] = {};
        int mask = 0;
        for (int py = 0; py < 4 && row.y + py < p.height; ++py) {
            for (int px = 0; px < 4 && x + px < p.width; ++px) {
                std::memcpy(block + 4 * (4 * py + px), p.at(x + px, row.y + py), 4);
                mask |= 1 << (4 * py + px);
            }
        }
        if (dxt1)
            encodeDXT1Block(block, unsigned(mask), out);
        else
            encodeDXT5Block(block, unsigned(mask), out);
    }
}

void encodeBGRA(const RgbaPicture &level, quint8 *out)
{
    const size_t count = size_t(level.width) * size_t(level.height);
    const quint8 *src = level.rgba.data();
    for (size_t i = 0; i < count; ++i, src += 4, out += 4) {
        out[0] = src[2];
        out[1] = src[1];
        out[2] = src[0];
        out[3] = src[3];
    }
}

} // namespace

QString blockEncoderName()
{
    return QStringLiteral("the program's own colour fit, with the cluster fit of " VRZ_SQUISH_BUILD
                          " for blocks whose error stays high");
}

bool encodeTextureLevels(quint32 format, const std::vector<const RgbaPicture *> &levels, quint8 *dst,
                         const TextureImportOptions &options)
{
    const int levelCount = int(levels.size());
    if (format == kFormatA8R8G8B8) {
        for (int i = 0; i < levelCount; ++i) {
            if (!goOn(&options, TextureImportProgress::Encoding, i, levelCount, i, levelCount))
                return false;
            encodeBGRA(*levels[size_t(i)], dst);
            dst += textureLevelBytes(format, quint64(levels[size_t(i)]->width), quint64(levels[size_t(i)]->height));
        }
        return goOn(&options, TextureImportProgress::Encoding, levelCount - 1, levelCount, levelCount, levelCount);
    }

    const int blockBytes = dxtBlockBytes(format);
    const bool dxt1 = format == kDDSFourCCDXT1;
    std::vector<BlockRow> rows;
    for (int i = 0; i < levelCount; ++i) {
        const RgbaPicture *level = levels[size_t(i)];
        const size_t rowBytes = size_t((level->width + 3) / 4) * size_t(blockBytes);
        for (int y = 0; y < level->height; y += 4, dst += rowBytes)
            rows.push_back({level, i, dst, y});
    }

    // The rows go in chunks of at most kEncodeChunkRows, never across a level; the calling thread
    // reports before each chunk, so progress (and where Cancel takes effect) follows the rows, not
    // which thread happened to finish first. Each block depends on its own pixels only, so the bytes
    // do not depend on who encoded them.
    const qint64 total = qint64(rows.size());
    const auto chunkEnd = [&rows](int first) {
        size_t end = size_t(first) + 1;
        while (end < rows.size() && end - size_t(first) < kEncodeChunkRows
               && rows[end].levelIndex == rows[size_t(first)].levelIndex)
            ++end;
        return int(end);
    };
    const auto before = [&](int first) {
        return goOn(&options, TextureImportProgress::Encoding, rows[size_t(first)].levelIndex, levelCount,
                    qint64(first), total);
    };
    // Each thread a picture is spread over costs CPU of its own (the cores share caches and memory):
    // on 15 cores a 2048 x 2048 chain takes about a sixth more CPU than on 4, for a few hundredths of
    // a second less wall time. So a thread is given at least kBlocksPerThread blocks; large pictures
    // still use every core.
    size_t blocks = 0;
    for (const BlockRow &row : rows)
        blocks += size_t((row.level->width + 3) / 4);
    const size_t useful = std::max<size_t>(blocks / kBlocksPerThread, 1);
    ImportThreads threads(&options, options.threads, int(std::min({kEncodeChunkRows, rows.size(), useful})));
    const bool encoded = threads.pool().runInChunks(int(rows.size()), chunkEnd, before, [&](int k) {
        encodeBlockRow(rows[size_t(k)], dxt1, blockBytes);
        return true;
    });
    if (!encoded)
        return false;
    return goOn(&options, TextureImportProgress::Encoding, levelCount - 1, levelCount, total, total);
}

} // namespace vrz
