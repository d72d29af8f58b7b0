// Writes the demo bundle: vrzmakedemo OUTPUT
// or the demo game and its patch: vrzmakedemo --game FOLDER (FOLDER/game and FOLDER/patched)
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
    if (args.size() == 3 && args[1] == QLatin1String("--game")) {
        const QDir folder(args[2]);
        for (const auto &[side, files] : {std::pair{QStringLiteral("game"), demo::gameFiles()},
                                         std::pair{QStringLiteral("patched"), demo::patchedFiles()}}) {
            for (const auto &[name, bytes] : files) {
                const QString path = folder.filePath(side + QLatin1Char('/') + name);
                if (!QDir().mkpath(QFileInfo(path).absolutePath())
                    || !writeFileAtomically(path, {{bytes.constData(), qint64(bytes.size())}})) {
                    err << "vrzmakedemo: cannot write " << path << '\n';
                    return 1;
                }
            }
        }
        return 0;
    }
    if (args.size() != 2) {
        err << "usage: vrzmakedemo OUTPUT | vrzmakedemo --game FOLDER\n";
        return 2;
    }
    const QString path = args[1];
    const QByteArray bytes = demo::bundle();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())
        || !writeFileAtomically(path, {{bytes.constData(), qint64(bytes.size())}})) {
        err << "vrzmakedemo: cannot write " << path << '\n';
        return 1;
    }
    return 0;
}
