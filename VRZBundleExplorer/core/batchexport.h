#ifndef VRZ_BATCHEXPORT_H
#define VRZ_BATCHEXPORT_H

#include <QString>

#include <functional>
#include <vector>

class BundleFile;

// The loops behind "Extract all...", "RAW data extract all..." and the command line's extract and
// raw: one file per listed resource, named file_NNNN plus the extension, written atomically into a
// directory, in the order given, through one ResourceExporter that keeps its buffers from one
// resource to the next. A failed resource is reported with the reason the exporter gives, and the
// loop goes on.

// How one resource went: the file written, or why nothing was.
struct ExportItem
{
    int index = -1;
    QString path; // the file the resource was (or would have been) written to; empty when none
    bool ok = false;
    QString error; // a short reason when not ok
};
using ExportItemDone = std::function<void(const ExportItem &)>;

// Asked before each listed resource with how many were handled before it and the resource's
// index; false stops the loop there, keeping every file written so far.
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

// RAW dumps (file_NNNN.vrz) of the listed resources, any type.
ExportSummary exportRawResources(const BundleFile &bundle, const QString &dir, const std::vector<int> &indices,
                                 const ExportItemDone &done = {}, const ExportProceed &proceed = {});
// Textures as DDS (file_NNNN.dds) and models as OBJ (file_NNNN.obj). A listed resource of another
// type is a failure: callers that mean to skip them list exportableResourceIndices.
ExportSummary exportResources(const BundleFile &bundle, const QString &dir, const std::vector<int> &indices,
                              const ExportItemDone &done = {}, const ExportProceed &proceed = {});

// For a listed index that the bundle does not have.
ExportItem missingResourceItem(const BundleFile &bundle, int index);

#endif
