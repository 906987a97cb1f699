/*
 * Builds a private X11 session out of child processes and reads its state back over one xcb
 * connection. The constructor starts Xvfb, connects to it and then starts openbox; the display
 * number Xvfb reports goes into environment(), which the window manager, panels, app and xdotool
 * all run with. Panels come and go through startPanel and stopPanel, which poll until a tray has
 * appeared or gone. The window queries are blocking round trips on m_connection, and a missing
 * reply becomes an empty value, false or -1. They need the connection and root window the
 * constructor sets, so check isUp() first.
 */
#include "X11Desktop.h"

#include "EventLoopWait.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The limit for each polled wait: the window manager's announcement, a tray appearing and a tray
// going. Process starts and stops have shorter limits of their own.
constexpr int kPatienceMs = 20000;

// libxcb allocates replies with malloc and leaves them to the caller, so they must go back through
// free, not delete.
struct FreeDeleter {
    void operator()(void *reply) const { std::free(reply); } // NOLINT(cppcoreguidelines-no-malloc)
};
// Owns one xcb reply. The calls here pass nullptr for the error, so a null Reply is the one sign
// that a request failed, for instance because the window has been destroyed; test it before
// reading.
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// Waits for the server's answer. The 0 is only_if_exists, so an unknown name is created rather
// than refused, and XCB_ATOM_NONE comes back just when there is no reply. The length excludes the
// terminating null.
xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Creates the parent folders first, since QFile does not, and replaces an existing file. The
// written count is compared with the UTF-8 size because write() counts bytes, not QChars.
bool writeFile(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

// Fills %1 with the panel colour and %2 with the text colour; dark gives "background_color =
// #000000 100". The other percent signs, in "100% 32" and "%H:%M", survive because QString::arg
// replaces only markers with a number.
QString tint2Config(bool dark)
{
    const QString panel = dark ? QStringLiteral("#000000") : QStringLiteral("#e8e8e8");
    const QString text = dark ? QStringLiteral("#eeeeee") : QStringLiteral("#202020");
    return QStringLiteral(
               "rounded = 0\nborder_width = 0\nbackground_color = %1 100\nborder_color = %1 0\n"
               "panel_items = TSC\npanel_size = 100% 32\npanel_margin = 0 0\npanel_padding = 6 2 6\n"
               "panel_background_id = 1\npanel_position = bottom center horizontal\n"
               "panel_layer = top\nstrut_policy = follow_size\ntaskbar_mode = single_desktop\n"
               "task_font_color = %2 100\nsystray_padding = 4 2 8\nsystray_background_id = 0\n"
               "systray_icon_size = 22\ntime1_format = %H:%M\nclock_font_color = %2 100\n"
               "clock_padding = 6 0\n")
        .arg(panel, text);
}

// The counterpart of tint2Config, with the same panel size of 32 and icon size of 22. Here %1 is
// the dark-mode flag and %2 a single grey level used for red, green and blue on a scale of 0 to 1:
// 0.91 is about 232 of 255, the #e8 of the light tint2 panel, and 0.169 is about 43.
QString xfceConfig(bool dark)
{
    const QString rgb = dark ? QStringLiteral("0.169") : QStringLiteral("0.91");
    // The raw string opens directly with the XML declaration, because nothing, not even a line
    // break, may stand before it in a document.
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="%1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="icon-size" type="uint" value="22"/>
      <property name="background-style" type="uint" value="1"/>
      <property name="background-rgba" type="array">
        <value type="double" value="%2"/><value type="double" value="%2"/><value type="double" value="%2"/>
        <value type="double" value="1"/>
      </property>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/><value type="int" value="2"/><value type="int" value="3"/>
        <value type="int" value="4"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="tasklist"/>
    <property name="plugin-2" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-3" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
    <property name="plugin-4" type="string" value="clock"/>
  </property>
</channel>
)")
        .arg(dark ? QStringLiteral("true") : QStringLiteral("false"), rgb);
}

} // namespace

// Looks along the PATH of the test process and keeps the order of the list: without tint2 and
// xdotool the result is "tint2 xdotool".
QString X11Desktop::missingPrograms()
{
    QStringList missing;
    for (const char *program : {"Xvfb", "openbox", "tint2", "xfce4-panel", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            missing << QString::fromLatin1(program);
        }
    }
    return missing.join(QLatin1Char(' '));
}

