#ifndef VRZ_MODPACKAGE_H
#define VRZ_MODPACKAGE_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace vrz {

class BundleFile;
struct ContentId;

// A mod travels as a ZIP archive (".vrzmod") that any unzip reads: "mod.json" at its root says what
// it changes, and each new part that it brings lies under "parts/<sha256>", its unpacked bytes
// deflated, once however many changes share it.
constexpr int kModFormat = 1;
// A part of a resource unpacks to at most what the 24 bits of a size word hold.
constexpr quint32 kModPartLimit = 0xFFFFFF;
// mod.json is a few hundred bytes per change; anything larger is no description of a mod.
constexpr qint64 kModJsonLimit = qint64(16) << 20;

// One unpacked part named by its content.
struct PartRecord
{
    QByteArray sha256; // 32 bytes
    quint32 size = 0;
    bool absent = false; // a body part the resource does not have
};

// What a resource holds, as a mod records it: the base a change expects, the content it brings, a
// neighbour that places it.
struct ContentRecord
{
    quint32 type = 0;
    PartRecord header;
    PartRecord body;
    bool damaged = false; // named by its stored bytes: it does not unpack

    static ContentRecord of(const ContentId &id, quint32 headerSize, quint32 bodySize, bool bodyAbsent);
    // Whether resource index of bundle holds this: its type and unpacked sizes are compared first,
    // from the entry table, so that only a likely match is unpacked.
    bool mayBe(const BundleFile &bundle, int index) const;
    bool sameAs(const ContentId &id) const;
};

struct ModChange
{
    QString bundle; // relative to the game folder, '/' between folders
    int index = 0;
    quint32 type = 0;
    ContentRecord base;
    ContentRecord replacement;         // "new" in mod.json
    std::vector<ContentRecord> before; // up to two, the nearest last
    std::vector<ContentRecord> after;  // up to two, the nearest first
};

struct ModInfo
{
    QString name;
    QString version;
    QString author;
    QString description;
    QString programVersion;
    std::vector<ModChange> changes;
};

// The entry name of a part: "parts/" and 64 lowercase hex digits.
QString modPartEntryName(const QByteArray &sha256);

// mod.json as the package holds it, and back. parseModJson checks every field: a malformed or
// unknown document is refused with the reason.
QByteArray modJson(const ModInfo &info);
bool parseModJson(const QByteArray &json, ModInfo *info, QString *error = nullptr);

// Whether a bundle path of a mod is one that stays inside the game folder: relative, '/' between
// non-empty names that are neither "." nor "..", no backslash or NUL. why receives the reason.
bool isSafeModPath(const QString &path, QString *why = nullptr);

// Writes a package through the program's atomic writer, as one forward stream: parts first, as
// they are added, mod.json last. Nothing is at path until finish succeeds.
class ModWriter
{
public:
    explicit ModWriter(const QString &path);
    ~ModWriter();
    ModWriter(const ModWriter &) = delete;
    ModWriter &operator=(const ModWriter &) = delete;

    bool open(QString *error = nullptr);
    // Adds the unpacked bytes of a part unless a part of the same content is in already; record
    // receives its name and size.
    bool addPart(const QByteArray &bytes, PartRecord *record, QString *error = nullptr);
    bool finish(const ModInfo &info, QString *error = nullptr);
    qint64 partsWritten() const { return qint64(m_Written.size()); }

    struct State; // the archive and the file under it, shared with the library's callbacks

private:
    std::unique_ptr<State> m_State;
    std::set<QByteArray> m_Written;
};

// A package read and checked whole: every entry name safe, no links, no name twice, mod.json well
// formed, and every part it names present, of the size it says and of the content its name says,
// with no more inflated from the archive than a ZIP of its size can honestly hold. Nothing is
// written while it is read.
struct ModPackage
{
    QString path;
    QByteArray sha256; // of the package file
    qint64 size = 0;
    ModInfo info;
};

// Called with each part a reader was asked for, once checked; false stops the read with the
// reason the callback gives.
using ModPartVisitor = std::function<bool(const QByteArray &sha256, const QByteArray &bytes, QString *error)>;

bool readModPackage(const QString &path, ModPackage *out, QString *error = nullptr);
// Reads the package again and hands over the parts named in wanted, each checked again against its
// name, so that a package changed on disk since it was read is refused, not trusted.
bool readModParts(const QString &path, const std::set<QByteArray> &wanted, const ModPartVisitor &visit,
                  QString *error = nullptr);

} // namespace vrz

#endif
