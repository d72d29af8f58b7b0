/*
 * Builds JSON as text by appending to strings. The add overloads and addNull only format their
 * value and hand it to addRaw, which escapes the key and places the separators; JsonArrayLines
 * sends elements that are JSON already to a Reporter. A key added twice appears twice in the text,
 * so callers keep keys distinct.
 */
#include "jsonout.h"

#include "reporter.h"

QString jsonString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            // Padded with zeros to four hex digits, so 0x1b ends in 001b. Other characters, halves
            // of a surrogate pair included, pass through unchanged.
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

JsonObject &JsonObject::addRaw(const char *key, const QString &value)
{
    if (!m_Members.isEmpty())
        m_Members += QLatin1String(", ");
    m_Members += jsonString(QString::fromUtf8(key)) + QLatin1String(": ") + value;
    return *this;
}

JsonObject &JsonObject::add(const char *key, const QString &value)
{
    return addRaw(key, jsonString(value));
}

JsonObject &JsonObject::add(const char *key, qint64 value)
{
    return addRaw(key, QString::number(value));
}

JsonObject &JsonObject::add(const char *key, bool value)
{
    return addRaw(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

JsonObject &JsonObject::addNull(const char *key)
{
    return addRaw(key, QStringLiteral("null"));
}

QString JsonObject::open() const
{
    return QLatin1Char('{') + m_Members;
}

QString jsonIndex(int index)
{
    // Any negative index gives null, not only -1.
    return index < 0 ? QStringLiteral("null") : QString::number(index);
}

JsonArrayLines::JsonArrayLines(Reporter &report, const QString &head)
    : m_Report(report)
{
    m_Report.line(head + QLatin1Char('['));
}

void JsonArrayLines::add(const QString &element)
{
    // m_Any says whether an element is held. Of two elements, the first is printed here with its
    // comma, the second by finish without one.
    if (m_Any)
        m_Report.line(m_Pending + QLatin1Char(','));
    m_Pending = QStringLiteral("  ") + element;
    m_Any = true;
}

void JsonArrayLines::finish(const QString &tail)
{
    // With no element added, only the head and the closing bracket are printed: an empty array.
    if (m_Any)
        m_Report.line(m_Pending);
    m_Report.line(QLatin1Char(']') + tail);
}
