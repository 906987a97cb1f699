// Entry point: a tray application on the user's PipeWire session, or with "--simulate" on simulated
// hardware with synthetic players. "--open-window" also opens the panel in a standalone window;
// "--autostart" (a start at login) gives the desktop's tray time to appear. "--help" and "--version" print
// and exit. "brisvel ctl …" drives a running instance; a second start asks the running one to show its panel.
#include "AllocatorSettings.h"
#include "AppRegistry.h"
#include "AudioMixer.h"
#include "BrisvelApp.h"
#include "BuildConfig.h"
#include "CommandLine.h"
#include "ControlClient.h"
#include "ControlService.h"
#include "CtlCommand.h"
#include "DemoSession.h"
#include "DesktopColourScheme.h"
#include "IconThemeFallback.h"
#include "KeyboardShortcuts.h"
#include "LaunchAtLoginControl.h"
#include "LinuxAppRegistry.h"
#include "Logging.h"
#include "PipeWireHardware.h"
#include "QtMainQueue.h"
#include "QuitOnSignals.h"
#include "UserDefaults.h"
#include "VolumeOsd.h"
#include "WirePlumberStateCleanup.h"
#include "WirePlumberStateGuard.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QIcon>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

namespace {

// Asks the instance that owns the bus name to show itself; the exit code of this start, or nothing when that
// instance was already gone (it was quitting), so this start may take the name after all. An instance that
// won the name a moment ago may not have exported its object yet; it is given a few seconds to do so.
std::optional<int> handOverToRunningInstance(bool openWindow, const QDeadlineTimer &deadline)
{
    const auto isOneOf = [](const QString &name, std::initializer_list<const char *> names) {
        return std::any_of(names.begin(), names.end(),
                           [&](const char *n) { return name == QLatin1String(n); });
    };
    const ControlClient running(QDBusConnection::sessionBus());
    for (;;) {
        const ControlClient::Result result = openWindow ? running.openWindow() : running.showPanel();
        if (result.ok) {
            return 0;
        }
        if (isOneOf(result.errorName, {"org.freedesktop.DBus.Error.ServiceUnknown",
                                       "org.freedesktop.DBus.Error.NameHasNoOwner"})) {
            return std::nullopt;
        }
        const bool notYetExported =
            isOneOf(result.errorName,
                    {"org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.UnknownMethod",
                     "org.freedesktop.DBus.Error.UnknownInterface"});
        if (!notYetExported || deadline.hasExpired()) {
            QTextStream(stderr) << "Brisvel is already running but did not answer: " << result.errorMessage
                                << "\n";
            return 1;
        }
        QThread::msleep(100);
    }
}

// The backend is given no app-id resolver: the mixer resolves every process the server knows no id for
// through the registry itself, in one place (AppCatalog).
std::unique_ptr<hal::AudioHardware> makePipeWireHardware(QObject *mainThreadContext)
{
    hal::PipeWireHardwareOptions options;
    options.mainQueue = qtMainQueue(mainThreadContext);
    options.log = [](const std::string &message) {
        qCInfo(lcPipeWire).noquote() << QString::fromStdString(message);
    };
    return std::make_unique<hal::PipeWireHardware>(std::move(options));
}

// What an earlier run (or an earlier version) left in WirePlumber's state goes before our first node is made.
std::unique_ptr<WirePlumberStateGuard> makeSessionStateGuard()
{
    const auto directory = wirePlumberStateDirectory();
    if (!directory) {
        return nullptr;
    }
    QList<QByteArray> prefixes;
    for (const std::string &prefix : hal::pipeWireOwnNodeNamePrefixes()) {
        prefixes.append(QByteArray::fromStdString(prefix));
    }
    return std::make_unique<WirePlumberStateGuard>(*directory, prefixes);
}

int runCtl(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    ControlClient client(QDBusConnection::sessionBus());
    return Ctl::run(QCoreApplication::arguments().mid(2), client, out, err);
}

} // namespace

