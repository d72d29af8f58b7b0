#ifndef VRZ_FAILURE_H
#define VRZ_FAILURE_H

#include <QString>

namespace vrz {

// Failures are results that carry their reason: this sets the reason where the caller asked for it
// and answers false, so that a check ends in `return fail(error, reason);`.
inline bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace vrz

#endif
