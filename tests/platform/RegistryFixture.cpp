/*
 * Builds the temporary process tree and desktop entry folders that a LinuxAppRegistry reads in
 * tests. The constructor creates the folders before the registry that is pointed at them.
 * Afterwards tests add or remove process folders and entries as plain files; writing an entry also
 * drops the registry's caches, while process files are just changed on disk. The options can be
 * copied for a registry with other settings over the same folders.
 */
#include "RegistryFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

// Creates missing parent folders and replaces old content. A file that cannot be opened is skipped
// silently.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(content);
    }
}

} // namespace

void ensureCoreApplication()
{
    // QCoreApplication keeps references to argc and argv, so they have to live as long as it does;
    // hence static.
    static int argc = 1;
    static char name[] = "brisvel-test";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        new QCoreApplication(argc, argv); // lives for the whole test program
    }
}

RegistryFixture::RegistryFixture()
{
    QDir().mkpath(procRoot());
    QDir().mkpath(dataHome() + QLatin1String("/applications"));
    QDir().mkpath(dataDir() + QLatin1String("/applications"));
    m_registry = std::make_unique<LinuxAppRegistry>(options());
}

LinuxAppRegistryOptions RegistryFixture::options() const
{
    LinuxAppRegistryOptions options;
    options.procRoot = procRoot();
    options.dataHome = dataHome();
    options.dataDirs = {dataDir()};
    // In order of preference: an entry without Name[de_DE] falls back to Name[de].
    options.languages = {QStringLiteral("de_DE"), QStringLiteral("de")};
    // Zero lets no snapshot outlive the question it was made for.
    options.snapshotLifetime = std::chrono::milliseconds(0);
    options.readInBackground = false; // each answer from the trees as the test left them
    return options;
}

// NOLINTNEXTLINE(readability-make-member-function-const): it changes the fixture's process files
void RegistryFixture::addProcess(std::int32_t pid, const QString &comm, const QString &exe,
                                 const QString &unit, std::uint64_t startTime)
{
    const QString dir = procRoot() + QLatin1Char('/') + QString::number(pid);
    QDir().mkpath(dir);
    writeFile(dir + QLatin1String("/comm"), comm.toUtf8() + '\n');
    QByteArray stat = QByteArray::number(pid) + " (" + comm.toUtf8() + ") S";
    // The text so far holds fields 1 to 3: pid, name and state. Eighteen zeros fill 4 to 21, so
    // the start time lands in field 22, where Linux puts it.
    for (int field = 4; field <= 21; ++field) {
        stat += " 0";
    }
    stat += ' ' + QByteArray::number(static_cast<qulonglong>(startTime)) + " 0 0\n";
    writeFile(dir + QLatin1String("/stat"), stat);
    // symlink() fails on an existing name, so a link left by an earlier call for the same pid has
    // to go first.
    QFile::remove(dir + QLatin1String("/exe"));
    if (!exe.isEmpty()) {
        static_cast<void>(
            ::symlink(QFile::encodeName(exe).constData(), QFile::encodeName(dir + "/exe").constData()));
        // Arguments in cmdline end with a zero byte; this one holds just the program.
        writeFile(dir + QLatin1String("/cmdline"), QFile::encodeName(exe) + '\0');
    }
    // Without a unit the process sits in a login session's scope, which names no application.
    writeFile(dir + QLatin1String("/cgroup"),
              unit.isEmpty()
                  ? QByteArray("0::/user.slice/user-1000.slice/session-2.scope\n")
                  : "0::/user.slice/user-1000.slice/user@1000.service/app.slice/" + unit.toUtf8() + '\n');
}

// NOLINTNEXTLINE(readability-make-member-function-const): it changes the fixture's process files
void RegistryFixture::removeProcess(std::int32_t pid)
{
    QDir(procRoot() + QLatin1Char('/') + QString::number(pid)).removeRecursively();
}

void RegistryFixture::writeDesktopFile(const QString &relativePath, const QString &text, bool inDataHome)
{
    const QString folder = (inDataHome ? dataHome() : dataDir()) + QLatin1String("/applications/");
    writeFile(folder + relativePath, text.toUtf8());
    // The registry may have indexed the folders already, so it is told to read them again.
    m_registry->invalidateCaches();
}

void RegistryFixture::addApplication(const QString &desktopId, const QString &name, const QString &icon,
                                     const QString &exec, bool visible)
{
    // Optional keys are left out when empty instead of being written without a value.
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\n").arg(name);
    if (!icon.isEmpty()) {
        text += QStringLiteral("Icon=%1\n").arg(icon);
    }
    if (!exec.isEmpty()) {
        text += QStringLiteral("Exec=%1\n").arg(exec);
    }
    if (!visible) {
        text += QStringLiteral("NoDisplay=true\n");
    }
    writeDesktopFile(desktopId + QLatin1String(".desktop"), text);
}
