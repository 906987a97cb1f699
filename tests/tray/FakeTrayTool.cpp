// brisvel-fake-tray: a StatusNotifierItem watcher with one host on the session bus, for trying the app by
// hand on a desktop without a panel (a headless compositor, Xvfb). Prints each item that registers.
#include "FakeStatusNotifierWatcher.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    FakeStatusNotifierWatcher watcher;
    QObject::connect(&watcher, &FakeStatusNotifierWatcher::StatusNotifierItemRegistered, &app,
                     [](const QString &item) { QTextStream(stdout) << "registered " << item << Qt::endl; });
    if (!watcher.appearOn(QDBusConnection::sessionBus())) {
        QTextStream(stderr) << "brisvel-fake-tray: the session bus refused org.kde.StatusNotifierWatcher\n";
        return 1;
    }
    return QCoreApplication::exec();
}
