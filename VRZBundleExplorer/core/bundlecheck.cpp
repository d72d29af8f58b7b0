#include "bundlecheck.h"

#include "bundlefile.h"
#include "model.h"
#include "zlib_adapter.h"

#include <memory>

namespace {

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
        if (declared != 0)
            problems.push_back({QStringLiteral("no body part is stored, yet %1 body bytes are declared").arg(declared),
                                false});
        return;
    }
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
    const StreamCheck check = checkStream(stored.data, stored.size, declared);
    switch (check.status) {
    case StreamCheck::Exact:
        break;
    case StreamCheck::Shorter:
        problems.push_back(
            {QStringLiteral("%1 inflates to %2 bytes, %3 declared").arg(name).arg(check.length).arg(declared), false});
        break;
    case StreamCheck::Longer:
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

void checkModel(const BundleFile &bundle, int index, std::vector<ResourceProblem> &problems)
{
    const std::unique_ptr<CVRZModel> model(loadModel(bundle, index));
    if (!model) {
        problems.push_back({QStringLiteral("model does not parse: its header part describes meshes that its parts "
                                           "do not hold"),
                            false});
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

std::vector<ResourceProblem> checkResourceParts(const BundleFile &bundle, int index)
{
    std::vector<ResourceProblem> problems;
    if (index < 0 || index >= bundle.resourceCount()) {
        problems.push_back({QStringLiteral("no such resource: the bundle has %1").arg(bundle.resourceCount()), true});
        return problems;
    }
    checkPart(bundle, index, ResourcePart::Header, problems);
    checkPart(bundle, index, ResourcePart::Body, problems);
    return problems;
}

std::vector<ResourceProblem> checkResource(const BundleFile &bundle, int index)
{
    std::vector<ResourceProblem> problems = checkResourceParts(bundle, index);
    for (const ResourceProblem &p : problems) {
        if (p.unreadable)
            return problems; // the content cannot be looked at, and saying so again adds nothing
    }
    if (bundle.resource(index).type == ResourceModel)
        checkModel(bundle, index, problems);
    return problems;
}

QString unreadablePartReason(const BundleFile &bundle, int index)
{
    for (const ResourceProblem &p : checkResourceParts(bundle, index)) {
        if (p.unreadable)
            return p.text;
    }
    return QString();
}
