/*
 * Sets up a mixer on real audio hardware objects for each test, with its settings and app entries
 * in a temporary folder, and plays to it and records from it. SetUp() builds the registry and the
 * hardware, and a test calls startMixer() when it wants the mixer. Main-queue tasks go through the
 * Qt event loop, which turns only inside runFor() and runUntil(), so tests wait with these instead
 * of sleeping. Teardown runs the other way: the mixer goes before the hardware it was built on.
 */
#include "MixerHarness.h"

#include "QtMainQueue.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <csignal>
#include <thread>

namespace pwtest {

void MixerEndToEnd::SetUpTestSuite()
{
    // QCoreApplication keeps referring to argc and argv for as long as it lives, so they must be
    // static. Only one instance may exist per process, hence the check below.
    static int argc = 1;
    static char name[] = "brisvel-e2e";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        new QCoreApplication(argc, argv); // NOLINT: lives to exit
    }
}

void MixerEndToEnd::SetUp()
{
    // A failed assertion returns from SetUp() with the members still null; TearDown() copes with
    // that.
    ASSERT_TRUE(useSession()) << "BRISVEL_PW_SESSION_DIR is not set";
    m_context = std::make_unique<QObject>();
    m_defaults =
        std::make_unique<UserDefaults>(QString::fromStdString((m_tmp.path() / "defaults.json").string()));
    LinuxAppRegistryOptions options;
    options.dataHome = QString::fromStdString((m_tmp.path() / "data").string());
    options.dataDirs = {QString::fromStdString((m_tmp.path() / "no-system-apps").string())};
    m_registry = std::make_unique<LinuxAppRegistry>(options);
    startHardware();
}

void MixerEndToEnd::startHardware()
{
    hal::PipeWireHardwareOptions hw;
    hw.mainQueue = qtMainQueue(m_context.get());
    hw.resolveAppId = [this](std::int32_t pid) -> std::optional<std::string> {
        const auto id = m_registry->appIdForPid(pid);
        // An empty id counts as no id, so the hardware never receives an empty string as an app
        // id.
        if (!id || id->isEmpty()) {
            return std::nullopt;
        }
        return id->toStdString();
    };
    // The log is captured as a shared pointer instead of through this, so the callback owns what
    // it writes to. The mutex is needed because lines also come from the hardware's loop thread.
    hw.log = [log = m_hardwareLog](const std::string &message) {
        const std::lock_guard guard(log->mutex);
        log->lines.push_back(message);
    };
    // On a repeated call the new hardware is connected before the old one is destroyed. The mixer
    // is built on *m_hardware, so a running one must be stopped before that call.
    m_hardware = std::make_unique<hal::PipeWireHardware>(hw);
    ASSERT_TRUE(m_hardware->isConnected());
}

std::vector<std::string> MixerEndToEnd::hardwareLog() const
{
    const std::lock_guard guard(m_hardwareLog->mutex);
    return m_hardwareLog->lines;
}

void MixerEndToEnd::TearDown()
{
    stopMixer();
    m_hardware.reset();
}

void MixerEndToEnd::startMixer()
{
    m_mixer = std::make_unique<AudioMixer>(*m_hardware, *m_defaults, *m_registry);
}

void MixerEndToEnd::stopMixer()
{
    if (!m_mixer) {
        return;
    }
    m_mixer->shutdown();
    m_mixer.reset();
}

void MixerEndToEnd::runFor(std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        // Handles events for up to 10 ms, then sleeps 5 ms so the loop doesn't spin. The wait can
        // therefore overrun its duration by a few milliseconds, or by more if a handler is slow.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool MixerEndToEnd::runUntil(const std::function<bool()> &cond, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0.
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

QString MixerEndToEnd::install(const std::string &name, const std::string &display,
                               const std::filesystem::path &source)
{
    installPlayer(m_tmp.path(), name, display, source);
    // The registry may have cached its view of the apps before this entry existed.
    m_registry->invalidateCaches();
    return QString::fromStdString("org.brisvel.test." + name);
}

std::unique_ptr<Child> MixerEndToEnd::play(const std::string &name, const std::filesystem::path &file,
                                           const std::string &target)
{
    std::vector<std::string> argv{(m_tmp.path() / "bin" / name).string(), "--playback"};
    if (!target.empty()) {
        argv.insert(argv.end(), {"--target", target});
    }
    argv.push_back(file.string());
    return std::make_unique<Child>(argv, m_tmp.path() / (name + ".log"));
}

std::unique_ptr<Child> MixerEndToEnd::playTones(const std::string &name,
                                                const std::vector<std::string> &specs)
{
    std::vector<std::string> argv{(m_tmp.path() / "bin" / name).string()};
    argv.insert(argv.end(), specs.begin(), specs.end());
    return std::make_unique<Child>(argv, m_tmp.path() / (name + ".log"));
}

Recording MixerEndToEnd::record(const std::string &name, std::chrono::milliseconds length,
                                const std::string &sink, const std::function<void()> &whileRecording)
{
    const auto file = m_tmp.path() / (name + ".wav");
    auto recorder = startRecorder(file, m_tmp.path() / (name + ".rec.log"), sink);
    if (whileRecording) {
        // Gives the recorder 300 ms of lead before the callback acts. The recording then spans
        // this lead, the callback's own time and the full length after it.
        runFor(std::chrono::milliseconds(300));
        whileRecording();
    }
    runFor(length);
    // The recorder is stopped before its file is read.
    recorder->stop(SIGINT);
    auto rec = readWav(file);
    // ASSERT_TRUE can't be used in a function that returns a value. A failed read marks the test
    // as failed and yields an empty recording, for which tailAmplitude() gives -1.
    EXPECT_TRUE(rec.has_value()) << name;
    return rec.value_or(Recording{});
}

float MixerEndToEnd::levelOf(const QString &key) const
{
    if (!m_mixer) {
        return -1.0F;
    }
    for (const auto &entry : m_mixer->entries()) {
        if (entry.id == key) {
            return entry.level;
        }
    }
    // -1 means no mixer or no such entry, which sets it apart from a silent app's level of 0.
    return -1.0F;
}

double tailAmplitude(const Recording &rec, double frequency, double seconds)
{
    // At 48000 frames a second, 0.2 s makes 9600 frames, so a recording of 48000 frames is
    // measured from frame 38400 to its end.
    const std::size_t window = framesOf(seconds);
    if (rec.frames() < window) {
        return -1.0;
    }
    return toneAmplitude(rec, frequency, rec.frames() - window, window);
}

} // namespace pwtest
