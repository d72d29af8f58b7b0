// The manual pages against the programs' own --help: a command or option added to a program and
// forgotten in its page fails here. (The package check runs the bash completion against --help.)
#include "commandline.h"
#include "commands.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>
#include <QtTest>

namespace {

QString vrzbundleHelp()
{
    QString out, err;
    QTextStream o(&out), e(&err);
    runCli({QStringLiteral("--help")}, o, e);
    o.flush();
    return out;
}

QString packagingFile(const QString &name)
{
    QFile f(QStringLiteral(VRZ_PACKAGING_DIR "/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // Roff writes a dash as \- and switches fonts with \fB, \fI, \fR, \fP.
    return QString::fromUtf8(f.readAll())
        .replace(QStringLiteral("\\-"), QStringLiteral("-"))
        .remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
}

QStringList matches(const QString &text, const QString &pattern)
{
    QStringList found;
    auto it = QRegularExpression(pattern, QRegularExpression::MultilineOption).globalMatch(text);
    while (it.hasNext())
        found << it.next().captured(1);
    found.removeDuplicates();
    return found;
}

// The commands of vrzbundle's help: the words that open the lines of its "Commands:" block.
QStringList commands(const QString &help)
{
    const QString block = help.section(QStringLiteral("Commands:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
    return matches(block, QStringLiteral("^  ([a-z0-9]+)\\b"));
}

} // namespace

class TestDocs : public QObject
{
    Q_OBJECT

private slots:
    void everyCommandAndOptionDocumented_data();
    void everyCommandAndOptionDocumented();
};

void TestDocs::everyCommandAndOptionDocumented_data()
{
    QTest::addColumn<QString>("help");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("entries"); // patterns the page must hold besides every option
    const QString cli = vrzbundleHelp();
    const QStringList cliCommands = commands(cli);
    QVERIFY(cliCommands.contains(QStringLiteral("assemble")) && cliCommands.size() >= 8);
    // Each command has its paragraph under COMMANDS, which opens with the command's name in bold.
    QStringList paragraphs;
    for (const QString &c : cliCommands)
        paragraphs << QStringLiteral("^\\.TP\n\\.B[IR]? ") + c + QStringLiteral("\\b");
    QTest::newRow("vrzbundle.1") << cli << packagingFile(QStringLiteral("man/vrzbundle.1.in")) << paragraphs;
    QTest::newRow("VRZBundleExplorer.1") << windowUsage() << packagingFile(QStringLiteral("man/VRZBundleExplorer.1.in"))
                                         << QStringList();
}

void TestDocs::everyCommandAndOptionDocumented()
{
    QFETCH(QString, help);
    QFETCH(QString, page);
    QFETCH(QStringList, entries);
    QVERIFY(!page.isEmpty());
    const QStringList options = matches(help, QStringLiteral("(--[a-z][a-z-]*)"));
    QVERIFY(options.contains(QStringLiteral("--version")));
    for (const QString &option : options)
        entries << QStringLiteral("(^|[^a-z-])") + option + QStringLiteral("($|[^a-z-])");
    for (const QString &entry : entries) {
        const QRegularExpression pattern(entry, QRegularExpression::MultilineOption);
        QVERIFY2(page.contains(pattern), qPrintable(entry + QStringLiteral(": not in the page")));
    }
}

QTEST_GUILESS_MAIN(TestDocs)
#include "test_docs.moc"
