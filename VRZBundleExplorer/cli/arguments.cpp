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

} // namespace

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
        if (optionsEnded || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            parsed.positional << a;
        } else if (a == QLatin1String("--")) {
            optionsEnded = true;
        } else if ((allowed & OptionTsv) && a == QLatin1String("--tsv")) {
            parsed.tsv = true;
        } else if ((allowed & OptionResize) && a == QLatin1String("--resize")) {
            parsed.resize = true;
        } else if ((allowed & OptionType) && a == QLatin1String("--type")) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("--type needs a value: texture, model, material or unknown");
                return false;
            }
            if (!parseType(args[++i], parsed, error))
                return false;
        } else if ((allowed & OptionType) && a.startsWith(QLatin1String("--type="))) {
            if (!parseType(a.mid(7), parsed, error))
                return false;
        } else if ((allowed & OptionJobs) && (a == QLatin1String("--jobs") || a == QLatin1String("-j"))) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a number of threads").arg(a);
                return false;
            }
            if (!parseJobs(args[++i], parsed, error))
                return false;
        } else if ((allowed & OptionJobs) && a.startsWith(QLatin1String("--jobs="))) {
            if (!parseJobs(a.mid(7), parsed, error))
                return false;
        } else {
            *error = QStringLiteral("'%1' is not an option of %2").arg(a, parsed.command);
            return false;
        }
    }
    return true;
}

bool parseIndex(const QString &text, int *index, QString *error)
{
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
