/*
 * Turns a command's output and the files below a directory into string lists and compares the
 * output with the lines a table expects. A test lists the directory before the command runs and
 * passes that list on afterwards to learn what was added. File lists are sorted, so the results do
 * not depend on the order in which the file system returns entries.
 */
#include "clilines.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QtTest>

namespace fixtures {

QStringList lines(const QString &text)
{
    // Only one empty piece is dropped: "a\n\n" gives "a" and "", while an empty text gives no
    // lines at all.
    QStringList l = text.split(QLatin1Char('\n'));
    if (!l.isEmpty() && l.last().isEmpty())
        l.removeLast();
    return l;
}

void compareLines(const QStringList &actual, const QStringList &expected, const char *stream)
{
    // Expecting "a" and "*" accepts "a" alone as well as "a", "b", "c"; without the star the
    // counts must be equal.
    const bool openEnded = !expected.isEmpty() && expected.last() == QLatin1String("*");
    const QStringList fixed = openEnded ? expected.mid(0, expected.size() - 1) : expected;
    if (openEnded ? actual.size() < fixed.size() : actual.size() != fixed.size())
        QFAIL(qPrintable(QStringLiteral("%1: expected\n%2\nbut got\n%3")
                             .arg(QLatin1String(stream), fixed.join('\n'), actual.join('\n'))));
    for (int i = 0; i < fixed.size(); ++i) {
        // escape() turns a star into \* and the replacement makes that .*, so all other special
        // characters stay literal. Anchoring makes the pattern cover the whole line.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(
            QRegularExpression::escape(fixed[i]).replace(QStringLiteral("\\*"), QStringLiteral(".*"))));
        if (!pattern.match(actual[i]).hasMatch())
            QFAIL(qPrintable(QStringLiteral("%1 line %2: expected\n%3\nbut got\n%4")
                                 .arg(QLatin1String(stream))
                                 .arg(i + 1)
                                 .arg(fixed[i], actual[i])));
    }
}

QStringList filesUnder(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir).relativeFilePath(it.next());
    files.sort();
    return files;
}

QStringList filesAdded(const QString &dir, const QStringList &before)
{
    QStringList added;
    for (const QString &f : filesUnder(dir)) {
        // Compares paths only, so a file that was there before and has been rewritten is not
        // reported.
        if (!before.contains(f))
            added << f;
    }
    return added;
}

QStringList fileNames(const QStringList &files)
{
    QStringList names;
    // "out/a.dds=128" gives "out/a.dds"; an entry without = is kept whole.
    for (const QString &f : files)
        names << f.section(QLatin1Char('='), 0, 0);
    names.sort();
    return names;
}

} // namespace fixtures
