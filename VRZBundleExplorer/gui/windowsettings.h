#ifndef VRZ_WINDOWSETTINGS_H
#define VRZ_WINDOWSETTINGS_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the window remembers from one run to the next: the recent bundles, the last folder of each
// kind of file dialog, the window's size and its splitter. Nothing is kept until the program says
// where: the application under its id, a test in a file of its own. Windows made before that (the
// tests of everything else) neither read nor write anything, so no run depends on an earlier one.
namespace WindowSettings {

constexpr int kMaxRecentBundles = 10;

// The user's settings file for the application id ($XDG_CONFIG_HOME/ID.conf on Linux).
void useApplicationId(const QString &id);
// An INI file of its own, for tests.
void useFile(const QString &path);
// Nothing remembered from now on.
void useNone();
bool enabled();

// Most recent first, at most kMaxRecentBundles, absolute paths.
QStringList recentBundles();
void addRecentBundle(const QString &path);
void removeRecentBundle(const QString &path);
void clearRecentBundles();

// kind names the dialog: "bundle", "texture", "model", "raw", "png", "folder". Empty when unknown.
QString lastFolder(const QString &kind);
void setLastFolder(const QString &kind, const QString &folder);

QByteArray value(const QString &key);
void setValue(const QString &key, const QByteArray &value);

} // namespace WindowSettings

#endif
