#ifndef VRZ_MODELIMPORTCOMMON_H
#define VRZ_MODELIMPORTCOMMON_H

// What the model readers and the making of the parts share; not for use outside them.

#include "container/failure.h"

#include <QRegularExpression>
#include <QString>

#include <cstddef>

namespace vrz::modelimport {

// A strip holds 16-bit indices, so a mesh can address this many vertices.
constexpr size_t kMostVertices = 65536;

// What a model of the game can hold bounds what a model file can need: its header and body parts
// hold at most 2^24 - 1 bytes each. Every count a file declares is checked against these before
// any work in proportion to it, so a small file cannot ask for gigabytes or minutes.
constexpr quint64 kMostPartBytes = 0xFFFFFF;
// The header part counts its meshes in 16 bits.
constexpr quint64 kMostMeshes = 0xFFFF;
// Every vertex takes a record of at least 36 bytes in the body.
constexpr quint64 kMostModelVertices = kMostPartBytes / 36;
// Every triangle takes at least one 16-bit index of a strip in the body.
constexpr quint64 kMostTriangles = kMostPartBytes / 2;
constexpr quint64 kMostCorners = kMostTriangles * 3;
// A file (and all of a glTF's buffers together) larger than a small multiple of the two parts is
// not a model of this game; this much still leaves room for the pictures an export may carry.
constexpr qint64 kMostModelFileBytes = qint64(8) * qint64(kMostPartBytes + 1);

inline bool looksLikeOurName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^Object_(\\d{1,9})$"));
    return pattern.match(name).hasMatch();
}

} // namespace vrz::modelimport

#endif
