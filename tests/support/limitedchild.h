#ifndef VRZ_TEST_LIMITEDCHILD_H
#define VRZ_TEST_LIMITEDCHILD_H

#include <QString>
#include <QtGlobal>

#include <functional>

namespace fixtures {

// Runs work in a child process whose files may not grow past limit bytes (none when limit is
// negative), as a full quota or a small disk does it; SIGXFSZ is ignored so the write fails with
// EFBIG instead of killing the child. The limit and anything else work does stay in the child.
struct ChildResult
{
    bool exited = false; // the child ran work to its end
    bool ok = false;     // what work returned
    QString error;       // what work left in its argument
};
ChildResult runLimited(qint64 limit, const std::function<bool(QString *)> &work);

} // namespace fixtures

#endif