// Each step depends on the one before, and a failure returns early with m_up still false. The
// destructor copes with whatever had been started by then.
X11Desktop::X11Desktop(QSize screen)
{
    if (!m_bus.isUp() || !m_home.isValid()) {
        return;
    }
    // The tray icons where a package installs them.
    const QString icons = m_home.filePath(QStringLiteral("data/icons/hicolor/symbolic/apps"));
    // environment() puts this data folder first in XDG_DATA_DIRS, so icon lookups by theme name
    // find the copies. The folder must exist before the copying, as QFile::copy does not create
    // it.
    QDir().mkpath(icons);
    for (const char *name :
         {"com.zelgrove.Brisvel-symbolic.svg", "com.zelgrove.Brisvel-playing-symbolic.svg"}) {
        QFile::copy(QStringLiteral(BRISVEL_SOURCE_DIR "/src/ui/resources/app/") + QString::fromLatin1(name),
                    icons + QLatin1Char('/') + QString::fromLatin1(name));
    }
    QDir().mkpath(m_home.filePath(QStringLiteral("runtime")));
    // XDG_RUNTIME_DIR has to belong to its user alone, mode 0700, and programs may refuse or
    // complain about a folder open to others; mkpath leaves the mode to the umask.
    QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // With -displayfd 1 the server picks a free display number itself and writes it to standard
    // output once it is ready, so desktops running side by side do not collide. The screen
    // argument becomes, for example, "1280x800x24"; pixels() relies on that depth of 24.
    m_server.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                    QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_server.waitForStarted(5000)) {
        return;
    }
    // The number may arrive in pieces, so wait for a whole line. A timeout or the server's exit
    // ends the loop too, and the line read next is then empty.
    while (!m_server.canReadLine() && m_server.waitForReadyRead(10000)) {
    }
    const QString number = QString::fromUtf8(m_server.readLine()).trimmed();
    if (number.isEmpty()) {
        return;
    }
    // "99" becomes ":99". This has to be set before environment() is called for any program.
    m_display = QLatin1Char(':') + number;
    // xcb_connect returns an object even when it fails, so the error is asked for separately, and
    // the object still needs the xcb_disconnect in the destructor.
    m_connection = xcb_connect(m_display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(m_connection) != 0) {
        return;
    }
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;

    m_windowManager.setProcessEnvironment(environment());
    m_windowManager.setProcessChannelMode(QProcess::MergedChannels);
    m_windowManager.start(QStringLiteral("openbox"), {});
    // A window manager following EWMH sets this property on the root window when it takes over. A
    // started process alone would not show that openbox is managing windows yet.
    const xcb_atom_t check = internAtom(m_connection, "_NET_SUPPORTING_WM_CHECK");
    m_up = m_windowManager.waitForStarted(5000) &&
           waitFor(
               [&] {
                   const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                       m_connection, xcb_get_property(m_connection, 0, m_root, check, XCB_ATOM_WINDOW, 0, 1),
                       nullptr));
                   return reply && reply->value_len == 1;
               },
               kPatienceMs);
}

// Clients go before the server they are connected to. The members are destroyed after this body,
// so the temporary folder is removed once the processes using it have been stopped.
X11Desktop::~X11Desktop()
{
    // A later desktop may get the same display number, and a named connection is reused by its name.
    QDBusConnection::disconnectFromBus(QStringLiteral("desktop ") + m_display);
    stop(m_panel);
    stop(m_windowManager);
    // Null when the constructor returned before it reached xcb_connect.
    if (m_connection != nullptr) {
        xcb_disconnect(m_connection);
    }
    stop(m_server);
}

// Asks politely first, then kills; the two waits block for at most 8 seconds together. A process
// that never started or has already ended returns at once, so calling it twice does no harm.
void X11Desktop::stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

// Starts from the test's own environment and takes out what would draw a program to Wayland,
// change its scaling or platform theme, or tie it to the user's session manager. The insertions
// replace inherited values. It reads m_display, so it is complete only once the server has
// reported its number.
QProcessEnvironment X11Desktop::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME", "QT_SCALE_FACTOR", "QT_FONT_DPI",
                             "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING", "SESSION_MANAGER"}) {
        environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("home-data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), m_home.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
    // The private folder comes first so that its icons win over installed ones of the same name;
    // the system folders stay for themes and other shared data.
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), m_home.filePath(QStringLiteral("data")) +
                                                            QStringLiteral(":/usr/local/share:/usr/share"));
    return environment;
}

