#ifndef VRZ_TESTKIT_BYTES_H
#define VRZ_TESTKIT_BYTES_H

// Byte helpers for code that builds or inspects files byte by byte: the fixture builder, tests,
// benchmarks, fuzz targets and the demo bundle. Words go in and out in this machine's byte order,
// which is the files' own: the core refuses to build anywhere else.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace fixtures {

quint32 get32(const void *p);
void put32(void *p, quint32 v);
quint32 get32(const QByteArray &b, qsizetype offset);
void put32(QByteArray &b, qsizetype offset, quint32 v);
void put16(QByteArray &b, qsizetype offset, quint16 v);

// The same bytes in the other container: the core reads and fills std::vector<quint8>, the tests
// compare QByteArray. A vector is sized exactly, so the sanitizer build flags any read past its end.
QByteArray toBytes(const std::vector<quint8> &v);
QByteArray toBytes(const quint8 *p, size_t n);
std::vector<quint8> toVector(const QByteArray &b);

// Bytes from small numbers: bytes({0x78, 0x9C}).
QByteArray bytes(std::initializer_list<int> list);
// size bytes that no compressor can shrink, the same for the same seed.
QByteArray noise(int size, quint32 seed);

bool writeFile(const QString &path, const QByteArray &bytes);
// The whole file, or nothing when it cannot be read.
QByteArray readAll(const QString &path);

} // namespace fixtures

#endif
