#include "commandline.h"
#include "mainwindow.h"
#include "windowsettings.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Help and version are answered before the application object exists, so they need no display.
    QStringList raw;
    for (int i = 1; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);
    const WindowArguments early = parseWindowArguments(raw);
    if (early.action == WindowArguments::Action::Help || early.action == WindowArguments::Action::Version) {
        const QString text = early.action == WindowArguments::Action::Help ? windowUsage() : windowVersion();
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(VRZ_VERSION));
    // Lets a Wayland desktop match the window with its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(VRZ_APP_ID));
    // Qt has taken its own options (-platform, -style, ...) out of the arguments by now.
    const WindowArguments args = parseWindowArguments(QApplication::arguments().mid(1));
    if (args.action == WindowArguments::Action::UsageError) {
        std::fprintf(stderr, "VRZBundleExplorer: %s\nTry 'VRZBundleExplorer --help'.\n",
                     args.error.toLocal8Bit().constData());
        return 2;
    }

    // Recent bundles, folders and the window's size are kept under the program's id.
    WindowSettings::useApplicationId(QStringLiteral(VRZ_APP_ID));

    int rc;
    {
        MainWindow window;
        startWindow(window, args);
        rc = app.exec();
    }
    return rc;
}
