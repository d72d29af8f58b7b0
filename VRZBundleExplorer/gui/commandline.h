#ifndef VRZ_COMMANDLINE_H
#define VRZ_COMMANDLINE_H

#include <QString>
#include <QStringList>

class MainWindow;

// What the window was asked for on its command line. A file manager's "Open with" and a
// double-click on a bundle pass the bundle's path as the one argument.
struct WindowArguments
{
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    bool tools = false;  // --tools: the Tools menu is enabled
    QString bundle;      // the bundle to open at start; empty: none
    QString error;       // what was wrong, for UsageError
};

// args are the arguments after the program's name, without Qt's own options when the application
// object has already taken them out. --help and --version anywhere before a "--" win over anything
// else, as in vrzbundle; "--" ends the options, so a bundle may be called --tools.
WindowArguments parseWindowArguments(const QStringList &args);

QString windowUsage();
QString windowVersion();

// What main() does with the parsed arguments once the window exists: the Tools menu, the window
// shown, then the bundle opened over it, as File > Open... would open it.
void startWindow(MainWindow &window, const WindowArguments &args);

#endif
