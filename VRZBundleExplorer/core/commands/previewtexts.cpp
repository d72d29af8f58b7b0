/*
 * Turns textures, pixels, models and raw resource bytes into the texts a preview shows. The
 * functions share no state and write to nothing but the strings they return, so they can be called
 * in any order. For a hex view, resourceHexText unpacks one part after the other and hexDumpText
 * lays the bytes out, with a note on what the limit cut off. Failures come back as text too: the
 * bundle check's findings, or the error from unpacking.
 */
#include "commands/previewtexts.h"

#include "commands/bundlecheck.h"
#include "commands/resourcetexts.h"
#include "container/bundlefile.h"
#include "content/ddstexture.h"
#include "content/gametexture.h"
#include "content/model.h"

#include <QStringList>

#include <algorithm>

namespace vrz {

namespace {

// Only 1 takes the singular, so an empty model reads "0 meshes".
QString counted(quint64 n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

QString textureFormatName(const CDDSTexture &texture)
{
    if (const TextureFormat *format = texture.textureFormat())
        return QLatin1String(format->name);
    return QStringLiteral("unknown format, shown as DXT1 blocks");
}

QString textureFormatName(quint32 headerFormat)
{
    if (headerFormat == kFormatA8R8G8B8)
        return QStringLiteral("32-bit");
    if (headerFormat == kDDSFourCCDXT1)
        return QStringLiteral("DXT1");
    if (headerFormat == kDDSFourCCDXT5)
        return QStringLiteral("DXT5");
    return QStringLiteral("unknown (0x%1)").arg(headerFormat, 8, 16, QLatin1Char('0'));
}

QString textureFactsText(const CDDSTexture &texture)
{
    const int declared = declaredLevelCount(texture);
    QString text = QStringLiteral("%1 x %2, %3, %4")
                       .arg(texture.width())
                       .arg(texture.height())
                       .arg(textureFormatName(texture), counted(quint64(declared), "mip level", "mip levels"));
    // The header's count and the data can disagree: with 12 levels declared and data for 9, "
    // (data for 9)" is added. Data for as many levels or more adds nothing.
    const int held = int(textureLevels(texture).size());
    if (held < declared)
        text += QStringLiteral(" (data for %1)").arg(held);
    return text;
}

QString pixelFactsText(int x, int y, const PixelRgba &p)
{
    return QStringLiteral("x %1, y %2: RGBA %3 %4 %5 %6").arg(x).arg(y).arg(p.r).arg(p.g).arg(p.b).arg(p.a);
}

QString modelFactsText(const CVRZModel &model)
{
    quint64 vertices = 0;
    quint64 triangles = 0;
    for (const ModelMesh &mesh : model.meshes) {
        vertices += mesh.vertices.size();
        triangles += mesh.triangles.size();
    }
    // One arg call fills all three markers at once, so the inserted texts are not searched for
    // markers themselves.
    return QStringLiteral("Model: %1, %2, %3")
        .arg(counted(model.meshes.size(), "mesh", "meshes"), counted(vertices, "vertex", "vertices"),
             counted(triangles, "triangle", "triangles"));
}

QString noPreviewText(const ResourceInfo &resource)
{
    // Textures and models have pages of their own; this is for everything else.
    const QString kind = resource.type == ResourceMaterial
                             ? QStringLiteral("a material resource")
                             : QStringLiteral("a resource of unknown type %1").arg(resource.type);
    // Widened before adding, so two large 32-bit sizes cannot wrap around.
    const quint64 size = quint64(resource.headerSize) + resource.bodySize;
    QString amount = counted(size, "byte", "bytes");
    // 1536 bytes read "1.5 KB (1536 bytes)"; below 1024 the byte count stands alone.
    if (size >= 1024)
        amount = QStringLiteral("%1 KB (%2)").arg(QString::number(double(size) / 1024.0, 'g', 4), amount);
    return QStringLiteral("No preview for %1\n%2").arg(kind, amount);
}

QString unreadableResourceText(const BundleFile &bundle, int index, const QString &fallback)
{
    QStringList lines;
    // The check runs afresh on each call and the problems keep its order.
    for (const ResourceProblem &p : checkResource(bundle, index))
        lines << p.text;
    return lines.isEmpty() ? fallback : lines.join(QLatin1Char('\n'));
}

} // namespace vrz

namespace vrz {

QString hexDumpText(const quint8 *data, size_t size, size_t maxBytes, quint64 total)
{
    static const char digits[] = "0123456789abcdef";
    const size_t shown = std::min(size, maxBytes);
    QString text;
    text.reserve(int((shown / 16 + 1) * 78));
    for (size_t line = 0; line < shown; line += 16) {
        text += QStringLiteral("%1  ").arg(quint64(line), 8, 16, QLatin1Char('0'));
        QString ascii;
        // Goes through all 16 columns even on a short last line, where blanks stand in for missing
        // bytes, so the text column stays aligned.
        for (size_t i = line; i < line + 16; ++i) {
            if (i < shown) {
                text += QLatin1Char(digits[data[i] >> 4]);
                text += QLatin1Char(digits[data[i] & 15]);
                ascii += data[i] >= 0x20 && data[i] < 0x7f ? QLatin1Char(char(data[i])) : QLatin1Char('.');
            } else {
                text += QStringLiteral("  ");
            }
            // A second space after the eighth byte splits the line into two groups of eight.
            text += i == line + 7 ? QStringLiteral("  ") : QStringLiteral(" ");
        }
        text += QStringLiteral(" |") + ascii + QStringLiteral("|\n");
    }
    // The larger of the two is used, so a total left at 0 falls back to size and the subtraction
    // below cannot go under zero: 5000 bytes with a limit of 4096 end in "... and 904 more bytes".
    const quint64 all = std::max<quint64>(total, size);
    if (all > shown)
        text += QStringLiteral("... and %1 more %2\n").arg(all - shown).arg(QLatin1String(all - shown == 1 ? "byte" : "bytes"));
    return text;
}

QString resourceHexText(const BundleFile &bundle, int index, size_t maxBytes)
{
    if (!bundle.hasResource(index))
        return QString();
    const ResourceInfo &info = bundle.resource(index);
    QString text;
    const struct
    {
        ResourcePart part;
        const char *name;
        quint32 size;
    } parts[] = {{ResourcePart::Header, "Header part", info.headerSize}, {ResourcePart::Body, "Body part", info.bodySize}};
    for (const auto &p : parts) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QStringLiteral("%1, %2 unpacked\n").arg(QLatin1String(p.name), counted(p.size, "byte", "bytes"));
        // An empty part keeps its title but is never unpacked.
        if (p.size == 0)
            continue;
        ByteVector bytes;
        QString error;
        // A failure takes the place of this part's dump only; the loop still goes on to the other
        // part.
        if (!bundle.unpackPart(index, p.part, bytes, nullptr, &error))
            text += QStringLiteral("cannot be read: %1\n").arg(error);
        else
            text += hexDumpText(bytes.data(), bytes.size(), maxBytes, p.size);
    }
    return text;
}

} // namespace vrz
