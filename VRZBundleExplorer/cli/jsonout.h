#ifndef VRZ_CLI_JSONOUT_H
#define VRZ_CLI_JSONOUT_H

#include <QString>
#include <QtGlobal>

class Reporter;

// What --json prints: objects built key by key in a fixed order, so the text is the same on every
// run, and arrays streamed a line per element, so a list of millions costs no memory.

// A JSON string: quotes, backslashes and control characters escaped; text that is not UTF-8 (a file
// name of other bytes) has already become U+FFFD in the QString.
QString jsonString(const QString &text);

class JsonObject
{
public:
    JsonObject &add(const char *key, const QString &value);
    JsonObject &add(const char *key, const char *value) { return add(key, QString::fromUtf8(value)); }
    JsonObject &add(const char *key, qint64 value);
    JsonObject &add(const char *key, int value) { return add(key, qint64(value)); }
    JsonObject &add(const char *key, quint32 value) { return add(key, qint64(value)); }
    JsonObject &add(const char *key, bool value);
    JsonObject &addNull(const char *key);
    // value is JSON already: an object, an array, a number.
    JsonObject &addRaw(const char *key, const QString &value);
    // "{" and the members without the closing brace: the head of a document whose last member is an
    // array streamed after it.
    QString open() const;
    QString text() const { return open() + QLatin1Char('}'); }

private:
    QString m_Members;
};

// The index of a resource, or null for none (-1).
QString jsonIndex(int index);

// Prints "head[" then one element per line, each but the last followed by a comma, then "]tail":
// the element before is held back until the next one arrives or the array ends.
class JsonArrayLines
{
public:
    JsonArrayLines(Reporter &report, const QString &head);
    void add(const QString &element);
    // tail: what follows the closing bracket ("}" for a document, "}," inside another array).
    void finish(const QString &tail);

private:
    Reporter &m_Report;
    QString m_Pending;
    bool m_Any = false;
};

#endif
