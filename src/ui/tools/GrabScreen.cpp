// brisvel-grab-screen <file.png>: saves the whole X screen (the $DISPLAY) as PNG. Used by scripts/run.sh and
// the footprint benchmark to show what the app displays on a headless X server.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        QTextStream(stderr) << "usage: brisvel-grab-screen <file.png>\n";
        return 2;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        QTextStream(stderr) << "brisvel-grab-screen: no screen\n";
        return 1;
    }
    const QPixmap shot = screen->grabWindow(0);
    if (shot.isNull() || !shot.save(arguments[1], "PNG")) {
        QTextStream(stderr) << "brisvel-grab-screen: could not save " << arguments[1] << "\n";
        return 1;
    }
    return 0;
}
