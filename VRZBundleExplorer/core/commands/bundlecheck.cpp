/*
 * Judges a resource in two stages: the stored parts are read and unpacked first, then a texture or
 * a model has its content looked at. The first stage leaves the unpacked bytes in the checker's
 * buffers and the second reads them from there, so the order is fixed. Findings gather in one
 * vector in the order they are met, and a finding marked unreadable ends the work before the
 * second stage. The free functions at the end run a temporary checker for callers with a single
 * resource.
 */
#include "commands/bundlecheck.h"

#include "container/bundlefile.h"
#include "container/zlib_adapter.h"
#include "content/ddsformat.h"
#include "content/ddstexture.h"
#include "content/gametexture.h"
#include "content/model.h"

#include <cstring>
#include <memory>
#include <new>

namespace vrz {

// The unpacked parts of the resource being checked, kept from one resource to the next so that a
// bundle of many large declared sizes costs no fresh memory per resource.
struct CheckBuffers
{
    ByteVector header;
    ByteVector body;
};

namespace {

// An empty problem text stands for a good part and adds nothing. The unreadable mark is passed on
// as the bundle set it, since it decides later whether the content is looked at.
void checkPart(const BundleFile &bundle, const ResourceInfo &info, ResourcePart part, ByteVector *keep,
               std::vector<ResourceProblem> &problems)
{
    const PartCheck check = bundle.checkPart(info, part, keep);
    if (!check.problem.isEmpty())
        problems.push_back({check.problem, check.unreadable});
}

// Reads the format word as four characters, lowest byte first: 0x31545844 holds 44 58 54 31 and
// gives DXT1. One byte outside 0x20 to 0x7E turns the entire word into hex instead, so no control
// characters reach the message.
QString formatName(quint32 format)
{
    if (format == kFormatA8R8G8B8)
        return QStringLiteral("32-bit (21)");
    bool printable = true;
    QString text;
    for (int k = 0; k < 4; ++k) {
        const char c = char((format >> (8 * k)) & 0xFF);
        printable = printable && c >= 0x20 && c < 0x7F;
        text += QLatin1Char(c);
    }
    return printable ? text : QStringLiteral("0x%1").arg(format, 0, 16);
}

void checkTexture(const ResourceInfo &r, const CheckBuffers &parts, std::vector<ResourceProblem> &problems)
{
    if (r.headerSize < sizeof(TextureHeader)) {
        problems.push_back({QStringLiteral("texture header part is %1 bytes, shorter than the %2 of a texture header")
                                .arg(r.headerSize)
                                .arg(sizeof(TextureHeader)),
                            true});
        return;
    }
    // The earlier test was on the declared size, this one is on the bytes really kept; the memcpy
    // below needs both to hold.
    if (r.bodyPackedSize == 0 || r.bodySize == 0 || parts.header.size() < sizeof(TextureHeader)) {
        problems.push_back({r.bodyPackedSize == 0 ? QStringLiteral("texture has no body part, so no pixels")
                                                  : QStringLiteral("texture does not load"),
                            true});
        return;
    }
    // The loader pads or cuts the body to its declared size, so that size is what it would hold.
    TextureHeader header;
    std::memcpy(&header, parts.header.data(), sizeof(header));
    CDDSTexture texture;
    texture.buildHeader(header);
    const quint32 format = header.format;
    const bool known = findTextureFormat(format) != nullptr;
    if (!known)
        problems.push_back({QStringLiteral("texture format %1 is none of DXT1, DXT5 and 32-bit (21): the preview "
                                           "decodes it as DXT1 blocks")
                                .arg(formatName(format)),
                            false});
    // The tests run from worst to mildest and stop at the first that fits: no pixels, then too few
    // for the top level, then too few for the mip levels. None of them is unreadable, because the
    // texture still loads.
    const quint64 have = r.bodySize;
    if (header.width == 0 || header.height == 0) {
        problems.push_back(
            {QStringLiteral("texture is %1 x %2 pixels: nothing to show").arg(header.width).arg(header.height), false});
    } else if (texture.topLevelDataSize() > have) {
        problems.push_back({QStringLiteral("texture pixel data is %1 bytes, its %2 x %3 top level needs %4")
                                .arg(have)
                                .arg(header.width)
                                .arg(header.height)
                                .arg(texture.topLevelDataSize()),
                            false});
    } else if (known) {
        // A body can hold the top level and still fall short of the smaller ones. The sum depends
        // on the format, so it is made for known formats only.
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

// A model that load refuses is unreadable and ends the check. A mesh with stride 0 is a remark of
// its own, so one model can give several; a mesh without vertices loses nothing and is passed
// over.
void checkModel(const CheckBuffers &parts, std::vector<ResourceProblem> &problems)
{
    const auto model = std::make_unique<CVRZModel>();
    if (!model->load(parts.header, parts.body)) {
        problems.push_back({QStringLiteral("model does not parse: its header part describes meshes that its parts "
                                           "do not hold"),
                            true});
        return;
    }
    for (size_t m = 0; m < model->meshes.size(); ++m) {
        const ModelMesh &mesh = model->meshes[m];
        if (mesh.vertexStride == 0 && !mesh.vertices.empty())
            problems.push_back({QStringLiteral("model mesh %1: no known vertex layout fits its vertex data, so its "
                                               "%2 vertices are exported as zeros")
                                    .arg(m)
                                    .arg(mesh.vertices.size()),
                                false});
    }
}

} // namespace

ResourceChecker::ResourceChecker(const BundleFile &bundle)
    : m_Bundle(bundle)
    , m_Buffers(std::make_unique<CheckBuffers>())
{
}

ResourceChecker::~ResourceChecker() = default;

// The record is taken after both the index and the entry have passed. On an early return the
// buffers still hold the resource checked before.
std::vector<ResourceProblem> ResourceChecker::checkParts(int index, bool keep)
{
    if (!m_Bundle.hasResource(index))
        return {{QStringLiteral("no such resource: the bundle has %1").arg(m_Bundle.resourceCount()), true}};
    // An entry the file no longer holds reads as zeros, which must not be checked as a resource.
    const QString problem = m_Bundle.entryProblem(index);
    if (!problem.isEmpty())
        return {{problem, true}};
    return checkParts(m_Bundle.resource(index), keep);
}

std::vector<ResourceProblem> ResourceChecker::checkParts(const ResourceInfo &info, bool keep)
{
    std::vector<ResourceProblem> problems;
    // Only what the content checks read is kept: a texture's header part, both parts of a model.
    const quint32 type = info.type;
    const bool keepHeader = keep && (type == ResourceTexture || type == ResourceModel);
    const bool keepBody = keep && type == ResourceModel;
    // Clearing keeps the capacity for reuse, yet makes sure that a part not kept this time leaves
    // no bytes of the previous resource for the content checks.
    m_Buffers->header.clear();
    m_Buffers->body.clear();
    checkPart(m_Bundle, info, ResourcePart::Header, keepHeader ? &m_Buffers->header : nullptr, problems);
    // The body is checked even when the header part failed, so both faults can be reported at
    // once.
    checkPart(m_Bundle, info, ResourcePart::Body, keepBody ? &m_Buffers->body : nullptr, problems);
    return problems;
}

// Has the same two guards as checkParts, then goes to the overload that takes a record, where the
// content checks and the out-of-memory handling are.
std::vector<ResourceProblem> ResourceChecker::check(int index)
{
    if (!m_Bundle.hasResource(index))
        return {{QStringLiteral("no such resource: the bundle has %1").arg(m_Bundle.resourceCount()), true}};
    const QString problem = m_Bundle.entryProblem(index);
    if (!problem.isEmpty())
        return {{problem, true}};
    return check(m_Bundle.resource(index));
}

std::vector<ResourceProblem> ResourceChecker::check(const ResourceInfo &info)
{
    try {
        std::vector<ResourceProblem> problems = checkParts(info, true);
        for (const ResourceProblem &p : problems) {
            // A finding without the mark, such as a stream of the wrong length, lets the content
            // check go on.
            if (p.unreadable)
                return problems; // the content cannot be looked at, and saying so again adds nothing
        }
        if (info.type == ResourceTexture)
            checkTexture(info, *m_Buffers, problems);
        else if (info.type == ResourceModel)
            checkModel(*m_Buffers, problems);
        return problems;
    } catch (const std::bad_alloc &) {
        // Its buffers go, so the next resource starts from nothing.
        ByteVector().swap(m_Buffers->header);
        ByteVector().swap(m_Buffers->body);
        BundleFile::releaseThreadBuffers();
        return {{QStringLiteral("out of memory"), true}};
    }
}

std::vector<ResourceProblem> checkResourceParts(const BundleFile &bundle, int index)
{
    return ResourceChecker(bundle).checkParts(index, false);
}

std::vector<ResourceProblem> checkResource(const BundleFile &bundle, int index)
{
    return ResourceChecker(bundle).check(index);
}

// Findings stand in the order they were made, so a bad header part is named ahead of a bad body
// part.
QString unreadableReason(const std::vector<ResourceProblem> &problems)
{
    for (const ResourceProblem &p : problems) {
        if (p.unreadable)
            return p.text;
    }
    return QString();
}

} // namespace vrz
