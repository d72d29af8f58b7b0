#include "picturefile.h"

#include "container/atomicfile.h"
#include "container/bundlefile.h"
#include "container/inputfile.h"
#include "content/ddsformat.h"
#include "content/ddstexture.h"
#include "plainpng.h"

#include <QFile>
#include <QImage>
#include <QFileInfo>
#include <QImageReader>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace vrz {

namespace {

// Qt's decoders tell of a picture they could only partly decode (a JPEG cut short: "Corrupt JPEG data:
// premature end of data segment") by a warning, and still hand back the picture. Warnings on a thread
// that is reading a picture are gathered here instead of printed; every other message goes on.
thread_local QStringList *t_DecoderWarnings = nullptr;
QtMessageHandler g_PreviousHandler = nullptr;

void gatherDecoderWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (t_DecoderWarnings && (type == QtWarningMsg || type == QtCriticalMsg)) {
        t_DecoderWarnings->append(text);
        return;
    }
    if (g_PreviousHandler)
        g_PreviousHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

class DecoderWarnings
{
public:
    DecoderWarnings()
    {
        static std::once_flag installed;
        std::call_once(installed, [] { g_PreviousHandler = qInstallMessageHandler(gatherDecoderWarnings); });
        t_DecoderWarnings = &m_Warnings;
    }
    ~DecoderWarnings() { t_DecoderWarnings = nullptr; }
    QString text() const { return m_Warnings.join(QStringLiteral("; ")); }
    bool any() const { return !m_Warnings.isEmpty(); }

private:
    QStringList m_Warnings;
};

quint32 le32(const QByteArray &bytes, int at)
{
    quint32 v = 0;
    std::memcpy(&v, bytes.constData() + at, 4);
    return v;
}

// BMP's reader fills the rows a cut file lacks with nothing and says nothing; its header tells where
// the pixels end, so a file that stops before that is caught here. Empty when the file holds them.
QString bmpShortfall(QFile &file)
{
    const QByteArray head = file.peek(54);
    if (head.size() < 54 || !head.startsWith("BM"))
        return QString();
    const qint64 size = file.size();
    const quint32 declared = le32(head, 2);
    const quint32 pixelsAt = le32(head, 10);
    const quint32 infoSize = le32(head, 14);
    qint64 end = declared;
    if (infoSize >= 40) {
        const qint64 width = qint32(le32(head, 18));
        const qint64 height = qAbs(qint64(qint32(le32(head, 22))));
        quint16 bits = 0;
        std::memcpy(&bits, head.constData() + 28, 2);
        const quint32 compression = le32(head, 30);
        // Uncompressed rows (BI_RGB, BI_BITFIELDS): whole rows of 32-bit words.
        if ((compression == 0 || compression == 3) && width > 0 && width <= 0xFFFFF && bits <= 32)
            end = std::max<qint64>(end, qint64(pixelsAt) + (width * bits + 31) / 32 * 4 * height);
    }
    if (end <= size)
        return QString();
    return QStringLiteral("the file has %1 bytes, but its BMP header says its pixels end at byte %2").arg(size).arg(end);
}

// What a PNG that did not decode is most often: a file that stops before its last chunk.
QString pngShortfall(QFile &file)
{
    QByteArray head;
    QByteArray tail;
    if (file.seek(0))
        head = file.read(8);
    if (file.size() >= 12 && file.seek(file.size() - 12))
        tail = file.read(12);
    if (head != QByteArray("\x89PNG\r\n\x1a\n", 8) || tail.mid(4, 4) == "IEND")
        return QString();
    return QStringLiteral("the PNG data stops before its IEND chunk: the file is cut short");
}

// Qt's decoders write into an image of the size and format they would choose, if given one. For a
// picture of 4 bytes a pixel that image is made over the picture's own buffer: a 2048 x 2048 PNG then
// costs neither a second 16 MiB of fresh memory nor the copy out of it (vrzbench: BM_EncodeDXT1/2048).
// Only as much is set aside as Qt itself would allocate for the picture, whatever its header says.
bool decodeIntoPicture(QImageReader &reader, RgbaPicture &picture, QImage &image)
{
    const QImage::Format format = reader.imageFormat();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 && format != QImage::Format_RGBA8888)
        return false;
    const QSize size = reader.size();
    const quint64 limit = quint64(std::max(QImageReader::allocationLimit(), 0)) << 20;
    if (size.isEmpty() || quint64(size.width()) * quint64(size.height()) * 4 > limit
        || size.width() > INT32_MAX / 4)
        return false;
    try {
        picture = RgbaPicture(size.width(), size.height());
    } catch (const std::bad_alloc &) {
        picture = RgbaPicture();
        return false;
    }
    image = QImage(picture.rgba.data(), size.width(), size.height(), size.width() * 4, format);
    return !image.isNull();
}

