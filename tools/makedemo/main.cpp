// Writes the demo bundle: vrzmakedemo OUTPUT
#include "container/atomicfile.h"
#include "demobundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

using namespace vrz;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    // The program name counts as the first argument, so exactly one path must follow. Exit code 2
    // means wrong usage, 1 a failed write.
    if (args.size() != 2) {
        err << "usage: vrzmakedemo OUTPUT\n";
        return 2;
    }
    const QString path = args[1];
    const QByteArray bytes = demo::bundle();
    // Missing parent folders are created first; if that fails, the write is not tried.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())
        || !writeFileAtomically(path, {{bytes.constData(), qint64(bytes.size())}})) {
        err << "vrzmakedemo: cannot write " << path << '\n';
        return 1;
    }
    return 0;
}
