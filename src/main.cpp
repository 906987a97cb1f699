// Entry point: a tray application on the user's PipeWire session, or with "--simulate" on simulated
// hardware with synthetic players. "--open-window" also opens the panel in a standalone window.
#include "AppRegistry.h"
#include "AudioMixer.h"
#include "BrisvelApp.h"
#include "BuildConfig.h"
#include "DemoSession.h"
#include "LaunchAtLoginControl.h"
#include "LinuxAppRegistry.h"
#include "Logging.h"
#include "PipeWireHardware.h"
#include "QtMainQueue.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>

namespace {

// The registry is captured by reference in the options, so it has to outlive the returned
// hardware. main() ensures this by declaring linuxRegistry before pipeWire, since locals are
// destroyed in reverse order.
std::unique_ptr<hal::AudioHardware> makePipeWireHardware(QObject *mainThreadContext, AppRegistry &registry)
{
    hal::PipeWireHardwareOptions options;
    options.mainQueue = qtMainQueue(mainThreadContext);
    // Turns the registry's QString answer into a std::string. A process without an application id
    // stays absent instead of becoming an empty id.
    options.resolveAppId = [&registry](std::int32_t pid) -> std::optional<std::string> {
        if (auto appId = registry.appIdForPid(pid)) {
            return appId->toStdString();
        }
        return std::nullopt;
    };
    options.log = [](const std::string &message) {
        qCInfo(lcPipeWire).noquote() << QString::fromStdString(message);
    };
    return std::make_unique<hal::PipeWireHardware>(std::move(options));
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to come first: the main queue is bound to this object, and the icon theme lookup and the
    // argument list below need it too.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brisvel"));
    QApplication::setApplicationVersion(QString::fromUtf8(BuildConfig::version));
    QApplication::setDesktopFileName(QString::fromUtf8(BuildConfig::appIdentifier));
    // The icon theme is asked first; the icon built into the resources is the fallback when the
    // theme has none.
    QApplication::setWindowIcon(QIcon::fromTheme(QString::fromUtf8(BuildConfig::appIdentifier),
                                                 QIcon(QStringLiteral(":/app/com.zelgrove.Brisvel.svg"))));

    const QStringList arguments = QCoreApplication::arguments();
    const bool simulate = arguments.contains(QStringLiteral("--simulate"));

    // The services outlive the mixer, which is released only when the process ends.
    std::unique_ptr<QTemporaryDir> simulationDir;
    std::unique_ptr<DemoSession> demo;
    std::unique_ptr<LinuxAppRegistry> linuxRegistry;
    std::unique_ptr<hal::AudioHardware> pipeWire;
    std::unique_ptr<UserDefaults> defaults;
    // Non-owning views of whichever pair the branch below creates, so the code after it is the
    // same for both modes.
    hal::AudioHardware *hardware = nullptr;
    AppRegistry *registry = nullptr;

    if (simulate) {
        // A throwaway defaults file: a demo run never changes the user's stored volumes.
        simulationDir = std::make_unique<QTemporaryDir>();
        // The icons folder lies inside simulationDir, which is declared before the demo and so is
        // removed only after the demo is destroyed.
        demo = std::make_unique<DemoSession>(qtMainQueue(&app), hal::IOMode::realtimeThreads,
                                             simulationDir->filePath(QStringLiteral("icons")));
        demo->addStandardPlayers();
        demo->addSystemSounds(41010);
        hardware = &demo->hardware();
        registry = &demo->registry();
        defaults = std::make_unique<UserDefaults>(simulationDir->filePath(QStringLiteral("defaults.json")));
    } else {
        // The registry is made before the hardware, whose options refer to it.
        linuxRegistry = std::make_unique<LinuxAppRegistry>();
        registry = linuxRegistry.get();
        pipeWire = makePipeWireHardware(&app, *registry);
        hardware = pipeWire.get();
        defaults = std::make_unique<UserDefaults>(UserDefaults::standardPath());
    }

    // Hands over plain pointers, with ownership staying in main(). This comes before the shared
    // mixer is fetched on the next line.
    AudioMixer::configureShared({hardware, defaults.get(), registry});
    BrisvelApp brisvel(AudioMixer::shared(), LaunchAtLoginControl::system());
    brisvel.start(BrisvelApp::wantsOpenWindow(arguments));
    return QApplication::exec();
}
