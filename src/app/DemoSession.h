// A simulated audio session with a few demo players, for "--simulate", the screenshots and the widget
// tests: simulated hardware with one output device, and an app registry that knows the players as
// ordinary desktop applications (name and a generated icon), so the mixer lists them as it lists real ones.
#pragma once

#include "AppRegistry.h"
#include "SimulatedHardware.h"

#include <QColor>
#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// Answers for a fixed set of applications, registered by id and PID.
class DemoAppRegistry final : public AppRegistry {
public:
    void add(const RunningApplication &app);
    void remove(const QString &appId);

    std::optional<RunningApplication> runningApplication(const QString &appId) override;
    std::optional<RunningApplication> runningApplication(std::int32_t pid) override;
    std::optional<InstalledApplication> installedApplication(const QString &appId) override;
    std::optional<QString> appIdForPid(std::int32_t pid) override;

private:
    QHash<QString, RunningApplication> m_byId;
};

class DemoSession {
public:
    // iconDirectory receives one generated SVG icon per player; empty: players have no icon.
    DemoSession(hal::MainQueue mainQueue, hal::IOMode ioMode, QString iconDirectory);

    // A player: a process object with an application id, known to the registry as a regular application.
    // Returns its process object.
    hal::AudioObjectID addPlayer(std::int32_t pid, const QString &appId, const QString &name,
                                 const QColor &colour, float frequency = 440.0F, float amplitude = 0.25F);
    // A process object of the desktop's event sounds (listed as System Sounds).
    hal::AudioObjectID addSystemSounds(std::int32_t pid);
    // The three players of the demo: a music player, a browser and a video call.
    void addStandardPlayers();

    [[nodiscard]] hal::SimulatedHardware &hardware() { return *m_hardware; }
    [[nodiscard]] DemoAppRegistry &registry() { return m_registry; }

private:
    QString writeIcon(const QString &appId, const QString &name, const QColor &colour) const;

    std::unique_ptr<hal::SimulatedHardware> m_hardware;
    DemoAppRegistry m_registry;
    QString m_iconDirectory;
};
