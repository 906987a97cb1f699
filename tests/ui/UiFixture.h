// A real mixer on simulated hardware for widget tests: demo players known to an app registry, a defaults
// file in a temporary directory, IO cycles run by hand so levels are exact, and a clock the test moves.
// Widgets run on the offscreen platform.
#pragma once

#include "AudioMixer.h"
#include "DemoSession.h"
#include "LaunchAtLoginControl.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QPalette>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

class UiFixture : public ::testing::Test {
public:
    // Creates the offscreen QApplication once per test program.
    static void SetUpTestSuite();

    // A dark desktop palette (the light one is the style's standard palette).
    static QPalette darkPalette();

protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the mixer (its constructor runs the first refresh).
    AudioMixer &startMixer();
    // Runs queued main-thread work (listener callbacks, queued slots).
    static void processEvents();

    // Feeds the app's tap one IO cycle of a square wave of this amplitude, then lets the mixer read levels.
    void playThrough(const QString &appId, float amplitude, int cycles = 40);

    // The entry of a listed app.
    [[nodiscard]] std::optional<AppVolumeEntry> entry(const QString &appId) const;

    // Launch-at-login functions that touch nothing (the panel's rule tests change them).
    static LaunchAtLoginControl quietLaunchAtLogin();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DemoSession> m_session;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<AudioMixer> m_mixer;
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1)};
    QList<QString> m_launchedPrograms;
};

inline const QString kMusic = QStringLiteral("org.example.Cadence");
inline const QString kBrowser = QStringLiteral("org.example.Wayfarer");
inline const QString kCalls = QStringLiteral("org.example.Huddle");
