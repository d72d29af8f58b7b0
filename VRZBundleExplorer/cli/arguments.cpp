/*
 * Turns the words of a command line into an Arguments value and checks what can be checked without
 * opening a bundle. parseArguments walks the list once: plain flags set a bool, and options with a
 * value are found by valueOption in kValueOptions, whose row names the function that checks and
 * stores the value. A word counts as an option only if its flag is in the allowed mask, so one
 * parser serves commands with different options. The functions that can refuse input return false
 * and put one message in *error; fields set before the refusal keep their values.
 */
#include "arguments.h"

#include "container/bundleformat.h"

#include <utility>

using namespace vrz;

bool typeMatches(TypeFilter filter, quint32 type)
{
    switch (filter) {
    case TypeFilter::Texture:
        return type == ResourceTexture;
    case TypeFilter::Model:
        return type == ResourceModel;
    case TypeFilter::Material:
        return type == ResourceMaterial;
    // The complement of the three named types, so each type number matches exactly one filter.
    case TypeFilter::Unknown:
        return type != ResourceTexture && type != ResourceModel && type != ResourceMaterial;
    }
    return false;
}

namespace {

bool parseType(const QString &value, Arguments &parsed, QString *error)
{
    static const std::pair<const char *, TypeFilter> names[] = {{"texture", TypeFilter::Texture},
                                                                {"model", TypeFilter::Model},
                                                                {"material", TypeFilter::Material},
                                                                {"unknown", TypeFilter::Unknown}};
    // A repeated --type replaces the earlier one. The reset also lets the test after the loop tell
    // whether this value matched, not an older one.
    parsed.type.reset();
    for (const auto &n : names) {
        if (value == QLatin1String(n.first))
            parsed.type = n.second;
    }
    if (!parsed.type) {
        *error = QStringLiteral("unknown type '%1': use texture, model, material or unknown").arg(value);
        return false;
    }
    parsed.typeText = value;
    return true;
}

bool parseJobs(const QString &value, Arguments &parsed, QString *error)
{
    // toInt clears ok for text that is no number and for one too big for an int. 0 is refused
    // here, although jobs = 0 is the default that stands for one thread per core.
    bool ok = false;
    const int jobs = value.toInt(&ok);
    // More threads than this would only wait for one another.
    if (!ok || jobs < 1 || jobs > 256) {
        *error = QStringLiteral("--jobs takes a number of threads from 1 to 256, not '%1'").arg(value);
        return false;
    }
    parsed.jobs = jobs;
    return true;
}

bool parseOutput(const QString &value, Arguments &parsed, QString *error)
{
    // "--output=" gets here with an empty value. Empty output means "not given" to parseArguments,
    // so it must not be stored.
    if (value.isEmpty()) {
        *error = QStringLiteral("--output needs a file name");
        return false;
    }
    parsed.output = value;
    return true;
}

bool parseModels(const QString &value, Arguments &parsed, QString *error)
{
    if (value != QLatin1String("glb") && value != QLatin1String("obj") && value != QLatin1String("obj-objects")) {
        *error = QStringLiteral("--models takes glb, obj or obj-objects, not '%1'").arg(value);
        return false;
    }
    // Both flags are written each time, so the last --models wins; "obj" leaves both false, which
    // is also the default.
    parsed.glbModels = value == QLatin1String("glb");
    parsed.objObjects = value == QLatin1String("obj-objects");
    return true;
}

bool parseWithTexture(const QString &value, Arguments &parsed, QString *error)
{
    // "7=12" gives model 7 and texture 12; "7", "7=" and "7=12=3" are refused, by the count of
    // sides or by parseIndex on an empty side.
    const QStringList sides = value.split(QLatin1Char('='));
    int model = 0;
    int texture = 0;
    QString why;
    if (sides.size() != 2 || !parseIndex(sides[0], &model, &why) || !parseIndex(sides[1], &texture, &why)) {
        *error = QStringLiteral("--with-texture takes MODEL=TEXTURE, two resource indices, not '%1'").arg(value);
        return false;
    }
    // Compared as numbers, so 7=1 and 0007=2 clash. One texture may still serve several models.
    for (const auto &given : parsed.textures) {
        if (given.first == model) {
            *error = QStringLiteral("--with-texture gives model %1 a texture twice").arg(resourceBaseName(model));
            return false;
        }
    }
    parsed.textures.emplace_back(model, texture);
    return true;
}

bool parseModText(const QString &value, QString *field)
{
    *field = value;
    return true;
}
bool parseModName(const QString &value, Arguments &parsed, QString *error)
{
    // Trimmed for the test only: the name is stored with its spaces as typed.
    if (value.trimmed().isEmpty()) {
        *error = QStringLiteral("--name needs a name for the mod");
        return false;
    }
    return parseModText(value, &parsed.modName);
}
bool parseModVersion(const QString &value, Arguments &parsed, QString *)
{
    return parseModText(value, &parsed.modVersion);
}
bool parseModAuthor(const QString &value, Arguments &parsed, QString *)
{
    return parseModText(value, &parsed.modAuthor);
}
bool parseModDescription(const QString &value, Arguments &parsed, QString *)
{
    return parseModText(value, &parsed.modDescription);
}

// The options that take a value.
struct ValueOption
{
    // Several rows may share one flag: OptionModMeta admits --name, --version, --author and
    // --description together.
    CommandOption flag;
    const char *name;
    const char *shortName; // or null
    const char *needs;     // what a missing value is, for the message
    // Checks the value and stores it; on false it has set the message.
    bool (*parse)(const QString &, Arguments &, QString *);
};
const ValueOption kValueOptions[] = {
    {OptionType, "--type", nullptr, "a value: texture, model, material or unknown", parseType},
    {OptionJobs, "--jobs", "-j", "a number of threads", parseJobs},
    {OptionOutput, "--output", "-o", "a file name", parseOutput},
    {OptionModels, "--models", nullptr, "a value: glb, obj or obj-objects", parseModels},
    {OptionWithTexture, "--with-texture", nullptr, "MODEL=TEXTURE", parseWithTexture},
    {OptionModMeta, "--name", nullptr, "a name", parseModName},
    {OptionModMeta, "--version", nullptr, "a version text", parseModVersion},
    {OptionModMeta, "--author", nullptr, "a name", parseModAuthor},
    {OptionModMeta, "--description", nullptr, "a text", parseModDescription},
};

// Finds the row for arg, or null when no allowed option fits. The row's long name must be followed
// by '=' or by nothing, so "--types" is not taken for --type; a short name must be the whole word,
// so "-j4" and "-j=4" match nothing.
const ValueOption *valueOption(const QString &arg, unsigned allowed)
{
    for (const ValueOption &option : kValueOptions) {
        const QLatin1String name(option.name);
        if ((allowed & option.flag)
            && (arg == name || (arg.startsWith(name) && arg.mid(name.size()).startsWith(QLatin1Char('=')))
                || (option.shortName && arg == QLatin1String(option.shortName))))
            return &option;
    }
    return nullptr;
}

} // namespace

