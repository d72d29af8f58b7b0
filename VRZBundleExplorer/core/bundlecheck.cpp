/*
 * Diagnoses one resource of an open bundle, gathering its faults as readable sentences in a vector
 * that is passed from helper to helper. The stored parts come first: each is located in the file
 * and its stream is measured against the declared size. Only when neither part is flagged
 * unreadable is the content tried, by running the texture or model loader and comparing the result
 * with what the resource declares. Resources of other types stop after the parts. The order
 * matters, because the content checks inflate those same parts and use the index without checking
 * it again.
 */
#include "bundlecheck.h"

#include "bundlefile.h"
#include "ddsconvert.h"
#include "model.h"
#include "texture.h"
#include "zlib_adapter.h"

#include <cstring>
#include <memory>

namespace {

// Adds at most one problem per call. The index must already be in range, because resource() does
// not check it.
void checkPart(const BundleFile &bundle, int index, ResourcePart part, std::vector<ResourceProblem> &problems)
{
    const ResourceInfo &r = bundle.resource(index);
    const bool header = part == ResourcePart::Header;
    const QString name = header ? QStringLiteral("header part") : QStringLiteral("body part");
    const quint32 offset = header ? r.headerOffset : r.bodyOffset;
    const quint32 packed = header ? r.headerPackedSize : r.bodyPackedSize;
    const quint32 declared = header ? r.headerSize : r.bodySize;

    // A packed size of 0 means the resource has no body part; only the size word can disagree.
    if (!header && packed == 0) {
        // This stays unflagged, so the content check still runs and decides whether the resource
        // can do without a body.
        if (declared != 0)
            problems.push_back({QStringLiteral("no body part is stored, yet %1 body bytes are declared").arg(declared),
                                false});
        return;
    }
    // The index is good and an absent body has already returned, so a refusal here means that the
    // stored range runs past the end of the file. A header part with a packed size of 0 gets no
    // exemption and is measured like any other.
    StoredPart stored;
    if (!bundle.storedPart(index, part, &stored)) {
        problems.push_back({QStringLiteral("%1 lies outside the file: %2 bytes at offset %3, the file has %4")
                                .arg(name)
                                .arg(packed)
                                .arg(offset)
                                .arg(bundle.mappedSize()),
                            true});
        return;
    }
    // Nothing can be inflated into no room, so every reader refuses such a part.
    if (declared == 0) {
        problems.push_back({QStringLiteral("%1 declares an unpacked size of 0").arg(name), true});
        return;
    }
    // Completeness decides the flag, not length. With 1024 bytes declared, a whole stream of 1000
    // is Shorter and one of 1100 is Longer, and both remain readable; a stream that breaks off or
    // is damaged is flagged.
    const StreamCheck check = checkStream(stored.data, stored.size, declared);
    switch (check.status) {
    case StreamCheck::Exact:
        break;
    case StreamCheck::Shorter:
        problems.push_back(
            {QStringLiteral("%1 inflates to %2 bytes, %3 declared").arg(name).arg(check.length).arg(declared), false});
        break;
    case StreamCheck::Longer:
        // A capped length is only a lower bound, so the text says "more than" in front of it.
        problems.push_back({QStringLiteral("%1 inflates to %2%3 bytes, %4 declared")
                                .arg(name, check.lengthCapped ? QStringLiteral("more than ") : QString())
                                .arg(check.length)
                                .arg(declared),
                            false});
        break;
    case StreamCheck::Truncated:
        problems.push_back({QStringLiteral("%1 is cut short: its %2 stored bytes end the stream after %3 of %4 bytes")
                                .arg(name)
                                .arg(packed)
                                .arg(check.length)
                                .arg(declared),
                            true});
        break;
    case StreamCheck::Corrupt:
        problems.push_back({QStringLiteral("%1 does not inflate: %2 (after %3 of %4 bytes)")
                                .arg(name, check.detail)
                                .arg(check.length)
                                .arg(declared),
                            true});
        break;
    }
}

// Shows a format as its four characters, lowest byte first, when all are printable, otherwise in
// hex. 0x32545844 holds the bytes 44 58 54 32 and gives DXT2, while 0x33 has zero bytes above the
// first and gives 0x33.
QString formatName(quint32 format)
{
    if (format == kFormatA8R8G8B8)
        return QStringLiteral("32-bit (21)");
    bool printable = true;
    QString text;
    for (int k = 0; k < 4; ++k) {
        const char c = char((format >> (8 * k)) & 0xFF);
        // Bytes from 0x80 up fail this test whether char is signed or not: they are either
        // negative or above 0x7E.
        printable = printable && c >= 0x20 && c < 0x7F;
        text += QLatin1Char(c);
    }
    return printable ? text : QStringLiteral("0x%1").arg(format, 0, 16);
}

void checkTexture(const BundleFile &bundle, int index, std::vector<ResourceProblem> &problems)
{
    const ResourceInfo &r = bundle.resource(index);
    // The memcpy below reads a whole TextureHeader from a buffer sized to headerSize, so a shorter
    // part has to stop here.
    if (r.headerSize < sizeof(TextureHeader)) {
        problems.push_back({QStringLiteral("texture header part is %1 bytes, shorter than the %2 of a texture header")
                                .arg(r.headerSize)
                                .arg(sizeof(TextureHeader)),
                            true});
        return;
    }
    ByteVector headerPart;
    // The header part is inflated separately from the loader so that its raw fields can be
    // compared with the loaded pixels. A missing body gets its own wording because checkPart lets
    // it through unflagged.
    const std::unique_ptr<CDDSTexture> texture(loadTexture(bundle, index));
    if (!texture || !bundle.inflatePart(index, ResourcePart::Header, headerPart)) {
        problems.push_back({r.bodyPackedSize == 0 ? QStringLiteral("texture has no body part, so no pixels")
                                                  : QStringLiteral("texture does not load"),
                            true});
        return;
    }
    TextureHeader header;
    std::memcpy(&header, headerPart.data(), sizeof(header));
    const quint32 format = header.format;
    // An unknown format is only noted, and the size checks below still run as far as they can
    // without knowing it.
    const bool known = format == kFormatA8R8G8B8 || format == kFourCCDXT1 || format == kFourCCDXT5;
    if (!known)
        problems.push_back({QStringLiteral("texture format %1 is none of DXT1, DXT5 and 32-bit (21): the preview "
                                           "decodes it as DXT1 blocks")
                                .arg(formatName(format)),
                            false});
    const quint64 have = texture->pixelData.size();
    // At most one size problem is reported, the most basic first: no area, then too little data
    // for the top level, then too little for the whole mip chain.
    if (header.width == 0 || header.height == 0) {
        problems.push_back(
            {QStringLiteral("texture is %1 x %2 pixels: nothing to show").arg(header.width).arg(header.height), false});
    } else if (!texture->coversTopLevel()) {
        problems.push_back({QStringLiteral("texture pixel data is %1 bytes, its %2 x %3 top level needs %4")
                                .arg(have)
                                .arg(header.width)
                                .arg(header.height)
                                .arg(texture->topLevelDataSize()),
                            false});
    } else if (known) {
        // The top level is covered by now, so any shortfall lies in the smaller levels. A 4 x 4
        // texture of 32-bit pixels with 3 levels needs 64 + 16 + 4 = 84 bytes; with 64 it shows,
        // but is reported as incomplete.
        const quint64 need = texturePixelDataSize(format, header.width, header.height, header.mipCount);
        if (have < need)
            problems.push_back({QStringLiteral("texture pixel data is %1 bytes, its %2 mip levels of %3 x %4 need %5")
                                    .arg(have)
                                    .arg(header.mipCount)
                                    .arg(header.width)
                                    .arg(header.height)
                                    .arg(need),
                                false});
    }
}

void checkModel(const BundleFile &bundle, int index, std::vector<ResourceProblem> &problems)
{
    const std::unique_ptr<CVRZModel> model(loadModel(bundle, index));
    if (!model) {
        problems.push_back({QStringLiteral("model does not parse: its header part describes meshes that its parts "
                                           "do not hold"),
                            true});
        return;
    }
    for (size_t m = 0; m < model->meshes.size(); ++m) {
        const ModelMesh &mesh = model->meshes[m];
        // A stride of 0 matters only if the mesh has vertices to lose. The model did load, so the
        // problem is not flagged unreadable.
        if (mesh.vertexStride == 0 && !mesh.vertices.empty())
            problems.push_back({QStringLiteral("model mesh %1: no known vertex layout fits its vertex data, so its "
                                               "%2 vertices are exported as zeros")
                                    .arg(m)
                                    .arg(mesh.vertices.size()),
                                false});
    }
}

} // namespace

