// Entry point. Until the tray application lands this only reports what the build contains.
#include "BuildConfig.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brisvel"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(BuildConfig::version));
    QTextStream(stdout) << "Brisvel " << BuildConfig::version << " (" << BuildConfig::appIdentifier
                        << "): the mixer window is not part of this build yet.\n";
    return 0;
}
