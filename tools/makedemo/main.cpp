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
    QStringList args = app.arguments().mid(1);
    // An option is never taken for the name of the file to write; "--" lets a file be called so.
    const qsizetype end = args.indexOf(QLatin1String("--"));
    const QStringList options = args.mid(0, end);
    if (options.contains(QLatin1String("--help")) || options.contains(QLatin1String("-h"))) {
        QTextStream(stdout) << "usage: vrzmakedemo OUTPUT\nWrites the demo bundle to OUTPUT.\n";
        return 0;
    }
    for (const QString &arg : options) {
        if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            err << "vrzmakedemo: unknown option '" << arg << "'\nusage: vrzmakedemo OUTPUT\n";
            return 2;
        }
    }
    if (end >= 0)
        args.removeAt(end);
    if (args.size() != 1) {
        err << "usage: vrzmakedemo OUTPUT\n";
        return 2;
    }
    const QString path = args[0];
    const QByteArray bytes = demo::bundle();
    QString error = QStringLiteral("cannot make the folder of ") + path;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())
        || !writeFileAtomically(path, {{bytes.constData(), qint64(bytes.size())}}, &error)) {
        err << "vrzmakedemo: " << error << '\n';
        return 1;
    }
    return 0;
}