// The configuration is written before the start because the panel reads it while starting. The
// result is true only once the tray can be seen from outside, not merely when the process runs.
bool X11Desktop::startPanel(Panel panel, bool dark, QString *log)
{
    // Waits for the old tray to go. Otherwise the check below could find the previous panel's
    // selection or watcher and report the new panel up too early.
    stopPanel();
    const QString config = m_home.filePath(QStringLiteral("config"));
    m_panel.setProcessEnvironment(environment());
    m_panel.setProcessChannelMode(QProcess::MergedChannels);
    if (panel == Panel::tint2) {
        const QString rc = config + QStringLiteral("/tint2/tint2rc");
        writeFile(rc, tint2Config(dark));
        m_panel.start(QStringLiteral("tint2"), {QStringLiteral("-c"), rc});
    } else {
        // No argument names this file: it is where xfconf looks for the xfce4-panel channel under
        // XDG_CONFIG_HOME, which environment() points at the same config folder.
        writeFile(config + QStringLiteral("/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml"),
                  xfceConfig(dark));
        m_panel.start(QStringLiteral("xfce4-panel"), {});
    }
    m_panelKind = panel;
    // An XEmbed tray announces itself by owning this selection; S0 stands for screen 0, the one
    // screen Xvfb is given.
    const xcb_atom_t selection = internAtom(m_connection, "_NET_SYSTEM_TRAY_S0");
    // The display number in the name, as in "desktop :99", keeps the connections of several
    // desktops apart. stopPanel and the destructor must build the same name.
    QDBusConnection bus = m_bus.connect(QStringLiteral("desktop ") + m_display);
    const bool up = m_panel.waitForStarted(5000) &&
                    waitFor(
                        [&] {
                            const Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
                                m_connection, xcb_get_selection_owner(m_connection, selection), nullptr));
                            const bool xembed = owner && owner->owner != XCB_WINDOW_NONE;
                            // xfce4-panel's tray: its StatusNotifierItem watcher.
                            return panel == Panel::tint2
                                       ? xembed
                                       : bus.interface()->isServiceRegistered(
                                             QStringLiteral("org.kde.StatusNotifierWatcher"));
                        },
                        kPatienceMs);
    // Filled on success as well, with what the panel has printed so far, errors included since the
    // channels are merged. Reading takes the output out of the process's buffer.
    if (log != nullptr) {
        *log = QString::fromUtf8(m_panel.readAll());
    }
    return up;
}

// Checks for both kinds of tray whichever panel was running, and waits no longer than kPatienceMs.
// With no panel running, stop() returns at once and the wait ends as soon as both checks find
// nothing.
void X11Desktop::stopPanel()
{
    stop(m_panel);
    m_panelKind.reset();
    const xcb_atom_t selection = internAtom(m_connection, "_NET_SYSTEM_TRAY_S0");
    QDBusConnection bus = m_bus.connect(QStringLiteral("desktop ") + m_display);
    waitFor(
        [&] {
            const Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
                m_connection, xcb_get_selection_owner(m_connection, selection), nullptr));
            // The X server clears the selection when its owner's window goes, and the bus drops a
            // name when its holder disconnects, so both also work for a panel that was killed.
            return (!owner || owner->owner == XCB_WINDOW_NONE) &&
                   !bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
        },
        kPatienceMs);
}

// Values in extra win over those of environment(). The process stays the caller's, and the
// destructor does not stop it. True means the program was launched, not that it has shown a
// window.
bool X11Desktop::startApp(QProcess &app, const QStringList &args, const QProcessEnvironment &extra) const
{
    QProcessEnvironment environment = this->environment();
    environment.insert(extra);
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(BRISVEL_APP_PATH), args);
    return app.waitForStarted(5000);
}

// Walks the whole window tree from the root instead of just its children, because a managed window
// sits inside the window manager's frame and a tray icon inside the panel. The walk goes on below
// a match, so nested windows carrying the same pid are listed too.
std::vector<xcb_window_t> X11Desktop::windowsOf(qint64 pid) const
{
    const xcb_atom_t pidAtom = internAtom(m_connection, "_NET_WM_PID");
    std::vector<xcb_window_t> found;
    std::vector<xcb_window_t> queue{m_root};
    while (!queue.empty()) {
        const xcb_window_t window = queue.back();
        queue.pop_back();
        const Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
        // A window can vanish between being listed and being asked about; its branch is skipped
        // and the walk goes on.
        if (!tree) {
            continue;
        }
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            queue.push_back(children[i]);
            const Reply<xcb_get_property_reply_t> owner(xcb_get_property_reply(
                m_connection,
                xcb_get_property(m_connection, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
            // The viewable test comes last since it costs another round trip, spent here only on
            // windows of the right process.
            if (owner && owner->value_len == 1 &&
                *static_cast<const std::uint32_t *>(xcb_get_property_value(owner.get())) == pid &&
                isViewable(children[i])) {
                found.push_back(children[i]);
            }
        }
    }
    return found;
}

// A window's own geometry is relative to its parent, so the position comes from translating its
// corner to the root. A window at 1, 20 inside a frame at 100, 50 is reported at 101, 70. The size
// leaves out the X border, and a failed request gives a null rectangle.
QRect X11Desktop::screenGeometry(xcb_window_t window) const
{
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    const Reply<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr));
    if (!geometry || !place) {
        return {};
    }
    return {place->dst_x, place->dst_y, geometry->width, geometry->height};
}

