#ifndef VRZ_BENCHSUPPORT_H
#define VRZ_BENCHSUPPORT_H

#include <QByteArray>
#include <QString>

#include <functional>

namespace benchsupport {
// A temporary folder for the inputs the benchmarks make; removed at exit.
QString tempDir();
// Writes the file once per run and returns its path.
QString cachedFile(const QString &name, const std::function<QByteArray()> &make);
void cleanup();

// The bundle of the all-resources commands: 1,000 textures, about 256 MiB unpacked. Shared so the
// window's loops and the command line are timed on the same file.
QString commandsBundle();
// The bundle of many small resources: 10,000 of an unknown type whose RAW dumps are 4 KiB each.
QString smallResourcesBundle();
// About 1 GiB: 4,000 textures whose 268,000-byte bodies are stored uncompressed (the rebuild never
// looks inside a copied part, and the input is made in a fraction of the time that compressing a
// gigabyte would take). The rebuild's and the mods' rows share it.
QString largeBundle();
constexpr int kLargeBundleResources = 4000;
constexpr int kLargeBundleBodySize = 268000;
}

#endif
