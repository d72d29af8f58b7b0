#include "mantomarkdown.h"

#include <QRegularExpression>
#include <QStringList>

namespace vrz {
namespace {

enum class Font { Roman, Bold, Italic };

struct Run
{
    Font font;
    QString text;
    bool lineBreak = false; // .br
};
using Runs = QList<Run>;

void append(Runs &runs, Font font, const QString &text)
{
    if (text.isEmpty())
        return;
    if (!runs.isEmpty() && !runs.last().lineBreak && runs.last().font == font)
        runs.last().text += text;
    else
        runs.append({font, text});
}

// Text with its inline escapes: the font switches, the dash and the few others the pages use. font
// is the font the text starts in; a switch lasts to the end of the argument it is in.
bool parseText(const QString &text, Font font, Runs &runs, QString *error)
{
    Font previous = Font::Roman;
    QString pending;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\\')) {
            pending += c;
            continue;
        }
        if (++i == text.size()) {
            *error = QStringLiteral("a line ends in a backslash");
            return false;
        }
        const QChar e = text[i];
        if (e == QLatin1Char('-')) {
            pending += QLatin1Char('-');
        } else if (e == QLatin1Char('e') || e == QLatin1Char('\\')) {
            pending += QLatin1Char('\\');
        } else if (e == QLatin1Char(' ')) {
            pending += QLatin1Char(' ');
        } else if (e == QLatin1Char('&')) {
            // a zero-width mark that keeps a leading dot from reading as a request
        } else if (e == QLatin1Char('f') && i + 1 < text.size()) {
            append(runs, font, pending);
            pending.clear();
            const QChar f = text[++i];
            const Font next = f == QLatin1Char('B')   ? Font::Bold
                              : f == QLatin1Char('I') ? Font::Italic
                              : f == QLatin1Char('P') ? previous
                                                      : Font::Roman;
            if (f != QLatin1Char('B') && f != QLatin1Char('I') && f != QLatin1Char('R') && f != QLatin1Char('P')) {
                *error = QStringLiteral("unknown font \\f%1").arg(f);
                return false;
            }
            previous = font;
            font = next;
        } else {
            *error = QStringLiteral("unknown escape \\%1").arg(e);
            return false;
        }
    }
    append(runs, font, pending);
    return true;
}

// A request's arguments: words, or "quoted" words that may hold spaces ("" is a quote within them).
QStringList requestArguments(const QString &rest)
{
    QStringList args;
    int i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == QLatin1Char(' '))
            ++i;
        if (i == rest.size())
            break;
        QString arg;
        if (rest[i] == QLatin1Char('"')) {
            ++i;
            while (i < rest.size()) {
                if (rest[i] == QLatin1Char('"')) {
                    if (i + 1 < rest.size() && rest[i + 1] == QLatin1Char('"')) {
                        arg += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                arg += rest[i++];
            }
        } else {
            while (i < rest.size() && rest[i] != QLatin1Char(' '))
                arg += rest[i++];
        }
        args << arg;
    }
    return args;
}

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber();
}

// Plain and emphasised text: what Markdown would read as markup is escaped. An underscore inside a
// word (file_NNNN) is no markup and stays as it is, so the source reads as the page does.
QString escaped(const QString &text)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool inWord = i > 0 && i + 1 < text.size() && isWordChar(text[i - 1]) && isWordChar(text[i + 1]);
        if (c == QLatin1Char('\\') || c == QLatin1Char('*') || c == QLatin1Char('`') || c == QLatin1Char('<')
            || (c == QLatin1Char('_') && !inWord))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// Code spans hold their text literally; the fence is longer than any run of backticks inside.
QString codeSpan(const QString &text)
{
    int longest = 0;
    for (const QRegularExpressionMatch &m : QRegularExpression(QStringLiteral("`+")).globalMatch(text))
        longest = std::max(longest, int(m.capturedLength()));
    const QString fence(longest + 1, QLatin1Char('`'));
    const bool pad = text.startsWith(QLatin1Char('`')) || text.endsWith(QLatin1Char('`'));
    return pad ? fence + QLatin1Char(' ') + text + QLatin1Char(' ') + fence : fence + text + fence;
}

