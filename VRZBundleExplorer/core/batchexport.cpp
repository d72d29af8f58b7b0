/*
 * Exports a list of a bundle's resources into a folder, one file each, either raw or in a format
 * chosen by type. A failed item is counted and passed to done, and the loop goes on; proceed,
 * asked before each index, is what ends a run early. The returned summary counts written and
 * failed items and leaves out indices that were not reached.
 */
#include "batchexport.h"

#include "bundlefile.h"
#include "resourceexport.h"

namespace {

void finish(ExportSummary &summary, const ExportItem &item, const ExportItemDone &done)
{
    ++(item.ok ? summary.written : summary.failed);
    if (done)
        done(item);
}

// proceed gets the number of items already handled and the index about to start; without a
// callback the run goes on to its end. For indices 4 and 9 it is asked with (0, 4), then (1, 9).
bool stopsBefore(ExportSummary &summary, const ExportProceed &proceed, int handled, int index)
{
    summary.cancelled = proceed && !proceed(handled, index);
    return summary.cancelled;
}

} // namespace

// Lets callers append a file name directly: "out" becomes "out/", while "out/" comes back
// unchanged. A trailing backslash also counts as a separator.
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

// Keeps bundle order and leaves out types without an export extension, which exportResources would
// report as failures.
std::vector<int> exportableResourceIndices(const BundleFile &bundle)
{
    std::vector<int> indices;
    for (int i = 0; i < bundle.resourceCount(); ++i) {
        if (!ResourceExporter::exportExtension(bundle.resource(i).type).isEmpty())
            indices.push_back(i);
    }
    return indices;
}

ExportItem missingResourceItem(const BundleFile &bundle, int index)
{
    ExportItem item;
    item.index = index;
    item.error = QStringLiteral("no such resource: the bundle has %1").arg(bundle.resourceCount());
    return item;
}

ExportSummary exportRawResources(const BundleFile &bundle, const QString &dir, const std::vector<int> &indices,
                                 const ExportItemDone &done, const ExportProceed &proceed)
{
    const QString prefix = exportPrefix(dir);
    ResourceExporter exporter(bundle);
    ExportSummary summary;
    int handled = 0;
    for (const int index : indices) {
        if (stopsBefore(summary, proceed, handled++, index))
            break;
        if (!bundle.hasResource(index)) {
            finish(summary, missingResourceItem(bundle, index), done);
            continue;
        }
        ExportItem item;
        item.index = index;
        item.path = prefix + resourceFileName(index, QStringLiteral(".vrz"));
        item.ok = exporter.saveRaw(index, item.path, &item.error);
        finish(summary, item, done);
    }
    return summary;
}

ExportSummary exportResources(const BundleFile &bundle, const QString &dir, const std::vector<int> &indices,
                              const ExportItemDone &done, const ExportProceed &proceed)
{
    const QString prefix = exportPrefix(dir);
    ResourceExporter exporter(bundle);
    ExportSummary summary;
    int handled = 0;
    for (const int index : indices) {
        if (stopsBefore(summary, proceed, handled++, index))
            break;
        // Indices come from the caller and may not exist in the bundle, so this check has to come
        // before the resource's type is read.
        if (!bundle.hasResource(index)) {
            finish(summary, missingResourceItem(bundle, index), done);
            continue;
        }
        ExportItem item;
        item.index = index;
        const quint32 type = bundle.resource(index).type;
        const QString extension = ResourceExporter::exportExtension(type);
        if (extension.isEmpty()) {
            item.error = wrongTypeReason(type, QStringLiteral("a texture or a model"));
            finish(summary, item, done);
            continue;
        }
        item.path = prefix + resourceFileName(index, extension);
        // Types without an extension were turned away above, so whatever is not a texture here is
        // exported as a model.
        item.ok = type == ResourceTexture ? exporter.exportTexture(index, item.path, &item.error)
                                          : exporter.exportModel(index, item.path, &item.error);
        finish(summary, item, done);
    }
    return summary;
}
