// A mixer on simulated hardware whose control interface is exported on a private session bus, with a client
// on a connection of its own; the client's calls run on a thread of their own while the main thread serves.
#pragma once

#include "ControlClient.h"
#include "ControlService.h"
#include "CtlCommand.h"
#include "MixerFixture.h"
#include "PrivateBus.h"

#include <QCoreApplication>
#include <QTextStream>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

class ControlTest : public MixerTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.isUp()) << "dbus-daemon did not start";
        m_serviceConnection = m_bus.connect(QStringLiteral("service"));
        m_clientConnection = m_bus.connect(QStringLiteral("client"));
        ASSERT_TRUE(m_serviceConnection.isConnected());
        m_player = addApp(101, QStringLiteral("org.example.Player"), QStringLiteral("Player"));
        m_radio = addApp(102, QStringLiteral("org.example.Radio"), QStringLiteral("Radio"));
        start();
        m_service = std::make_unique<ControlService>(
            *m_mixer,
            ControlService::Actions{[this] { ++m_panelShown; }, [this] { ++m_windowOpened; },
                                    [this](QString &failure) {
                                        if (m_appInFront.isEmpty()) {
                                            failure = m_noAppInFrontReason;
                                        }
                                        return m_appInFront;
                                    },
                                    [this](const VolumeChange &change) { m_changes.push_back(change); }});
        ASSERT_EQ(m_service->exportOn(m_serviceConnection), ControlService::ExportResult::Exported);
        m_client = std::make_unique<ControlClient>(m_clientConnection);
    }

    void TearDown() override
    {
        m_service.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("second"));
    }

    // Runs f on a thread of its own while the main thread serves the bus.
    template <typename F> auto fromClient(F f)
    {
        using namespace std::chrono_literals;
        auto future = std::async(std::launch::async, std::move(f));
        while (future.wait_for(2ms) != std::future_status::ready) {
            QCoreApplication::processEvents();
        }
        return future.get();
    }

    struct CtlRun {
        int exitCode;
        QString out;
        QString err;
    };
    CtlRun ctl(const QStringList &arguments)
    {
        return fromClient([this, arguments] {
            CtlRun run{0, {}, {}};
            QTextStream out(&run.out);
            QTextStream err(&run.err);
            run.exitCode = Ctl::run(arguments, *m_client, out, err);
            return run;
        });
    }

    [[nodiscard]] Control::AppInfo app(const QString &id)
    {
        ControlClient::Result result;
        const auto apps = fromClient([&] { return m_client->listApps(result); });
        EXPECT_TRUE(apps.has_value()) << result.errorMessage.toStdString();
        for (const auto &info : apps.value_or(Control::AppInfoList{})) {
            if (info.id == id) {
                return info;
            }
        }
        ADD_FAILURE() << "no app " << id.toStdString();
        return {};
    }

    PrivateBus m_bus;
    QDBusConnection m_serviceConnection{QStringLiteral("none")};
    QDBusConnection m_clientConnection{QStringLiteral("none")};
    std::unique_ptr<ControlService> m_service;
    std::unique_ptr<ControlClient> m_client;
    hal::AudioObjectID m_player = 0;
    hal::AudioObjectID m_radio = 0;
    int m_panelShown = 0;
    int m_windowOpened = 0;
    // The app in front as the desktop tells it (empty: it does not, for m_noAppInFrontReason).
    QString m_appInFront;
    QString m_noAppInFrontReason = QStringLiteral("This desktop does not tell.");
    // What the volume actions changed, in order.
    std::vector<VolumeChange> m_changes;
};