int main(int argc, char *argv[])
{
    // Stream buffers freed with a tap go back to the system instead of staying resident in the heap.
    useFixedMmapThreshold();
    // Log lines carry names that other processes chose; none of them may drive the terminal.
    installTerminalSafeLogging();
    // The ctl client needs no display.
    if (argc >= 2 && std::strcmp(argv[1], "ctl") == 0) {
        return runCtl(argc, argv);
    }
    // Help, the version and mistakes are answered before anything starts: no display, no bus, no mixer.
    QStringList rawArguments;
    for (int i = 1; i < argc; ++i) {
        rawArguments << QString::fromLocal8Bit(
            argv[i]); // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    }
    const CommandLine commandLine = CommandLine::parse(rawArguments);
    const int graceSeconds = BrisvelApp::kTrayGracePeriodMs / 1000;
    switch (commandLine.action) {
    case CommandLine::Action::help:
        QTextStream(stdout) << CommandLine::usage(graceSeconds);
        return 0;
    case CommandLine::Action::version:
        QTextStream(stdout) << CommandLine::versionText();
        return 0;
    case CommandLine::Action::usageError:
        QTextStream(stderr) << "brisvel: " << commandLine.error << "\n\n" << CommandLine::usage(graceSeconds);
        return 2;
    case CommandLine::Action::run:
        break;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brisvel"));
    QApplication::setApplicationVersion(QString::fromUtf8(BuildConfig::version));
    QApplication::setDesktopFileName(QString::fromUtf8(BuildConfig::appIdentifier));
    // Without a platform theme of the desktop's, Qt finds app icons in hicolor only: the desktop's GTK theme.
    IconThemeFallback::apply();
    // Without a platform theme Qt stays light under a dark desktop: the settings portal's preference.
    auto *colourScheme = new DesktopColourScheme(QDBusConnection::sessionBus(), &app);
    colourScheme->start();
    QApplication::setWindowIcon(QIcon::fromTheme(QString::fromUtf8(BuildConfig::appIdentifier),
                                                 QIcon(QStringLiteral(":/app/com.zelgrove.Brisvel.svg"))));

    const bool simulate = commandLine.simulate;
    const bool openWindow = commandLine.openWindow;

    // One instance per user session: a second start shows the running one instead of tapping apps twice.
    // The name is claimed before the mixer exists, so of two starts racing each other only one taps.
    if (!simulate) {
        const QDeadlineTimer deadline(5000);
        while (ControlService::claimName(QDBusConnection::sessionBus()) ==
               ControlService::ExportResult::NameTaken) {
            if (commandLine.autostart) {
                // Already running when the session starts it: nothing to show at login.
                return 0;
            }
            if (const auto exitCode = handOverToRunningInstance(openWindow, deadline)) {
                return *exitCode;
            }
            if (deadline.hasExpired()) {
                return 1;
            }
            QThread::msleep(100); // the owner was quitting; its name is free again in a moment
        }
    }

    // The end of the login session (SIGTERM), Ctrl+C or a closed terminal quit as the Quit command does:
    // taps released, pending settings written.
    const QuitOnSignals quitOnSignals;

    // The services, made first, outlive the mixer: it is released before them when main returns.
    std::unique_ptr<QTemporaryDir> simulationDir;
    std::unique_ptr<DemoSession> demo;
    std::unique_ptr<LinuxAppRegistry> linuxRegistry;
    std::unique_ptr<hal::AudioHardware> pipeWire;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<WirePlumberStateGuard> sessionStateGuard;
    hal::AudioHardware *hardware = nullptr;
    AppRegistry *registry = nullptr;

    if (simulate) {
        // A throwaway defaults file: a demo run never changes the user's stored volumes.
        simulationDir = std::make_unique<QTemporaryDir>();
        demo = std::make_unique<DemoSession>(qtMainQueue(&app), hal::IOMode::realtimeThreads,
                                             simulationDir->filePath(QStringLiteral("icons")));
        demo->addStandardPlayers();
        demo->addSystemSounds(41010);
        hardware = &demo->hardware();
        registry = &demo->registry();
        defaults = std::make_unique<UserDefaults>(simulationDir->filePath(QStringLiteral("defaults.json")));
    } else {
        linuxRegistry = std::make_unique<LinuxAppRegistry>();
        registry = linuxRegistry.get();
        sessionStateGuard = makeSessionStateGuard();
        pipeWire = makePipeWireHardware(&app);
        hardware = pipeWire.get();
        defaults = std::make_unique<UserDefaults>(UserDefaults::standardPath());
    }

    // Quitting (the Quit command, a signal, the closed standalone window) releases the taps in the mixer's
    // aboutToQuit handler and writes pending settings in the store's, both before exec() returns; the mixer
    // is released after the views and the control service that use it, and before the services.
    AudioMixer mixer(*hardware, *defaults, *registry);
    BrisvelApp brisvel(mixer, LaunchAtLoginControl::system());
    QObject::connect(&brisvel, &BrisvelApp::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    brisvel.start({openWindow, commandLine.autostart});

    // Keyboard shortcuts: through the desktop's portal, else on the X server's root window.
    KeyboardShortcuts shortcuts(mixer, AppInFront::forThisSession(), nullptr);
    shortcuts.startGrabbing(QDBusConnection::sessionBus());
    brisvel.setKeyboardShortcuts(&shortcuts);
    VolumeOsd osd(mixer);
    QObject::connect(&shortcuts, &KeyboardShortcuts::volumeChanged, &osd, &VolumeOsd::showChange);
    QObject::connect(&shortcuts, &KeyboardShortcuts::notice, &osd, &VolumeOsd::showNotice);

    // Scripts reach the app on the session bus. A simulated instance only takes the name when it is free.
    ControlService control(
        mixer, {[&brisvel] { brisvel.showPanel(); }, [&brisvel] { brisvel.openStandaloneWindow(); },
                [&shortcuts](QString &failure) { return shortcuts.appInFrontKey(failure); },
                [&shortcuts](const VolumeChange &change) { shortcuts.tellChange(change); }});
    // Under --simulate the name is taken only when it is free: a demo never hides a real instance.
    control.exportOn(QDBusConnection::sessionBus());
    return QApplication::exec();
}
