/*
 * Turns the program's arguments into a WindowArguments value and applies it to the main window.
 * parseWindowArguments only fills in the result and never touches a window, so help, version and
 * usage errors can be handled before one exists. startWindow then uses the tools flag and the
 * bundle path.
 */
#include "commandline.h"

#include "mainwindow.h"

namespace {

const char kUsage[] =
    "Usage: VRZBundleExplorer [--tools] [BUNDLE]\n"
    "\n"
    "The window of VRZ:KR Bundle Explorer. With BUNDLE (a resource bundle: *.bndl, *.bundle, *.bin)\n"
    "it starts with that bundle open, as File > Open... would open it.\n"
    "\n"
    "Options:\n"
    "  --tools        enable the Tools menu: the DDS -> VRZ converter and the bundle assembler\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "  --             end of the options: what follows is the bundle, even if it starts with -\n"
    "\n"
    "Qt's own options (-platform offscreen, -style fusion, ...) are taken too.\n"
    "vrzbundle does the window's work from the command line, for scripts: vrzbundle --help.\n";

} // namespace

WindowArguments parseWindowArguments(const QStringList &args)
{
    WindowArguments result;
    // Without a "--", indexOf gives -1 and mid(0, -1) returns the whole list, so every argument is
    // searched.
    const QStringList options = args.mid(0, args.indexOf(QLatin1String("--")));
    if (options.contains(QLatin1String("--help")) || options.contains(QLatin1String("-h"))) {
        result.action = WindowArguments::Action::Help;
        return result;
    }
    if (options.contains(QLatin1String("--version"))) {
        result.action = WindowArguments::Action::Version;
        return result;
    }

    QStringList bundles;
    bool optionsEnded = false;
    // Only the first "--" is special. "--tools -- --tools" enables the menu and opens a bundle
    // named "--tools"; a second "--" would count as a bundle name.
    for (const QString &arg : args) {
        if (!optionsEnded && arg == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded && arg == QLatin1String("--tools")) {
            result.tools = true;
        } else if (!optionsEnded && arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            // A lone "-" is a name, not an option; the open reports it like any file it cannot read.
            result.action = WindowArguments::Action::UsageError;
            result.error = QStringLiteral("unknown option '%1'").arg(arg);
            return result;
        } else {
            bundles << arg;
        }
    }
    // Checked after the loop, so an unknown option is reported ahead of a surplus bundle.
    if (bundles.size() > 1) {
        result.action = WindowArguments::Action::UsageError;
        result.error = QStringLiteral("one bundle at a time: %1 were given").arg(bundles.size());
        return result;
    }
    if (!bundles.isEmpty())
        result.bundle = bundles.first();
    return result;
}

QString windowUsage()
{
    return QString::fromLatin1(kUsage);
}

QString windowVersion()
{
    // VRZ_VERSION has to be a macro that expands to a string literal, or QStringLiteral does not
    // compile.
    return QStringLiteral("VRZBundleExplorer %1\n").arg(QStringLiteral(VRZ_VERSION));
}

void startWindow(MainWindow &window, const WindowArguments &args)
{
    window.setToolsEnabled(args.tools);
    window.show();
    // Opened once the window is up, so that a failure's message box stands over it.
    if (!args.bundle.isEmpty())
        window.openBundlePath(args.bundle);
}
