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
}

#endif
