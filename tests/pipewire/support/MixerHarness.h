// The whole mixer on the private session: AudioMixer on PipeWireHardware, a Linux app registry that knows
// the test players from their desktop entries, a defaults store in a temporary folder, and a Qt event
// loop that the test runs while it waits or records.
#pragma once

#include "AudioFiles.h"
#include "AudioMixer.h"
#include "LinuxAppRegistry.h"
#include "PipeWireHardware.h"
#include "SessionTools.h"
#include "UserDefaults.h"

#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pwtest {

class MixerEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The hardware and the app registry; the mixer itself starts with startMixer().
    void startMixer();
    // Connects the hardware anew (SetUp connects it first), for a test that starts the whole app late.
    void startHardware();
    void stopMixer();

    // Runs the Qt event loop for a while / until cond holds.
    static void runFor(std::chrono::milliseconds duration);
    static bool runUntil(const std::function<bool()> &cond, std::chrono::milliseconds timeout);

    // Installs a player and its desktop entry; returns its group key ("org.brisvel.test.<name>").
    QString install(const std::string &name, const std::string &display,
                    const std::filesystem::path &source = {});
    std::unique_ptr<Child> play(const std::string &name, const std::filesystem::path &file,
                                const std::string &target = {});
    std::unique_ptr<Child> playTones(const std::string &name, const std::vector<std::string> &specs);

    // Records a sink for a while, running the event loop meanwhile.
    Recording record(const std::string &name, std::chrono::milliseconds length,
                     const std::string &sink = "test-out", const std::function<void()> &whileRecording = {});

    [[nodiscard]] bool tapped(const QString &key) const { return m_mixer && m_mixer->hasTap(key); }
    // What the hardware has logged so far (it logs from its loop thread too).
    [[nodiscard]] std::vector<std::string> hardwareLog() const;
    [[nodiscard]] float levelOf(const QString &key) const;

    TempDir m_tmp;
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<LinuxAppRegistry> m_registry;
    std::unique_ptr<hal::PipeWireHardware> m_hardware;
    std::unique_ptr<AudioMixer> m_mixer;

private:
    struct LogLines {
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<LogLines> m_hardwareLog = std::make_shared<LogLines>();
};

// Amplitude of a tone in the last `seconds` of a recording (-1 when it is shorter).
double tailAmplitude(const Recording &rec, double frequency, double seconds = 0.2);

} // namespace pwtest