// Reads at most 64 atoms. An unset property has format 0 and gives an empty list, and an atom
// whose name cannot be fetched is left out.
QStringList X11Desktop::atomNames(xcb_window_t window, const char *property) const
{
    QStringList names;
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, window, internAtom(m_connection, property), XCB_ATOM_ATOM, 0, 64),
        nullptr));
    if (!reply || reply->format != 32) {
        return names;
    }
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    // The value length is in bytes and an atom takes 4, so 12 bytes are 3 atoms.
    for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i) {
        const Reply<xcb_get_atom_name_reply_t> name(
            xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atoms[i]), nullptr));
        if (name) {
            // The name in the reply has no terminating null, so its length must be passed.
            names << QString::fromLatin1(xcb_get_atom_name_name(name.get()),
                                         xcb_get_atom_name_name_length(name.get()));
        }
    }
    return names;
}

// An unset property has no items and gives nullopt. A property that holds 0 is returned as 0,
// which is not the same answer.
std::optional<xcb_window_t> X11Desktop::transientFor(xcb_window_t window) const
{
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    if (!reply || reply->value_len != 1) {
        return std::nullopt;
    }
    return *static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
}

// Viewable means that the window and all its ancestors are mapped, so a window inside an unmapped
// frame does not count. It does not tell whether other windows cover it. A destroyed window gives
// false.
bool X11Desktop::isViewable(xcb_window_t window) const
{
    const Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

int X11Desktop::wmState(xcb_window_t window) const
{
    const xcb_atom_t state = internAtom(m_connection, "WM_STATE");
    // The property's type is the WM_STATE atom as well, hence state twice. It holds the state and
    // an icon window; the first is returned.
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, state, state, 0, 2), nullptr));
    if (!reply || reply->format != 32 || reply->value_len < 1) {
        return -1;
    }
    return int(*static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get())));
}

// The property lists x, y, width and height for each desktop in turn, so the first four numbers
// belong to the first one. On a 1280 × 800 screen with 32 pixels reserved at the bottom they would
// be 0, 0, 1280, 768. With fewer than four the result is a null rectangle.
QRect X11Desktop::workArea() const
{
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, m_root, internAtom(m_connection, "_NET_WORKAREA"),
                         XCB_ATOM_CARDINAL, 0, 4),
        nullptr));
    if (!reply || reply->value_len < 4) {
        return {};
    }
    const auto *area = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
    return {int(area[0]), int(area[1]), int(area[2]), int(area[3])};
}

// Returns the rows from top to bottom, width × height values in all. The rectangle must lie within
// the screen, or the server refuses the request and the result is empty.
std::vector<std::uint32_t> X11Desktop::pixels(const QRect &rect) const
{
    std::vector<std::uint32_t> values;
    const Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        m_connection,
        xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, static_cast<std::int16_t>(rect.x()),
                      static_cast<std::int16_t>(rect.y()), static_cast<std::uint16_t>(rect.width()),
                      static_cast<std::uint16_t>(rect.height()), ~0U),
        nullptr));
    if (!image || image->depth != 24) {
        return values;
    }
    const auto *data = xcb_get_image_data(image.get());
    const int length = xcb_get_image_data_length(image.get());
    // Each pixel takes four bytes, read as blue, green, red and one unused: 20 40 80 00 in
    // hexadecimal becomes 0x804020.
    for (int i = 0; i + 3 < length; i += 4) {
        values.push_back((std::uint32_t(data[i + 2]) << 16U) | (std::uint32_t(data[i + 1]) << 8U) | data[i]);
    }
    return values;
}

// False when the tool cannot start, needs more than 10 seconds or exits with an error.
bool X11Desktop::xdotool(const QStringList &args) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(QStringLiteral("xdotool"), args);
    return tool.waitForFinished(10000) && tool.exitCode() == 0;
}

// Move and click are chained in one xdotool run, so the pointer is in place before the button goes
// down. The point is in screen coordinates, as screenGeometry gives them.
bool X11Desktop::click(QPoint at) const
{
    return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
}

xcb_atom_t X11Desktop::atom(const char *name) const
{
    return internAtom(m_connection, name);
}

// What the five numbers mean depends on the type. Nothing is awaited, so a caller has to poll for
// the effect, for example with wmState or atomNames.
void X11Desktop::sendToWindowManager(xcb_window_t window, const char *type,
                                     std::array<std::uint32_t, 5> data) const
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = internAtom(m_connection, type);
    std::copy(data.begin(), data.end(), message.data.data32);
    // Sent to the root with these two masks, as EWMH asks, the event reaches the client that
    // selected them there, which is the window manager; the window concerned is named inside the
    // message.
    xcb_send_event(m_connection, 0, m_root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    // The event waits in xcb's output buffer, and with no reply to wait for, nothing else here
    // would send it.
    xcb_flush(m_connection);
}