// What QImage::convertTo(Format_RGBA8888) does to these three formats, without a second image.
void toRgbaInPlace(RgbaPicture &picture, QImage::Format format)
{
    if (format == QImage::Format_RGBA8888)
        return;
    // 0xAARRGGBB in the machine's order; an RGB32 pixel's top byte is not its alpha.
    const quint32 opaque = format == QImage::Format_RGB32 ? 0xFF000000u : 0u;
    quint8 *p = picture.rgba.data();
    const size_t count = picture.rgba.size() / 4;
    for (size_t i = 0; i < count; ++i, p += 4) {
        quint32 argb;
        std::memcpy(&argb, p, 4);
        p[0] = quint8(argb >> 16);
        p[1] = quint8(argb >> 8);
        p[2] = quint8(argb);
        p[3] = quint8((argb | opaque) >> 24);
    }
}

QString cannotRead(const QString &path, const QString &why)
{
    return QStringLiteral("cannot read %1 as a picture (%2); pictures are read from PNG, JPEG, BMP, TGA and DDS files")
        .arg(path, why);
}

} // namespace

bool readPictureFile(const QString &path, QByteArray &dds, RgbaPicture &picture, QString *error,
                     ProtectedInputs *inputs, quint64 *ddsFileSize)
{
    // A FIFO or a device would block the picture reader: only regular files are read, and the
    // decoder reads the very descriptor that was checked.
    QFile file;
    QString why;
    if (!openRegularFile(file, path, &why)) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(path, why);
        return false;
    }
    if (inputs)
        inputs->add(file.handle());
    dds.clear();
    if (file.peek(4) == QByteArray("DDS ", 4)) {
        const quint64 size = quint64(file.size());
        quint64 count = 0;
        QString reason;
        if (!ddsBytesToRead(file.peek(kDDSFileHeaderSize), size, &count, &reason)) {
            // The import's own words for what is wrong with the header or the file's length.
            dds = file.peek(kDDSFileHeaderSize);
            if (ddsFileSize)
                *ddsFileSize = size;
            return true;
        }
        try {
            dds = file.read(qint64(count));
        } catch (const std::bad_alloc &) {
            dds.clear();
        }
        if (quint64(dds.size()) != count) {
            if (error)
                *error = QStringLiteral("cannot read %1: %2")
                             .arg(path, dds.isEmpty() && count ? QStringLiteral("out of memory") : file.errorString());
            return false;
        }
        if (ddsFileSize)
            *ddsFileSize = size;
        return true;
    }
    if (file.peek(8) == QByteArray("\x89PNG\r\n\x1a\n", 8)) {
        const quint64 mostBytes = quint64(std::max(QImageReader::allocationLimit(), 0)) << 20;
        // No more of the file is held than the pixels it could give would take.
        if (quint64(file.size()) <= mostBytes) {
            QByteArray whole;
            try {
                whole = file.readAll();
            } catch (const std::bad_alloc &) {
                whole.clear();
            }
            if (readPlainPng(reinterpret_cast<const quint8 *>(whole.constData()), size_t(whole.size()), mostBytes,
                             picture))
                return true;
            if (!file.seek(0)) {
                if (error)
                    *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
                return false;
            }
        }
    }
    const QString shortBmp = bmpShortfall(file);
    if (!shortBmp.isEmpty()) {
        if (error)
            *error = cannotRead(path, shortBmp);
        return false;
    }
    // A TGA has no signature to be told by: its suffix names the decoder to try first.
    QImageReader reader(&file, QFileInfo(path).suffix().toLower().toLatin1());
    QImage image;
    QString warnings;
    RgbaPicture direct;
    bool decoded = false;
    {
        DecoderWarnings gathered;
        if (decodeIntoPicture(reader, direct, image))
            decoded = reader.read(&image);
        else
            decoded = !(image = reader.read()).isNull();
        warnings = gathered.text();
    }
    if (!decoded || !warnings.isEmpty()) {
        // The decoder's own words say what is wrong; Qt's "Unable to read image data" says only that
        // something is.
        QString reason = warnings;
        if (!decoded) {
            const QString shortPng = pngShortfall(file);
            if (reason.isEmpty())
                reason = shortPng.isEmpty() ? reader.errorString() : shortPng;
        } else {
            reason = QStringLiteral("it did not decode to its end: %1").arg(reason);
        }
        if (error)
            *error = cannotRead(path, reason);
        return false;
    }
    const bool hasAlpha = image.hasAlphaChannel();
    if (!direct.rgba.empty() && image.constBits() == direct.rgba.data() && image.width() == direct.width
        && image.height() == direct.height) {
        toRgbaInPlace(direct, image.format());
        picture = std::move(direct);
        picture.fileHasAlpha = hasAlpha;
        return true;
    }
    // Straight alpha, red first: the order the import takes.
    image.convertTo(QImage::Format_RGBA8888);
    picture = RgbaPicture(image.width(), image.height());
    picture.fileHasAlpha = hasAlpha;
    const size_t rowBytes = size_t(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(picture.at(0, y), image.constScanLine(y), rowBytes);
    return true;
}

