#ifndef VRZ_CLI_ARGUMENTS_H
#define VRZ_CLI_ARGUMENTS_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <utility>
#include <vector>

enum class TypeFilter { Texture, Model, Material, Unknown };
bool typeMatches(TypeFilter filter, quint32 type);

// The options a command takes, as flags of its row in the command table.
enum CommandOption : unsigned {
    OptionTsv = 1,
    OptionType = 2,
    OptionResize = 4,
    OptionJobs = 8,
    OptionModels = 16,      // --models glb|obj|obj-objects
    OptionWithTexture = 32, // --with-texture MODEL=TEXTURE, repeatable
    OptionOutput = 64,
    OptionInPlace = 128,
    OptionJson = 256,
    OptionModMeta = 512, // mod create: --name, --version, --author, --description
    OptionDryRun = 1024,
    OptionPartial = 2048,
    OptionOverride = 4096,
};

struct Arguments
{
    QString command;
    QStringList positional;
    bool tsv = false;
    bool json = false; // --json: one JSON document ("format": 1) instead of the text
    bool resize = false;
    int jobs = 0; // worker threads; 0: one per core
    QString output; // --output: where a rebuilt bundle goes instead of BUNDLE.temp
    bool inPlace = false;
    std::optional<TypeFilter> type;
    QString typeText;
    bool glbModels = false;                     // --models glb
    bool objObjects = false;                    // --models obj-objects
    std::vector<std::pair<int, int>> textures;  // --with-texture: model index, texture index
    // mod create's description of the mod
    QString modName;
    QString modVersion;
    QString modAuthor;
    QString modDescription;
    bool dryRun = false;
    bool partial = false;
    bool override = false;
};

// Splits args (the command first) into options and positional arguments; options may stand anywhere
// and "--" ends them. allowed: the CommandOption flags the command takes.
bool parseArguments(const QStringList &args, unsigned allowed, Arguments &parsed, QString *error);

// "7" or "0007"; at most nine digits, so the value fits an int.
bool parseIndex(const QString &text, int *index, QString *error);

#endif
