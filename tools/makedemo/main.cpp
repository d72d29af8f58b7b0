// Writes the demo bundle: vrzmakedemo OUTPUT
// or the demo game and its patch: vrzmakedemo --game FOLDER (FOLDER/game and FOLDER/patched)
#include "container/atomicfile.h"
#include "demobundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

using namespace vrz;

namespace {
// A demo file, in a folder made for it when there is none yet.
bool writeDemoFile(const QString &path, const QByteArray &bytes, QTextStream &err)
{
    QString error = QStringLiteral("cannot make the folder of ") + path;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())
        || !writeFileAtomically(path, {{bytes.constData(), qint64(bytes.size())}}, &error)) {
        err << "vrzmakedemo: " << error << '\n';
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    QStringList args = app.arguments().mid(1);
    // An option is never taken for the name of the file to write; "--" lets a file be called so.
    const qsizetype end = args.indexOf(QLatin1String("--"));
    const QStringList options = args.mid(0, end);
    const char usage[] = "usage: vrzmakedemo OUTPUT | vrzmakedemo --game FOLDER\n";
    if (options.contains(QLatin1String("--help")) || options.contains(QLatin1String("-h"))) {
        QTextStream(stdout) << usage
                            << "Writes the demo bundle to OUTPUT, or the demo game and its patch to FOLDER/game and "
                               "FOLDER/patched.\n";
        return 0;
    }
    if (options.size() == 2 && options[0] == QLatin1String("--game")) {
        const QDir folder(options[1]);
        for (const auto &[side, files] : {std::pair{QStringLiteral("game"), demo::gameFiles()},
                                         std::pair{QStringLiteral("patched"), demo::patchedFiles()}}) {
            for (const auto &[name, bytes] : files) {
                if (!writeDemoFile(folder.filePath(side + QLatin1Char('/') + name), bytes, err))
                    return 1;
            }
        }
        return 0;
    }
    for (const QString &arg : options) {
        if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            err << "vrzmakedemo: unknown option '" << arg << "'\n" << usage;
            return 2;
        }
    }
    if (end >= 0)
        args.removeAt(end);
    if (args.size() != 1) {
        err << usage;
        return 2;
    }
    return writeDemoFile(args[0], demo::bundle(), err) ? 0 : 1;
}
