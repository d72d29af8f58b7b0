// Writes the command-line reference from the manual pages: vrzman2md MANDIR OUTPUT
// (./build.sh docs: packaging/man into docs/command-line.md).
#include "container/atomicfile.h"
#include "mantomarkdown.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

using namespace vrz;

// Exits with 2 on wrong usage and 1 when reading, converting or writing fails. The output is
// written only after every page has been read and converted.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        err << "usage: vrzman2md MANDIR OUTPUT\n";
        return 2;
    }
    QList<ManPage> pages;
    // The list's order becomes the order of the sections, and one unreadable page ends the run.
    for (const auto &[title, file] : commandLineReferencePages()) {
        QFile source(QDir(args[1]).filePath(file));
        if (!source.open(QIODevice::ReadOnly)) {
            err << "vrzman2md: cannot read " << source.fileName() << ": " << source.errorString() << '\n';
            return 1;
        }
        pages.append({title, QString::fromUtf8(source.readAll())});
    }
    QString markdown, error;
    // Each @VRZ_APP_ID@ in the pages is replaced by the value of the macro of that name.
    if (!commandLineReference(pages, {{QStringLiteral("VRZ_APP_ID"), QStringLiteral(VRZ_APP_ID)}}, &markdown,
                              &error)) {
        err << "vrzman2md: " << error << '\n';
        return 1;
    }
    // Kept in a variable because the write is given a pointer into these bytes.
    const QByteArray bytes = markdown.toUtf8();
    if (!writeFileAtomically(args[2], {{bytes.constData(), qint64(bytes.size())}}, &error)) {
        err << "vrzman2md: cannot write " << args[2] << ": " << error << '\n';
        return 1;
    }
    return 0;
}
