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
// A model file larger than this is not a model of this game (its parts hold at most 16 MiB).
constexpr qint64 kMostModelFileBytes = qint64(1) << 30;

inline bool looksLikeOurName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^Object_(\\d{1,9})$"));
    return pattern.match(name).hasMatch();
}

} // namespace vrz::modelimport

#endif
