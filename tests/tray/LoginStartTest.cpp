// The real program started at login ("brisvel --autostart --simulate") on an X server and a session bus of
// the test's own, before the desktop's tray. The tray then comes up: a StatusNotifierItem watcher on the bus,
// or an XEmbed tray manager on the X server. The icon must reach it (the item registers with the watcher;
// the icon asks the XEmbed tray to dock it), and no window may open.
#include "FakeStatusNotifierWatcher.h"
#include "PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>

#include "EventLoopWait.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <poll.h>
#include <utility>
#include <vector>

namespace {

constexpr int kPatienceMs = 20000;
// The app's grace period and some: by then a window it was going to open is open.
constexpr int kPastTheGracePeriodMs = 12000;

struct FreeDeleter {
    void operator()(void *reply) const { std::free(reply); } // NOLINT(cppcoreguidelines-no-malloc)
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

struct XcbDisconnect {
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// A private X server, on a display number it picks itself.
class PrivateXServer {
public:
    PrivateXServer()
    {
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
        if (!m_server.waitForStarted(5000)) {
            return;
        }
        while (!m_server.canReadLine() && m_server.waitForReadyRead(10000)) {
        }
        const QString number = QString::fromUtf8(m_server.readLine()).trimmed();
        if (!number.isEmpty()) {
            m_display = QLatin1Char(':') + number;
        }
    }
    ~PrivateXServer()
    {
        m_server.terminate();
        if (!m_server.waitForFinished(3000)) {
            m_server.kill();
            m_server.waitForFinished(3000);
        }
    }
    PrivateXServer(const PrivateXServer &) = delete;
    PrivateXServer &operator=(const PrivateXServer &) = delete;
    PrivateXServer(PrivateXServer &&) = delete;
    PrivateXServer &operator=(PrivateXServer &&) = delete;

    [[nodiscard]] const QString &display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

class LoginStart : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "test_login_start";
            static char *argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
    }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.isUp());
        ASSERT_FALSE(m_x.display().isEmpty()) << "Xvfb did not start";
        ASSERT_TRUE(m_home.isValid());
        m_connection.reset(xcb_connect(m_x.display().toLatin1().constData(), nullptr));
        ASSERT_EQ(xcb_connection_has_error(m_connection.get()), 0);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection.get())).data->root;
    }
    void TearDown() override
    {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.terminate();
            if (!m_app.waitForFinished(10000)) {
                m_app.kill();
                m_app.waitForFinished();
            }
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
        QDBusConnection::disconnectFromBus(QStringLiteral("test"));
    }

    // Starts the program as the session's autostart entry does, and waits until it is on the bus.
    void startAtLogin()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_x.display());
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
        for (const char *folder : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            environment.insert(QString::fromLatin1(folder), m_home.filePath(QString::fromLatin1(folder)));
        }
        m_app.setProcessEnvironment(environment);
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.start(QStringLiteral(BRISVEL_APP_PATH),
                    {QStringLiteral("--autostart"), QStringLiteral("--simulate")});
        ASSERT_TRUE(m_app.waitForStarted(5000));
        m_started.start();
        QDBusConnection test = m_bus.connect(QStringLiteral("test"));
        ASSERT_TRUE(waitFor(
            [&] {
                return test.interface()->isServiceRegistered(QStringLiteral("com.zelgrove.Brisvel")) ||
                       m_app.state() == QProcess::NotRunning;
            },
            kPatienceMs));
        ASSERT_EQ(m_app.state(), QProcess::Running) << m_app.readAll().toStdString();
    }

    // Waits until the app's grace period has surely run out.
    void waitPastTheGracePeriod() const
    {
        const qint64 left = kPastTheGracePeriodMs - m_started.elapsed();
        if (left > 0) {
            QTest::qWait(static_cast<int>(left));
        }
    }

    // The mapped top-level windows of the app's mixer (its panel or standalone window) on the X server.
    [[nodiscard]] std::vector<xcb_window_t> mixerWindows() const
    {
        xcb_connection_t *c = m_connection.get();
        std::vector<xcb_window_t> open;
        const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, m_root), nullptr));
        if (!tree) {
            return open;
        }
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
            const Reply<xcb_get_geometry_reply_t> geometry(
                xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr));
            // The tray icon's own small window is not the mixer.
            if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                geometry->width > 100) {
                open.push_back(children[i]);
            }
        }
        return open;
    }
    [[nodiscard]] int openMixerWindows() const { return static_cast<int>(mixerWindows().size()); }

    // The minimum and maximum size in a window's WM_NORMAL_HINTS, as a window manager reads them; empty
    // sizes for those the hints do not set.
    [[nodiscard]] std::pair<QSize, QSize> sizeHints(xcb_window_t window) const
    {
        constexpr std::uint32_t kMinSize = 1U << 4U; // PMinSize
        constexpr std::uint32_t kMaxSize = 1U << 5U; // PMaxSize
        xcb_connection_t *c = m_connection.get();
        const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18),
            nullptr));
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 9 * 4) {
            return {};
        }
        const auto *hints = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
        const std::uint32_t flags = hints[0];
        const QSize minimum = (flags & kMinSize) != 0 ? QSize(int(hints[5]), int(hints[6])) : QSize();
        const QSize maximum = (flags & kMaxSize) != 0 ? QSize(int(hints[7]), int(hints[8])) : QSize();
        return {minimum, maximum};
    }

    PrivateBus m_bus;
    PrivateXServer m_x;
    QTemporaryDir m_home;
    std::unique_ptr<xcb_connection_t, XcbDisconnect> m_connection;
    xcb_window_t m_root = 0;
    QProcess m_app;
    QElapsedTimer m_started;
};

} // namespace

