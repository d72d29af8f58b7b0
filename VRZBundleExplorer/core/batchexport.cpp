#include "batchexport.h"

#include "bundlecheck.h"
#include "bundlefile.h"
#include "rawresource.h"

namespace {

ExportItem noSuchResource(const BundleFile &bundle, int index)
{
    ExportItem item;
    item.index = index;
    item.error = QStringLiteral("no such resource: the bundle has %1").arg(bundle.resourceCount());
    return item;
}

// The reason is worked out only after a failure, so the loop itself stays as lean as the dump.
QString failureReason(const BundleFile &bundle, int index, const QString &path)
{
    const QString unreadable = unreadablePartReason(bundle, index);
    return unreadable.isEmpty() ? QStringLiteral("could not write %1").arg(path) : unreadable;
}

void finish(ExportSummary &summary, const ExportItem &item, const ExportItemDone &done)
{
    ++(item.ok ? summary.written : summary.failed);
    if (done)
        done(item);
}

} // namespace

QString exportPrefix(const QString &dir)
{
    if (dir.endsWith(QLatin1Char('/')) || dir.endsWith(QLatin1Char('\\')))
        return dir;
    return dir + QLatin1Char('/');
}

std::vector<int> allResourceIndices(const BundleFile &bundle)
{
    std::vector<int> indices(size_t(bundle.resourceCount()));
    for (int i = 0; i < bundle.resourceCount(); ++i)
        indices[size_t(i)] = i;
    return indices;
}

std::vector<int> exportableResourceIndices(const BundleFile &bundle)
{
    std::vector<int> indices;
    for (int i = 0; i < bundle.resourceCount(); ++i) {
        const quint32 type = bundle.resource(i).type;
        if (type == ResourceTexture || type == ResourceModel)
            indices.push_back(i);
    }
    return indices;
}

ExportSummary exportRawResources(const BundleFile &bundle, const QString &dir, const std::vector<int> &indices,
                                 const ExportItemDone &done)
{
    const QString prefix = exportPrefix(dir);
    // Reused across the loop: a fresh buffer per resource pays a page fault per 4 KiB first touched.
    ByteVector header;
    ByteVector body;
    ExportSummary summary;
    for (const int index : indices) {
        if (index < 0 || index >= bundle.resourceCount()) {
            finish(summary, noSuchResource(bundle, index), done);
            continue;
        }
        ExportItem item;
        item.index = index;
        item.path = prefix + resourceFileName(index, QStringLiteral(".vrz"));
        item.ok = saveRawResource(bundle, index, item.path, header, body);
        if (!item.ok)
            item.error = failureReason(bundle, index, item.path);
        finish(summary, item, done);
    }
    return summary;
}
