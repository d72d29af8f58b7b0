// The manual pages against the programs' own --help: a command or option added to a program and
// forgotten in its page fails here. (The package check runs the bash completion against --help.)
// The command-line reference in docs/ against the manual pages it is made from.
#include "commandline.h"
#include "commands.h"
#include "mantomarkdown.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

QString sourceFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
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
    void manPageMarkdown_data();
    void manPageMarkdown();
    void commandLineReferenceIsTheManualPages();
    void everyLinkLeadsSomewhere();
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

void TestDocs::manPageMarkdown_data()
{
    QTest::addColumn<QString>("roff");
    QTest::addColumn<QString>("markdown"); // empty: refused
    QTest::newRow("alternating fonts, nothing between the arguments")
        << ".BR list \" [\" \\-\\-tsv ] \" \\fIbundle\\fP\"\n.IR outdir /file_NNNN.dds"
        << "`list` [`--tsv`] *bundle* *outdir*/file_NNNN.dds";
    QTest::newRow("an inline switch lasts to the end of its argument")
        << ".BI \\-\\-jobs \" n\\fR, \" \\-j \" n\""
        << "`--jobs` *n*, `-j` *n*";
    QTest::newRow("sections, tagged paragraphs, line breaks")
        << ".SH EXIT STATUS\n.TP\n.B 0\nEverything was done.\n.TP\n.B 2\nA usage error\n.br\nor worse."
        << "### Exit status\n\n- `0`\\\n  Everything was done.\n\n- `2`\\\n  A usage error\\\n  or worse.";
    QTest::newRow("what Markdown reads as markup stays text")
        << "\\- files *.bndl, <dir>, a_b and _c_\n.PP\n1. not a list"
        << "\\- files \\*.bndl, \\<dir>, a_b and \\_c\\_\n\n1\\. not a list";
    QTest::newRow("a request the reference does not know") << ".RS\nindented" << QString();
    QTest::newRow("an escape it does not know") << "a \\(em b" << QString();
}

void TestDocs::manPageMarkdown()
{
    QFETCH(QString, roff);
    QFETCH(QString, markdown);
    QString out, error;
    const bool ok = vrz::manPageToMarkdown({QStringLiteral("t(1)"), roff}, &out, &error);
    QCOMPARE(ok, !markdown.isEmpty());
    if (ok)
        QCOMPARE(out, QStringLiteral("## t(1)\n\n") + markdown + QLatin1Char('\n'));
    else
        QVERIFY2(error.startsWith(QStringLiteral("t(1), line ")), qPrintable(error));
}

// The reference is the pages' own text: a page changed without ./build.sh docs fails here, and the
// first line that differs says where.
void TestDocs::commandLineReferenceIsTheManualPages()
{
    QList<vrz::ManPage> pages;
    for (const auto &[title, file] : vrz::commandLineReferencePages())
        pages.append({title, sourceFile(QStringLiteral(VRZ_PACKAGING_DIR "/man/") + file)});
    QString expected, error;
    QVERIFY2(vrz::commandLineReference(pages, {{QStringLiteral("VRZ_APP_ID"), QStringLiteral(VRZ_APP_ID)}}, &expected,
                                       &error),
             qPrintable(error));
    const QString committed = sourceFile(QStringLiteral(VRZ_DOCS_DIR "/command-line.md"));
    const QStringList want = expected.split(QLatin1Char('\n')), have = committed.split(QLatin1Char('\n'));
    for (int i = 0; i < std::max(want.size(), have.size()); ++i) {
        const QString w = want.value(i, QStringLiteral("(end of file)")), h = have.value(i, QStringLiteral("(end of file)"));
        QVERIFY2(w == h, qPrintable(QStringLiteral("docs/command-line.md, line %1, is not the manual pages' text "
                                                   "(run ./build.sh docs):\n  has:  %2\n  made: %3")
                                        .arg(i + 1)
                                        .arg(h, w)));
    }
}

// The README and the pages link each other, the pictures and headings: a page renamed, a picture not
// taken or a heading reworded would leave a link that leads nowhere.
void TestDocs::everyLinkLeadsSomewhere()
{
    const QDir docs(QStringLiteral(VRZ_DOCS_DIR));
    QStringList files{docs.absoluteFilePath(QStringLiteral("../README.md"))};
    for (const QString &name : docs.entryList({QStringLiteral("*.md")}, QDir::Files))
        files << docs.absoluteFilePath(name);
    // A heading's anchor as the repository's page shows it: lower case, punctuation dropped, spaces
    // as dashes.
    const auto anchors = [](const QString &text) {
        QStringList found;
        for (QString heading : matches(text, QStringLiteral("^#+ (.*)$")))
            found << heading.toLower()
                         .remove(QRegularExpression(QStringLiteral("[^\\w\\- ]")))
                         .replace(QLatin1Char(' '), QLatin1Char('-'));
        return found;
    };
    int links = 0;
    for (const QString &file : files) {
        const QString text = sourceFile(file);
        QVERIFY2(!text.isEmpty(), qPrintable(file));
        auto it = QRegularExpression(QStringLiteral("\\]\\(([^)\\s]*)\\)")).globalMatch(text);
        while (it.hasNext()) {
            const QString link = it.next().captured(1);
            if (link.contains(QLatin1String("://")))
                continue;
            ++links;
            const QString path = link.section(QLatin1Char('#'), 0, 0), anchor = link.section(QLatin1Char('#'), 1);
            const QString target = path.isEmpty() ? file : QFileInfo(file).dir().absoluteFilePath(path);
            const QString where = QFileInfo(file).fileName() + QStringLiteral(": ") + link;
            QVERIFY2(QFileInfo(target).isFile(), qPrintable(where + QStringLiteral(": no such file")));
            if (!anchor.isEmpty())
                QVERIFY2(anchors(sourceFile(target)).contains(anchor),
                         qPrintable(where + QStringLiteral(": no such heading")));
        }
    }
    QVERIFY(links > 10);
}

QTEST_GUILESS_MAIN(TestDocs)
#include "test_docs.moc"