TEST_F(LoginStart, AStatusNotifierTrayThatComesLateGetsTheIconAndNoWindowOpens)
{
    ASSERT_NO_FATAL_FAILURE(startAtLogin());
    EXPECT_EQ(openMixerWindows(), 0);

    FakeStatusNotifierWatcher panel;
    ASSERT_TRUE(panel.appearOn(m_bus.connect(QStringLiteral("panel"))));
    ASSERT_TRUE(waitFor([&] { return !panel.items().isEmpty() || m_app.state() == QProcess::NotRunning; },
                        kPatienceMs));
    ASSERT_FALSE(panel.items().isEmpty()) << "no item registered with the watcher; the app's log:\n"
                                          << m_app.readAll().toStdString();
    // How long the registration took goes to the log; the time is the machine's, not a property of the app.
    std::cout << "item registered " << panel.firstItemAfterMs() << " ms after the watcher appeared\n";

    waitPastTheGracePeriod();
    EXPECT_EQ(openMixerWindows(), 0) << m_app.readAll().toStdString();
    EXPECT_EQ(panel.items().size(), 1);
    EXPECT_EQ(m_app.state(), QProcess::Running);
}

TEST_F(LoginStart, AnXEmbedTrayThatComesLateIsAskedToDockTheIconAndNoWindowOpens)
{
    ASSERT_NO_FATAL_FAILURE(startAtLogin());
    xcb_connection_t *c = m_connection.get();
    const xcb_atom_t selection = internAtom(c, "_NET_SYSTEM_TRAY_S0");
    const xcb_atom_t manager = internAtom(c, "MANAGER");
    const xcb_atom_t opcode = internAtom(c, "_NET_SYSTEM_TRAY_OPCODE");

    // The tray comes up: it owns the selection and says so to the root window's listeners.
    const xcb_window_t tray = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, tray, m_root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c, tray, selection, XCB_CURRENT_TIME);
    xcb_client_message_event_t announce{};
    announce.response_type = XCB_CLIENT_MESSAGE;
    announce.format = 32;
    announce.window = m_root;
    announce.type = manager;
    announce.data.data32[0] = XCB_CURRENT_TIME;
    announce.data.data32[1] = selection;
    announce.data.data32[2] = tray;
    xcb_send_event(c, 0, m_root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char *>(&announce));
    xcb_flush(c);

    // The icon's dock request arrives at the tray's window.
    bool dockRequested = false;
    QElapsedTimer waited;
    waited.start();
    pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
    while (!dockRequested && waited.elapsed() < kPatienceMs) {
        ::poll(&descriptor, 1, 200);
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            const Reply<xcb_generic_event_t> owned(event);
            if ((event->response_type & ~0x80U) == XCB_CLIENT_MESSAGE) {
                const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
                dockRequested =
                    dockRequested || (message->window == tray && message->type == opcode &&
                                      message->data.data32[1] == 0 /* SYSTEM_TRAY_REQUEST_DOCK */);
            }
        }
    }
    ASSERT_TRUE(dockRequested) << m_app.readAll().toStdString();
    std::cout << "dock requested " << waited.elapsed() << " ms after the tray appeared\n";

    waitPastTheGracePeriod();
    EXPECT_EQ(openMixerWindows(), 0) << m_app.readAll().toStdString();
    EXPECT_EQ(m_app.state(), QProcess::Running);
}

TEST_F(LoginStart, WithoutATrayTheFixedSizeWindowOpensOnceTheGracePeriodIsOver)
{
    ASSERT_NO_FATAL_FAILURE(startAtLogin());
    EXPECT_EQ(openMixerWindows(), 0) << "opened before the grace period ended";
    ASSERT_TRUE(waitFor([&] { return openMixerWindows() == 1; }, kPatienceMs + kPastTheGracePeriodMs))
        << "no window opened; the app's log:\n"
        << m_app.readAll().toStdString();
    // A fixed size in the hints: tiling window managers (i3, sway) float such a window.
    const auto [minimum, maximum] = sizeHints(mixerWindows().front());
    EXPECT_EQ(minimum, QSize(360, 560));
    EXPECT_EQ(maximum, QSize(360, 560));
}
