/*
 * Turns a texture's top level into PNG bytes, in memory or in a file. Both encode and write go
 * through encodeNamed, which loads, decodes and compresses into buffers the writer keeps for its
 * next texture, so one writer must not run two calls at once.
 */
#include "texturepng.h"

#include "container/atomicfile.h"
#include "container/bundlefile.h"
#include "container/bundleformat.h"

#include <QBuffer>
#include <QImage>

namespace vrz {

QString PictureWriter::extension(quint32 type, QString *why) const
{
    if (type == ResourceTexture)
        return QStringLiteral(".png");
    if (why)
        *why = wrongTypeReason(type, QStringLiteral("a texture"));
    return QString();
}

bool PictureWriter::encode(int index, QByteArray &png, QString *error)
{
    // The name only serves the error text; write passes its path instead.
    return encodeNamed(index, resourceBaseName(index), png, error);
}

bool PictureWriter::encodeNamed(int index, const QString &name, QByteArray &png, QString *error)
{
    if (!loadTextureInto(m_Bundle, index, m_Texture, m_Header, error, TextureLoad::TopLevel)
        || !makeExportPixels(m_Texture, m_Pixels, error))
        return false;
    // QImage borrows these bytes without copying, so m_Pixels must stay untouched until save
    // returns.
    const QImage image(m_Pixels.bytes.data(), m_Pixels.width, m_Pixels.height, m_Pixels.bytesPerLine,
                       m_Pixels.format == PreviewFormat::RGB888 ? QImage::Format_RGB888 : QImage::Format_ARGB32);
    png.clear();
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        if (error)
            *error = QStringLiteral("could not encode %1 as PNG").arg(name);
        return false;
    }
    return true;
}

bool PictureWriter::write(int index, const QString &path, DeferredCommits *deferred, QString *error)
{
    if (!encodeNamed(index, path, m_Png, error))
        return false;
    // Reached only with a complete PNG, so a failed decode leaves path alone.
    return writeFileAtomically(path, {{m_Png.constData(), qint64(m_Png.size())}}, error, deferred);
}

quint64 PictureWriter::memoryNeed(const ResourceInfo &info) const
{
    // Widened before multiplying: a 512 MiB body adds 4 GiB, which 32 bits cannot hold.
    return ItemWriter::memoryNeed(info) + quint64(info.bodySize) * 8;
}

void PictureWriter::releaseMemory()
{
    // Swapping with an empty vector gives back the capacity that clear() would keep.
    ByteVector().swap(m_Texture.pixelData);
    ByteVector().swap(m_Header);
    m_Pixels = PreviewPixels();
    m_Png = QByteArray();
}

bool texturePngBytes(const BundleFile &bundle, int index, QByteArray &png, QString *error)
{
    PictureWriter writer(bundle);
    return writer.encode(index, png, error);
}

bool saveTexturePng(const BundleFile &bundle, int index, const QString &path, QString *error)
{
    PictureWriter writer(bundle);
    return exportItem(bundle, index, path, writer, error);
}

} // namespace vrz