// Bold is what is typed as it stands (commands, options, file names), so it becomes code; italic
// is what the user fills in. Spaces at a run's edges go outside its markers, where Markdown needs
// them to see the markers at all.
QString markdown(const Runs &runs, const QString &continuation)
{
    QString out;
    for (const Run &run : runs) {
        if (run.lineBreak) {
            while (out.endsWith(QLatin1Char(' ')))
                out.chop(1);
            out += QStringLiteral("\\\n") + continuation;
            continue;
        }
        if (run.font == Font::Roman) {
            out += escaped(run.text);
            continue;
        }
        const QString core = run.text.trimmed();
        // Punctuation alone in a font (a full stop set in italic) cannot be marked up in Markdown.
        if (!core.contains(QRegularExpression(QStringLiteral("[[:alnum:]]")))) {
            out += run.font == Font::Bold && !core.isEmpty() ? codeSpan(core) : escaped(run.text);
            continue;
        }
        const int lead = int(run.text.indexOf(core));
        out += run.text.left(lead);
        out += run.font == Font::Bold ? codeSpan(core) : QLatin1Char('*') + escaped(core) + QLatin1Char('*');
        out += run.text.mid(lead + int(core.size()));
    }
    // Roff keeps the spaces of two joined pieces; one is enough between words.
    static const QRegularExpression spaces(QStringLiteral("(?<=\\S)  +"));
    out.replace(spaces, QStringLiteral(" "));
    // What would open a list, a heading or a quote at the start of a line stays text.
    static const QRegularExpression opener(QStringLiteral("^[#>+=|-]"));
    static const QRegularExpression numbered(QStringLiteral("^\\d+(?=[.)])"));
    if (opener.match(out).hasMatch())
        out.prepend(QLatin1Char('\\'));
    else if (const QRegularExpressionMatch m = numbered.match(out); m.hasMatch())
        out.insert(m.capturedEnd(), QLatin1Char('\\'));
    return out;
}

QString sentenceCase(const QString &heading)
{
    const QString lower = heading.toLower();
    return lower.left(1).toUpper() + lower.mid(1);
}

class Writer
{
public:
    void text(Runs runs)
    {
        Runs &target = m_WantTag ? m_Tag : m_Body;
        if (!target.isEmpty() && !target.last().lineBreak)
            append(target, Font::Roman, QStringLiteral(" "));
        for (Run &run : runs) {
            if (run.lineBreak || target.isEmpty() || target.last().lineBreak || target.last().font != run.font)
                target.append(run);
            else
                target.last().text += run.text;
        }
        m_WantTag = false;
    }
    void lineBreak()
    {
        Runs &target = m_WantTag ? m_Tag : m_Body;
        Run run{Font::Roman, QString()};
        run.lineBreak = true;
        target.append(run);
    }
    void paragraph()
    {
        flush();
        m_Item = false;
    }
    void taggedParagraph()
    {
        flush();
        m_Item = true;
        m_WantTag = true;
    }
    void heading(const QString &title)
    {
        paragraph();
        m_Blocks << QStringLiteral("### ") + sentenceCase(title);
    }
    QString finish()
    {
        flush();
        return m_Blocks.join(QStringLiteral("\n\n")) + QLatin1Char('\n');
    }

private:
    void flush()
    {
        if (m_Item && !m_Tag.isEmpty()) {
            QString item = QStringLiteral("- ") + markdown(m_Tag, QStringLiteral("  "));
            if (!m_Body.isEmpty())
                item += QStringLiteral("\\\n  ") + markdown(m_Body, QStringLiteral("  "));
            m_Blocks << item;
        } else if (!m_Body.isEmpty()) {
            m_Blocks << markdown(m_Body, QString());
        }
        m_Tag.clear();
        m_Body.clear();
    }

