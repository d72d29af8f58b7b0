/*
 * Keeps small pieces of window state in a QSettings store chosen at run time. One process-wide
 * place says where that store is, and each function opens it anew through open(), which gives null
 * while no place is chosen. Reads then return empty values and writes do nothing, so callers need
 * no check of their own. Choose the place before creating windows that read from it.
 */
#include "windowsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <memory>

namespace WindowSettings {

namespace {

enum class Where { None, ApplicationId, File };

// name holds the application id or the file path, depending on where.
struct Place
{
    Where where = Where::None;
    QString name;
};

Place &place()
{
    static Place p;
    return p;
}

// A fresh object per use: cheap, and every window of the process sees the same file.
std::unique_ptr<QSettings> open()
{
    const Place &p = place();
    switch (p.where) {
    case Where::None:
        return nullptr;
    case Where::ApplicationId:
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, p.name);
    case Where::File:
        return std::make_unique<QSettings>(p.name, QSettings::IniFormat);
    }
    return nullptr;
}

const QString kRecent = QStringLiteral("recentBundles");

// Gives one spelling per file, so that comparing strings finds duplicates: "/data/a/../b" becomes
// "/data/b". Relative paths resolve against the current directory; symbolic links are kept.
QString normalPath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

void writeRecent(QSettings &s, QStringList list)
{
    while (list.size() > kMaxRecentBundles)
        list.removeLast();
    s.setValue(kRecent, list);
}

} // namespace

void useApplicationId(const QString &id)
{
    place() = {Where::ApplicationId, id};
}

void useFile(const QString &path)
{
    place() = {Where::File, path};
}

void useNone()
{
    place() = {};
}

bool enabled()
{
    return place().where != Where::None;
}

QStringList recentBundles()
{
    const auto s = open();
    if (!s)
        return {};
    // The stored list may not come from writeRecent, so it is tidied on reading too. Duplicates go
    // before the cut, so they take no slots.
    QStringList list = s->value(kRecent).toStringList();
    list.removeAll(QString());
    list.removeDuplicates();
    while (list.size() > kMaxRecentBundles)
        list.removeLast();
    return list;
}

void addRecentBundle(const QString &path)
{
    const auto s = open();
    if (!s)
        return;
    const QString normal = normalPath(path);
    QStringList list = recentBundles();
    // Removing before prepending moves a known bundle to the front: adding c to a, b, c gives c,
    // a, b. A new one on a full list makes eleven, and the oldest drops off.
    list.removeAll(normal);
    list.prepend(normal);
    writeRecent(*s, list);
}

void removeRecentBundle(const QString &path)
{
    const auto s = open();
    if (!s)
        return;
    QStringList list = recentBundles();
    // The path as given goes too, in case it was stored unnormalised.
    list.removeAll(path);
    list.removeAll(normalPath(path));
    writeRecent(*s, list);
}

void clearRecentBundles()
{
    if (const auto s = open())
        s->remove(kRecent);
}

QString lastFolder(const QString &kind)
{
    const auto s = open();
    return s ? s->value(QStringLiteral("lastFolder/") + kind).toString() : QString();
}

void setLastFolder(const QString &kind, const QString &folder)
{
    if (const auto s = open())
        s->setValue(QStringLiteral("lastFolder/") + kind, QDir::cleanPath(folder));
}

QByteArray value(const QString &key)
{
    const auto s = open();
    return s ? s->value(key).toByteArray() : QByteArray();
}

void setValue(const QString &key, const QByteArray &value)
{
    if (const auto s = open())
        s->setValue(key, value);
}

} // namespace WindowSettings
