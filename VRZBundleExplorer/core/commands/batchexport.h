#ifndef VRZ_BATCHEXPORT_H
#define VRZ_BATCHEXPORT_H

#include "container/bundleformat.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace vrz {

class BundleFile;
class DeferredCommits;
class ResourceExporter;
class TexturePictures;
enum class ModelFormat;

// The one loop behind "Extract all...", "RAW data extract all...", the window's single-resource
// exports and the command line's extract, raw and png: one file per listed resource, named
// file_NNNN plus the extension, written atomically into a directory, in the order given, by a
// writer that keeps its buffers from one resource to the next.

// How one resource went: the file written, or why nothing was.
struct ExportItem
{
    int index = -1;
    QString path; // the file the resource was (or would have been) written to; empty when none
    bool ok = false;
    QString error; // a short reason when not ok
    QString note;  // what the file holds that differs from the resource (a model's repairs), or empty
};
using ExportItemDone = std::function<void(const ExportItem &)>;

// Asked before each listed resource is reported, once every resource before it is done, with how
// many were handled before it and the resource's index; false stops the loop there, keeping every
// file of the resources before it (what the workers had begun beyond it is removed).
using ExportProceed = std::function<bool(int handled, int index)>;

struct ExportSummary
{
    int written = 0;
    int failed = 0;
    bool cancelled = false; // proceed stopped the loop before the end of the list
};

// dir itself when it ends in a slash or a backslash, otherwise dir followed by a slash.
QString exportPrefix(const QString &dir);

// Every resource, in index order.
std::vector<int> allResourceIndices(const BundleFile &bundle);
// The textures and models, the resources "Extract all..." writes.
std::vector<int> exportableResourceIndices(const BundleFile &bundle);

// Writes one resource to a file: what the one export loop calls for each listed resource. The
// DDS/OBJ export and the RAW dump are here; the command line adds its PNG pictures.
class ItemWriter
{
public:
    virtual ~ItemWriter() = default;
    // The file name extension for a resource of this type, or empty with why it is not written.
    virtual QString extension(quint32 type, QString *why) const = 0;
    // False with the reason carried up from where it failed. deferred, when given, takes the commits
    // of the files written, for the loop's batch; without it each file is committed on its own.
    virtual bool write(int index, const QString &path, DeferredCommits *deferred, QString *error) = 0;
    // At most how many bytes writing the resource may hold at once, told from its entry before any
    // of it is read: what the worker pool weighs against its memory cap. The default counts the
    // stored parts and both parts unpacked to their declared sizes.
    virtual quint64 memoryNeed(const ResourceInfo &info) const;
    // Lets go of the buffers kept from one resource to the next, once a large one is done.
    virtual void releaseMemory() {}
    // What the last write changed on the way, for its item's note; empty for most writers.
    virtual QString takeNote() { return QString(); }
};

using ItemWriterFactory = std::function<std::unique_ptr<ItemWriter>()>;

struct ExportOptions
{
    // Threads that unpack, convert and write resources side by side, each with a writer of its
    // own; 0 is one per core. Whatever the number, files, messages and failures come out the same
    // and in the same order.
    int workers = 0;
    // The memory the workers may hold at once for resources being written (what memoryNeed tells),
    // beyond a small share each: a bundle whose entries declare large parts is then worked by fewer
    // workers at a time instead of by all of them with their buffers at full size.
    quint64 memoryCap = quint64(512) << 20;
};

// The one export loop: each listed resource, in the order given, written by a writer as
// dir/file_NNNN plus its extension. A failed resource is reported with its reason and the loop goes on.
// The files are written as durable batches (DurableBatch): done hears of a file only once it is on
// disk under its final name. Temporary files a killed run left in dir are removed first.
ExportSummary exportItems(const BundleFile &bundle, const QString &dir, const std::vector<int> &indices,
                          const ItemWriterFactory &makeWriter, const ExportItemDone &done = {},
                          const ExportProceed &proceed = {}, const ExportOptions &options = {});
// One resource to a path the user chose, through the same writer and checks, with the plain atomic
// writer.
bool exportItem(const BundleFile &bundle, int index, const QString &path, ItemWriter &writer,
                QString *error = nullptr);

// How many workers options asks for on this machine.
int exportWorkerCount(const ExportOptions &options);

struct ModelExportOptions
{
    ModelFormat format{};       // OBJ unless told otherwise
    std::map<int, int> textures; // model index to the texture resource it carries
    // Makes one writer's picture source (each worker has its own); needed when textures is not empty.
    std::function<std::unique_ptr<TexturePictures>()> makePictures;
};

// Textures as DDS, models as OBJ or glb. A model's note says what it needed repaired.
class TextureModelWriter : public ItemWriter
{
public:
    explicit TextureModelWriter(const BundleFile &bundle, const ModelExportOptions &models = {});
    ~TextureModelWriter() override;
    QString extension(quint32 type, QString *why) const override;
    bool write(int index, const QString &path, DeferredCommits *deferred, QString *error) override;
    quint64 memoryNeed(const ResourceInfo &info) const override;
    void releaseMemory() override;
    QString takeNote() override;

private:
    const BundleFile &m_Bundle;
    ModelExportOptions m_Models;
    std::unique_ptr<TexturePictures> m_Pictures;
    std::unique_ptr<ResourceExporter> m_Exporter;
    QString m_Note;
    quint64 m_TextureNeed = 0; // the largest carried texture's picture work, told from its entry
};

// The unpacked bytes of any resource. A part that inflates short is padded with zeros, and the
// note says so.
class RawWriter : public ItemWriter
{
public:
    explicit RawWriter(const BundleFile &bundle);
    ~RawWriter() override;
    QString extension(quint32 type, QString *why) const override;
    bool write(int index, const QString &path, DeferredCommits *deferred, QString *error) override;
    void releaseMemory() override;
    QString takeNote() override;

private:
    std::unique_ptr<ResourceExporter> m_Exporter;
    QString m_Note;
};

// RAW dumps (file_NNNN.vrz) of the listed resources, any type.
ExportSummary exportRawResources(const BundleFile &bundle, const QString &dir, const std::vector<int> &indices,
                                 const ExportItemDone &done = {}, const ExportProceed &proceed = {},
                                 const ExportOptions &options = {});
// Textures as DDS (file_NNNN.dds) and models as OBJ (file_NNNN.obj). A listed resource of another
// type is a failure: callers that mean to skip them list exportableResourceIndices.
ExportSummary exportResources(const BundleFile &bundle, const QString &dir, const std::vector<int> &indices,
                              const ExportItemDone &done = {}, const ExportProceed &proceed = {},
                              const ExportOptions &options = {});

// For a listed index that the bundle does not have.
ExportItem missingResourceItem(const BundleFile &bundle, int index);

} // namespace vrz

#endif