    QStringList m_Blocks;
    Runs m_Tag, m_Body;
    bool m_Item = false;
    bool m_WantTag = false;
};

} // namespace

bool manPageToMarkdown(const ManPage &page, QString *markdown, QString *error)
{
    Writer writer;
    const QStringList lines = page.roff.split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        const QString &line = lines[n];
        QString reason;
        const auto fail = [&](const QString &why) {
            *error = QStringLiteral("%1, line %2: %3").arg(page.title).arg(n + 1).arg(why);
            return false;
        };
        if (line.isEmpty() || line.startsWith(QLatin1String(".\\\"")))
            continue;
        if (!line.startsWith(QLatin1Char('.'))) {
            Runs runs;
            if (!parseText(line, Font::Roman, runs, &reason))
                return fail(reason);
            writer.text(runs);
            continue;
        }
        const int space = int(line.indexOf(QLatin1Char(' ')));
        const QString request = line.mid(1, space < 0 ? -1 : space - 1);
        const QStringList args = requestArguments(space < 0 ? QString() : line.mid(space + 1));
        if (request == QLatin1String("TH")) {
            continue;
        } else if (request == QLatin1String("SH")) {
            writer.heading(args.join(QLatin1Char(' ')));
        } else if (request == QLatin1String("PP") || request == QLatin1String("LP") || request == QLatin1String("P")) {
            writer.paragraph();
        } else if (request == QLatin1String("TP")) {
            writer.taggedParagraph();
        } else if (request == QLatin1String("br")) {
            writer.lineBreak();
        } else if (request == QLatin1String("B") || request == QLatin1String("I")) {
            Runs runs;
            if (!parseText(args.join(QLatin1Char(' ')), request == QLatin1String("B") ? Font::Bold : Font::Italic,
                           runs, &reason))
                return fail(reason);
            writer.text(runs);
        } else if (QRegularExpression(QStringLiteral("^[BIR]{2}$")).match(request).hasMatch()
                   && request[0] != request[1]) {
            // Two fonts taking turns, argument by argument, with nothing between the arguments.
            Runs runs;
            for (int a = 0; a < args.size(); ++a) {
                const QChar f = request[a % 2];
                const Font font = f == QLatin1Char('B') ? Font::Bold : f == QLatin1Char('I') ? Font::Italic : Font::Roman;
                if (!parseText(args[a], font, runs, &reason))
                    return fail(reason);
            }
            writer.text(runs);
        } else {
            return fail(QStringLiteral("the request .%1 is not known here").arg(request));
        }
    }
    *markdown = QStringLiteral("## ") + page.title + QStringLiteral("\n\n") + writer.finish();
    return true;
}

bool commandLineReference(const QList<ManPage> &pages, const QMap<QString, QString> &substitutions,
                          QString *markdown, QString *error)
{
    QString out = QStringLiteral(
        "# Command-line reference\n"
        "\n"
        "The manual pages of `vrzbundle` and `VRZBundleExplorer`, as `man` shows them once the package is\n"
        "installed. This page is made from `packaging/man/` by `./build.sh docs`: change the pages there.\n"
        "The [user guide](user-guide.md) shows the commands at work.\n");
    for (ManPage page : pages) {
        for (auto it = substitutions.begin(); it != substitutions.end(); ++it)
            page.roff.replace(QLatin1Char('@') + it.key() + QLatin1Char('@'), it.value());
        QString text;
        if (!manPageToMarkdown(page, &text, error))
            return false;
        out += QLatin1Char('\n') + text;
    }
    *markdown = out;
    return true;
}

QList<QPair<QString, QString>> commandLineReferencePages()
{
    return {{QStringLiteral("vrzbundle(1)"), QStringLiteral("vrzbundle.1.in")},
            {QStringLiteral("VRZBundleExplorer(1)"), QStringLiteral("VRZBundleExplorer.1.in")}};
}

} // namespace vrz
