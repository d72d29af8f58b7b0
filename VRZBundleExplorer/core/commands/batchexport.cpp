#include "commands/batchexport.h"

#include "commands/resourceexport.h"
#include "container/bundlefile.h"

namespace vrz {

namespace {

void finish(ExportSummary &summary, const ExportItem &item, const ExportItemDone &done)
{
    ++(item.ok ? summary.written : summary.failed);
    if (done)
        done(item);
}

bool stopsBefore(ExportSummary &summary, const ExportProceed &proceed, int handled, int index)
{
    summary.cancelled = proceed && !proceed(handled, index);
    return summary.cancelled;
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

TextureModelWriter::TextureModelWriter(const BundleFile &bundle)
    : m_Bundle(bundle)
    , m_Exporter(std::make_unique<ResourceExporter>(bundle))
{
}

TextureModelWriter::~TextureModelWriter() = default;

QString TextureModelWriter::extension(quint32 type, QString *why) const
{
    const QString extension = ResourceExporter::exportExtension(type);
    if (extension.isEmpty() && why)
        *why = wrongTypeReason(type, QStringLiteral("a texture or a model"));
    return extension;
}

bool TextureModelWriter::write(int index, const QString &path, QString *error)
{
    return m_Bundle.resource(index).type == ResourceTexture ? m_Exporter->exportTexture(index, path, error)
                                                            : m_Exporter->exportModel(index, path, error);
}

RawWriter::RawWriter(const BundleFile &bundle)
    : m_Exporter(std::make_unique<ResourceExporter>(bundle))
{
}

RawWriter::~RawWriter() = default;

QString RawWriter::extension(quint32, QString *) const
{
    return QStringLiteral(".vrz");
}

bool RawWriter::write(int index, const QString &path, QString *error)
{
    return m_Exporter->saveRaw(index, path, error);
}

bool exportItem(const BundleFile &bundle, int index, const QString &path, ItemWriter &writer, QString *error)
{
    if (!bundle.hasResource(index)) {
        if (error)
            *error = missingResourceItem(bundle, index).error;
        return false;
    }
    if (writer.extension(bundle.resource(index).type, error).isEmpty())
        return false;
    return writer.write(index, path, error);
}

ExportSummary exportItems(const BundleFile &bundle, const QString &dir, const std::vector<int> &indices,
                          ItemWriter &writer, const ExportItemDone &done, const ExportProceed &proceed)
{
    const QString prefix = exportPrefix(dir);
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
        const QString extension = writer.extension(bundle.resource(index).type, &item.error);
        if (!extension.isEmpty()) {
            item.path = prefix + resourceFileName(index, extension);
            item.ok = writer.write(index, item.path, &item.error);
        }
        finish(summary, item, done);
    }
    return summary;
}

ExportSummary exportRawResources(const BundleFile &bundle, const QString &dir, const std::vector<int> &indices,
                                 const ExportItemDone &done, const ExportProceed &proceed)
{
    RawWriter writer(bundle);
    return exportItems(bundle, dir, indices, writer, done, proceed);
}

ExportSummary exportResources(const BundleFile &bundle, const QString &dir, const std::vector<int> &indices,
                              const ExportItemDone &done, const ExportProceed &proceed)
{
    TextureModelWriter writer(bundle);
    return exportItems(bundle, dir, indices, writer, done, proceed);
}

} // namespace vrz
