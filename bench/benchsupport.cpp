
#include "benchsupport.h"
#include "fixtures.h"

#include <QHash>
#include <QTemporaryDir>

#include <memory>

namespace benchsupport {

namespace {
std::unique_ptr<QTemporaryDir> &dir()
{
    static std::unique_ptr<QTemporaryDir> d;
    return d;
}
QHash<QString, QString> &files()
{
    static QHash<QString, QString> f;
    return f;
}
} // namespace

QString tempDir()
{
    if (!dir())
        dir() = std::make_unique<QTemporaryDir>();
    return dir()->path();
}

QString cachedFile(const QString &name, const std::function<QByteArray()> &make)
{
    auto it = files().find(name);
    if (it != files().end())
        return *it;
    const QString path = tempDir() + QLatin1Char('/') + name;
    fixtures::writeFile(path, make());
    files().insert(name, path);
    return path;
}

void cleanup()
{
    files().clear();
    dir().reset();
}

} // namespace benchsupport