// parsed must come in freshly made: only what the arguments mention is written, and --with-texture
// pairs are appended.
bool parseArguments(const QStringList &args, unsigned allowed, Arguments &parsed, QString *error)
{
    if (args.isEmpty()) {
        *error = QStringLiteral("no command given");
        return false;
    }
    parsed.command = args.first();
    bool optionsEnded = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        // A lone "-" is positional, and after "--" so is everything else, a second "--" included.
        if (optionsEnded || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            parsed.positional << a;
        } else if (a == QLatin1String("--")) {
            optionsEnded = true;
        } else if ((allowed & OptionTsv) && a == QLatin1String("--tsv")) {
            parsed.tsv = true;
        } else if ((allowed & OptionJson) && a == QLatin1String("--json")) {
            parsed.json = true;
        } else if ((allowed & OptionResize) && a == QLatin1String("--resize")) {
            parsed.resize = true;
        } else if ((allowed & OptionInPlace) && a == QLatin1String("--in-place")) {
            parsed.inPlace = true;
        } else if ((allowed & OptionDryRun) && a == QLatin1String("--dry-run")) {
            parsed.dryRun = true;
        } else if ((allowed & OptionPartial) && a == QLatin1String("--partial")) {
            parsed.partial = true;
        } else if ((allowed & OptionOverride) && a == QLatin1String("--override")) {
            parsed.override = true;
        } else if (const ValueOption *option = valueOption(a, allowed)) {
            // "--type texture" or "--type=texture"; the short forms take the next argument only.
            const int equals = a.indexOf(QLatin1Char('='));
            if (equals < 0 && i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs %2").arg(a, QLatin1String(option->needs));
                return false;
            }
            // The next argument is taken whatever it looks like, so "--jobs -5" hands "-5" to
            // parseJobs. Only the first '=' separates: "--with-texture=7=12" passes on "7=12".
            if (!option->parse(equals < 0 ? args[++i] : a.mid(equals + 1), parsed, error))
                return false;
        } else {
            *error = QStringLiteral("'%1' is not an option of %2").arg(a, parsed.command);
            return false;
        }
    }
    // Checked after the loop, so the order of the two options does not matter.
    if (parsed.json && parsed.tsv) {
        *error = QStringLiteral("--json and --tsv exclude each other");
        return false;
    }
    if (parsed.inPlace && !parsed.output.isEmpty()) {
        *error = QStringLiteral("--output and --in-place exclude each other");
        return false;
    }
    return true;
}

bool parseIndex(const QString &text, int *index, QString *error)
{
    // toInt alone would let "+7" or " 7" through. Nine digits reach 999999999 at most, below the
    // int limit of 2147483647, so the conversion cannot overflow. *index is untouched on failure.
    bool digitsOnly = !text.isEmpty() && text.size() <= 9;
    for (const QChar c : text)
        digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!digitsOnly) {
        *error = QStringLiteral("'%1' is not a resource index").arg(text);
        return false;
    }
    *index = text.toInt();
    return true;
}