QString opaquePictureWarning(const BundleFile &bundle, int index, const TextureHeader &target,
                             const TextureImportReport &report, const QString &path)
{
    if (!report.pictureOpaque || (target.format != kDDSFourCCDXT5 && target.format != kFormatA8R8G8B8))
        return QString();
    CDDSTexture texture;
    ByteVector header;
    PreviewPixels pixels;
    if (!loadTextureInto(bundle, index, texture, header, nullptr, TextureLoad::TopLevel)
        || !makeExportPixels(texture, pixels) || pixels.format != PreviewFormat::ARGB32)
        return QString();
    bool transparent = false;
    for (int y = 0; y < pixels.height && !transparent; ++y) {
        const quint8 *row = pixels.bytes.data() + size_t(y) * size_t(pixels.bytesPerLine);
        for (int x = 0; x < pixels.width && !transparent; ++x)
            transparent = row[4 * x + 3] != 255; // 0xAARRGGBB little-endian: alpha last
    }
    if (!transparent)
        return QString();
    return QStringLiteral("%1 has no alpha channel, so the %2 texture, which has transparent pixels, becomes "
                          "opaque everywhere; save the picture as PNG with its transparency to keep them")
        .arg(QFileInfo(path).fileName(), target.format == kDDSFourCCDXT5 ? QStringLiteral("DXT5")
                                                                          : QStringLiteral("32-bit"));
}

bool importTargetHeader(const BundleFile &bundle, int index, TextureHeader &header, QString *error)
{
    if (!bundle.hasResource(index)) {
        if (error)
            *error = QStringLiteral("no such resource: the bundle has %1").arg(bundle.resourceCount());
        return false;
    }
    const quint32 type = bundle.resource(index).type;
    if (type != ResourceTexture) {
        if (error)
            *error = wrongTypeReason(type, QStringLiteral("a texture"));
        return false;
    }
    // Only the bytes the stream yields: a header part may declare megabytes it does not store.
    ByteVector part;
    if (!bundle.unpackPart(index, ResourcePart::Header, part, nullptr, error))
        return false;
    // As the texture loader reads it: a stream that ends early reads as zeros up to the declared size.
    if (part.size() < sizeof(TextureHeader) && bundle.resource(index).headerSize >= sizeof(TextureHeader))
        part.resize(sizeof(TextureHeader));
    if (part.size() < sizeof(TextureHeader)) {
        if (error)
            *error = QStringLiteral("its header part is %1 bytes, shorter than a texture header").arg(part.size());
        return false;
    }
    std::memcpy(&header, part.data(), sizeof(TextureHeader));
    return true;
}

bool importPictureFile(const TextureHeader &target, const QString &path, const TextureImportOptions &options,
                       QByteArray &file, TextureImportReport *report, QString *error, ProtectedInputs *inputs)
{
    QByteArray dds;
    RgbaPicture picture;
    quint64 ddsFileSize = 0;
    if (!readPictureFile(path, dds, picture, error, inputs, &ddsFileSize))
        return false;
    QString reason;
    bool made = false;
    if (dds.isEmpty()) {
        made = makeReplacementFromPicture(target, picture, options, file, report, &reason);
        if (report)
            report->pictureOpaque = !picture.fileHasAlpha;
    } else {
        // The DDS bytes are only what its header's levels need: the import is told the file's size.
        TextureImportOptions read = options;
        read.ddsFileSize = ddsFileSize;
        made = makeReplacementFromDDS(target, dds, read, file, report, &reason);
    }
    if (!made && error)
        *error = QStringLiteral("%1: %2").arg(path, reason);
    return made;
}

} // namespace vrz
