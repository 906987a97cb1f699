/*
 * Builds a private runtime directory with a sway config in it, starts sway there on the headless
 * backend and drives it through helper programs. The constructor does all the work in order: check
 * the tools, write the config, start sway, wait for its sockets, start the pointer helper. A step
 * that fails stores its reason in m_failure and returns, so callers look at failure() before
 * anything else. Short-lived tools go through run(), while the pointer helper stays running and is
 * spoken to line by line over its pipes. Everything blocks with timeouts and needs no running
 * event loop.
 */
#include "HeadlessSway.h"

#include <cstring>
#include <sys/types.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

namespace {

// Applies to each wait separately: sway's process start, the appearance of its sockets, and the
// pointer helper's start.
constexpr int kStartMs = 10000;
constexpr int kCommandMs = 10000;
// Goes into sway's config and also sets how long the constructor sleeps at the end, so the two
// stay in step.
constexpr int kCursorHidesAfterMs = 400;

} // namespace

HeadlessSway::HeadlessSway(const Options &options)
{
    if (options.withPointerAndTools && QString::fromLatin1(BRISVEL_VIRTUAL_POINTER_PATH).isEmpty()) {
        m_failure = QStringLiteral("brisvel-virtual-pointer was not built (no wayland-client)");
        return;
    }
    for (const char *tool : {"sway", "swaymsg", "grim", "wtype"}) {
        // sway and swaymsg are needed in either mode; grim and wtype are looked up only when the
        // pointer and tools are wanted.
        if ((options.withPointerAndTools || std::strcmp(tool, "sway") == 0 ||
             std::strcmp(tool, "swaymsg") == 0) &&
            QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            m_failure = QString::fromLatin1(tool) + QStringLiteral(" is not installed");
            return;
        }
    }
    if (!m_runtime.isValid()) {
        m_failure = QStringLiteral("no runtime directory");
        return;
    }
    QFile::setPermissions(m_runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString config = m_runtime.filePath(QStringLiteral("sway.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_failure = QStringLiteral("cannot write the config");
        return;
    }
    // Each arg() fills the lowest-numbered marker left, so the values follow the numbers and not
    // the text: %5 stands before %4, yet the bar's position is passed before the cursor's delay.
    file.write(
        QStringLiteral("output HEADLESS-1 resolution %1x%2 position 0 0 scale %3 bg #4a6076 solid_color\n"
                       "default_border pixel 2\n"
                       // The cursor is drawn into the output, and so into the screenshots: hidden
                       // when it rests.
                       "seat * hide_cursor %5\n"
                       "bar {\n    position %4\n    tray_output none\n    status_command true\n"
                       "    colors {\n        background #202020\n    }\n}\n")
            .arg(options.resolution.width())
            .arg(options.resolution.height())
            .arg(options.scale)
            .arg(options.barAtTop ? QStringLiteral("top") : QStringLiteral("bottom"))
            .arg(kCursorHidesAfterMs)
            .toUtf8());
    file.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Variables of the session the test runs in must not reach the new compositor.
    for (const char *name : {"WAYLAND_DISPLAY", "DISPLAY", "SWAYSOCK", "DBUS_SESSION_BUS_ADDRESS"}) {
        environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    m_sway.setProcessEnvironment(environment);
    // sway logs to stderr; merged, the log is there for readAll() in the failure message.
    m_sway.setProcessChannelMode(QProcess::MergedChannels);
    if (options.asNobodyUnderRoot && ::geteuid() == 0) {
        // As nobody, in a runtime directory nobody owns (root still reaches
        // its sockets).
        constexpr uid_t kNobody = 65534;
        // The directory admits only its owner and root wrote the config, so both change hands
        // before sway starts under the other uid.
        for (const QString &path : {m_runtime.path(), config}) {
            if (::chown(QFile::encodeName(path).constData(), kNobody, kNobody) != 0) {
                m_failure = QStringLiteral("cannot hand the runtime directory to nobody");
                return;
            }
        }
        // setpriv replaces itself with sway, so m_sway still refers to the compositor when it is
        // terminated or killed.
        m_sway.start(QStringLiteral("setpriv"),
                     {QStringLiteral("--reuid=%1").arg(kNobody), QStringLiteral("--regid=%1").arg(kNobody),
                      QStringLiteral("--clear-groups"), QStringLiteral("sway"), QStringLiteral("-c"),
                      config});
    } else {
        m_sway.start(QStringLiteral("sway"), {QStringLiteral("-c"), config});
    }
    if (!m_sway.waitForStarted(kStartMs)) {
        m_failure = QStringLiteral("sway did not start");
        return;
    }
    const QDeadlineTimer deadline(kStartMs);
    const QDir runtime(m_runtime.path());
    // Ends early when sway exits, instead of sitting out the deadline.
    while (!deadline.hasExpired() && m_sway.state() == QProcess::Running) {
        const QStringList sockets = runtime.entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
        // The System filter is what lists sockets. The single-character wildcard matches wayland-1
        // but not wayland-1.lock.
        const QStringList displays = runtime.entryList({QStringLiteral("wayland-?")}, QDir::System);
        if (!sockets.isEmpty() && !displays.isEmpty()) {
            m_socket = runtime.filePath(sockets.front());
            m_display = displays.front();
            break;
        }
        QThread::msleep(50);
    }
    // The bar is up once swaymsg lists it and a frame with it was drawn; grim waits for the output's frame.
    if (m_socket.isEmpty() || !swaymsg({QStringLiteral("-t"), QStringLiteral("get_outputs")})) {
        // Gives the last of sway's output a moment to arrive before it is read.
        m_sway.waitForFinished(100);
        m_failure = QStringLiteral("sway did not come up headless: ") + QString::fromUtf8(m_sway.readAll());
        return;
    }
    // Logical size, the space clickAt() works in: 2560 x 1600 at scale 2 gives 1280 x 800.
    m_layout = options.resolution / options.scale;
    if (!options.withPointerAndTools) {
        return;
    }
    // Only possible now, as the client environment carries the display and socket found above.
    m_pointer.setProcessEnvironment(clientEnvironment());
    m_pointer.start(QStringLiteral(BRISVEL_VIRTUAL_POINTER_PATH), {});
    if (!m_pointer.waitForStarted(kStartMs) || !pointerSays("ready")) {
        m_failure =
            QStringLiteral("no virtual pointer: ") + QString::fromUtf8(m_pointer.readAllStandardError());
        return;
    }
    // The new pointer shows the cursor until it rests.
    QThread::msleep(2 * kCursorHidesAfterMs);
}

// Consumes one line whether it matches or not, so each command must be paired with exactly one
// call. The timeout restarts with every piece of output. Returns false at once if the helper is
// not running.
bool HeadlessSway::pointerSays(const char *word)
{
    while (!m_pointer.canReadLine()) {
        if (m_pointer.state() != QProcess::Running || !m_pointer.waitForReadyRead(kCommandMs)) {
            return false;
        }
    }
    return m_pointer.readLine().trimmed() == word;
}

// Also runs after a constructor that gave up halfway, hence the state checks. The pointer goes
// first, being a client of sway. Sway is then asked over IPC, terminated, and finally killed, each
// step only if the one before did not end it. m_runtime is declared first and so destroyed last:
// the directory outlives both processes.
HeadlessSway::~HeadlessSway()
{
    if (m_pointer.state() != QProcess::NotRunning) {
        m_pointer.closeWriteChannel();
        if (!m_pointer.waitForFinished(3000)) {
            m_pointer.kill();
            m_pointer.waitForFinished(3000);
        }
    }
    if (m_sway.state() == QProcess::NotRunning) {
        return;
    }
    if (!m_socket.isEmpty()) {
        swaymsg({QStringLiteral("exit")});
    }
    if (!m_sway.waitForFinished(5000)) {
        m_sway.terminate();
        if (!m_sway.waitForFinished(3000)) {
            m_sway.kill();
            m_sway.waitForFinished(3000);
        }
    }
}

QProcessEnvironment HeadlessSway::clientEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without an X display, a client cannot end up on the desktop's X server.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_display);
    environment.insert(QStringLiteral("SWAYSOCK"), m_socket);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    return environment;
}

bool HeadlessSway::run(const QString &program, const QStringList &arguments, QByteArray *output) const
{
    QProcess process;
    process.setProcessEnvironment(clientEnvironment());
    process.start(program, arguments);
    // Also false when the program could not be started; the output is then left untouched.
    if (!process.waitForFinished(kCommandMs)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    // Filled even when the exit code is not zero, so only the return value tells whether it is
    // usable.
    if (output != nullptr) {
        *output = process.readAllStandardOutput();
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QImage HeadlessSway::screenshot() const
{
    QByteArray png;
    if (!run(QStringLiteral("grim"), {QStringLiteral("-t"), QStringLiteral("png"), QStringLiteral("-")},
             &png)) {
        return {};
    }
    // RGB32 pixels read as 0xffRRGGBB, which makes them directly comparable with kBackground and
    // lets callers read scan lines as QRgb. Data that does not decode stays a null image.
    return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
}

bool HeadlessSway::swaymsg(const QStringList &arguments) const
{
    return run(QStringLiteral("swaymsg"), QStringList{QStringLiteral("-s"), m_socket} + arguments);
}

bool HeadlessSway::pressKey(const QString &key) const
{
    return run(QStringLiteral("wtype"), {QStringLiteral("-k"), key});
}

bool HeadlessSway::clickAt(int x, int y)
{
    // The position travels with the extent it is measured in, for example "move 200 400 1280 800".
    // The write is only buffered here; the wait inside pointerSays() sends it.
    m_pointer.write(QStringLiteral("move %1 %2 %3 %4\n")
                        .arg(x)
                        .arg(y)
                        .arg(m_layout.width())
                        .arg(m_layout.height())
                        .toLatin1());
    // The click is sent only after the move is acknowledged, so it cannot be issued for a move
    // that failed.
    if (!pointerSays("ok")) {
        return false;
    }
    m_pointer.write("click\n");
    return pointerSays("ok");
}
