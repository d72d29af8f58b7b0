#include "commandline.h"
#include "desktoppalette.h"
#include "mainwindow.h"
#include "windowsettings.h"

#include <QApplication>

#include "container/inputfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The arguments from their bytes: a bundle whose name is not UTF-8 must still be the file opened.
QStringList argumentsOf(int argc, char *argv[])
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << vrz::pathFromNative(QByteArray(argv[i]));
    return args;
}

} // namespace

int main(int argc, char *argv[])
{
    // First of all: no file opened later may take the number of a closed stdout or stderr.
    const unsigned closed = vrz::openClosedStandardDescriptors();
    // Help and version are answered before the application object exists, so they need no display.
    const WindowArguments early = parseWindowArguments(argumentsOf(argc, argv));
    if (early.action == WindowArguments::Action::Help || early.action == WindowArguments::Action::Version) {
        const QString text = early.action == WindowArguments::Action::Help ? windowUsage() : windowVersion();
        // Text that never reached its reader is a write error, as for any command-line tool.
        errno = EBADF;
        const bool written = !(closed & 2u) && std::fputs(text.toLocal8Bit().constData(), stdout) >= 0
                             && std::fflush(stdout) == 0;
        if (!written) {
            std::fprintf(stderr, "VRZBundleExplorer: write error: %s\n", std::strerror(errno));
            return 1;
        }
        return 0;
    }

    QApplication app(argc, argv);
    // The desktop's dark or light colours, where the platform theme did not bring them itself.
    QApplication::setPalette(desktopPalette(QApplication::palette(), qEnvironmentVariable("GTK_THEME")));
    QApplication::setApplicationVersion(QStringLiteral(VRZ_VERSION));
    // Lets a Wayland desktop match the window with its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(VRZ_APP_ID));
    // Qt has taken its own options (-platform, -style, ...) out of argv by now.
    const WindowArguments args = parseWindowArguments(argumentsOf(argc, argv));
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