std::vector<ResourceProblem> checkResourceParts(const BundleFile &bundle, int index)
{
    std::vector<ResourceProblem> problems;
    if (index < 0 || index >= bundle.resourceCount()) {
        problems.push_back({QStringLiteral("no such resource: the bundle has %1").arg(bundle.resourceCount()), true});
        return problems;
    }
    // The body is checked even when the header part is unreadable, so one call can report both,
    // header first.
    checkPart(bundle, index, ResourcePart::Header, problems);
    checkPart(bundle, index, ResourcePart::Body, problems);
    return problems;
}

std::vector<ResourceProblem> checkResource(const BundleFile &bundle, int index)
{
    std::vector<ResourceProblem> problems = checkResourceParts(bundle, index);
    // This also stops an index out of range, whose problem is flagged, before resource(index) is
    // used below. A stream of the wrong length is not flagged, so its content is still examined.
    for (const ResourceProblem &p : problems) {
        if (p.unreadable)
            return problems; // the content cannot be looked at, and saying so again adds nothing
    }
    if (bundle.resource(index).type == ResourceTexture)
        checkTexture(bundle, index, problems);
    else if (bundle.resource(index).type == ResourceModel)
        checkModel(bundle, index, problems);
    return problems;
}

// The order of the list decides the answer: a header fault is given before a body fault, and
// unflagged problems are passed over.
QString unreadableReason(const std::vector<ResourceProblem> &problems)
{
    for (const ResourceProblem &p : problems) {
        if (p.unreadable)
            return p.text;
    }
    return QString();
}
