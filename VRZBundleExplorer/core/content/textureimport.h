#ifndef VRZ_TEXTUREIMPORT_H
#define VRZ_TEXTUREIMPORT_H

#include "content/gametexture.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

namespace vrz {

class WorkerPool;

// A picture as the import takes it: width x height pixels of red, green, blue and straight (not
// premultiplied) alpha, one byte each, rows packed. Reading picture files is the caller's business;
// the core has no image classes.
struct RgbaPicture
{
    int width = 0;
    int height = 0;
    std::vector<quint8> rgba;

    // False for a picture whose file carries no alpha channel (a JPEG, a 24-bit PNG or BMP): its
    // pixels are all opaque.
    bool fileHasAlpha = true;

    RgbaPicture() = default;
    RgbaPicture(int w, int h)
        : width(w)
        , height(h)
        , rgba(size_t(w) * size_t(h) * 4)
    {
    }
    quint8 *at(int x, int y) { return rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
    const quint8 *at(int x, int y) const { return rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
};

// Where an import stands, for a progress display: the stage, the level it works on (0 is the top)
// of levelCount, and done of total steps of the whole stage.
struct TextureImportProgress
{
    enum Stage { Scaling, Filtering, Encoding } stage = Scaling;
    int level = 0;
    int levelCount = 1;
    qint64 done = 0;
    qint64 total = 1;
};

struct TextureImportOptions
{
    // Scale a picture of another size to the texture's size; without it such a picture is refused.
    bool resize = false;
    // Threads that filter and encode, the calling one included; 0 is one per processor core. The
    // output does not depend on it.
    int threads = 0;
    // Threads shared with other work, which the import then runs on beside the calling thread instead
    // of starting threads of its own (threads is not looked at then).
    WorkerPool *pool = nullptr;
    // Called on the calling thread as the work goes: before the picture is scaled, after each mip
    // level is filtered and after each row of blocks is encoded. Answering false cancels the import:
    // it stops within a row of blocks or a level and fails with "cancelled" (report->cancelled).
    // The size a bundle declares is legal however large, so this is how a long import is seen and stopped.
    std::function<bool(const TextureImportProgress &)> progress;
    // The size of the DDS file whose bytes makeReplacementFromDDS is given, when they are only what
    // ddsBytesToRead asked for; 0 when the bytes are the whole file.
    quint64 ddsFileSize = 0;
};

// The block encoder this program was built with, and which libsquish (with SIMD or not) it falls
// back on.
QString blockEncoderName();

// The levels a texture stores: its mip count, at least one, and none after a 1 x 1 level, as
// texturePixelDataSize counts them.
int textureLevelCount(const TextureHeader &header);

// How a replacement was made, or why it was not, beyond the words of the error.
struct TextureImportReport
{
    bool takenAsIs = false;  // a DDS whose pixel data went in unchanged
    bool otherSize = false;  // refused for being of another size than the texture, without resize
    bool cancelled = false;  // the progress callback answered false
    int pictureWidth = 0;    // the picture (or the DDS's top level) as read
    int pictureHeight = 0;
    bool pictureOpaque = false; // the picture's file carries no alpha channel
};

// A replacement file for the texture whose 32-byte header is target: "VRZO", version 1, target
// byte for byte, then every level in the texture's own format (DXT1, DXT5 or 32-bit), level 0 from
// the picture and each further level filtered down from it. False, with the reason, for a texture
// of another format or no pixels, a picture of another size (unless options.resize), pixel data a
// bundle cannot hold, or no memory.
bool makeReplacementFromPicture(const TextureHeader &target, const RgbaPicture &picture,
                                const TextureImportOptions &options, QByteArray &file,
                                TextureImportReport *report = nullptr, QString *error = nullptr);

// Whether bytes start like a DDS file, so a caller can tell one from a picture by its contents.
bool isDDSData(const QByteArray &bytes);

// The same from the bytes of a DDS file. A DDS whose format, size and number of levels match the
// texture gives its pixel data unchanged (report->takenAsIs); any other is decoded and made into the
// replacement like a picture. False, with the reason, also for a file that is not a DDS, has a
// format this program cannot decode, or is shorter than the pixel data its header describes.
bool makeReplacementFromDDS(const TextureHeader &target, const QByteArray &dds, const TextureImportOptions &options,
                            QByteArray &file, TextureImportReport *report = nullptr, QString *error = nullptr);

// How many bytes of a DDS file of fileSize bytes the import needs, told from its first 128 bytes
// (head), so that a file of gigabytes is never read whole: the header and every level it names when
// they could go into a texture unchanged (at most a bundle entry's 2^24 - 1 bytes), otherwise the
// header and the top level, which is all a decode reads. False, with the reason, for a header the
// import does not read, a picture of more pixels than it decodes, or a file shorter than the levels
// its header names.
bool ddsBytesToRead(const QByteArray &head, quint64 fileSize, quint64 *count, QString *error = nullptr);

// The top level of a DDS file as a picture: DXT1 (its transparent pixels with alpha 0) and DXT5 as
// graphics hardware decodes them, and uncompressed RGB of 16, 24 or 32 bits with any channel masks.
bool decodeDDSPicture(const QByteArray &dds, RgbaPicture &out, QString *error = nullptr);
// The same when dds holds only the first bytes of a file of fileSize bytes (at least its top level).
bool decodeDDSPicture(const QByteArray &dds, quint64 fileSize, RgbaPicture &out, QString *error = nullptr);

// The steps of the import, for tests and benchmarks.

// Levels 1 to levelCount - 1 of top's mip chain into levels: each half the size of the one before (a
// side of 1 stays 1), filtered in linear light with colour weighted by alpha, on threads threads (0:
// one per processor core; the bytes do not depend on it). False when memory runs out.
bool makeMipLevels(const RgbaPicture &top, int levelCount, std::vector<RgbaPicture> &levels, int threads = 0);
// Encodes levels one after the other into dst, in the texture format (DXT1, DXT5 or 21): blocks by
// libsquish's cluster fit, spread over options.threads. dst holds the levels' data sizes. False when
// options.progress cancelled it.
bool encodeTextureLevels(quint32 format, const std::vector<const RgbaPicture *> &levels, quint8 *dst,
                         const TextureImportOptions &options);
// One level of texture data back into a picture as the game shows it (DxtDecode::Hardware); a DXT1
// pixel that its block marks transparent gets alpha 0. False when data is shorter than the level.
bool decodeTextureLevel(quint32 format, const quint8 *data, quint64 size, int width, int height, RgbaPicture &out);

} // namespace vrz

#endif
