/*
 * Builds a simulated session: hardware with one output device, players that sound a tone, and a
 * registry that answers lookups about them. Adding a player writes its icon, registers the
 * application and then creates its audio process, with the same pid and id in both places so that
 * the two can be matched. The registry keeps its entries by application id, and its lookups by
 * pid, as well as those for installed applications, are derived from these same entries.
 */
#include "DemoSession.h"

#include <QDir>
#include <QFile>

void DemoAppRegistry::add(const RunningApplication &app)
{
    // Adding an id that is already there replaces its entry.
    m_byId.insert(app.appId, app);
}

void DemoAppRegistry::remove(const QString &appId)
{
    m_byId.remove(appId);
}

std::optional<RunningApplication> DemoAppRegistry::runningApplication(const QString &appId)
{
    if (auto it = m_byId.constFind(appId); it != m_byId.constEnd()) {
        return *it;
    }
    return std::nullopt;
}

std::optional<RunningApplication> DemoAppRegistry::runningApplication(std::int32_t pid)
{
    // Entries are keyed by id, so a pid needs a scan; std::as_const keeps the loop from detaching
    // the shared container.
    for (const RunningApplication &app : std::as_const(m_byId)) {
        if (app.pid == pid) {
            return app;
        }
    }
    return std::nullopt;
}

std::optional<InstalledApplication> DemoAppRegistry::installedApplication(const QString &appId)
{
    // Only registered applications count as installed, so after remove() an id is unknown here
    // too.
    if (auto app = runningApplication(appId)) {
        return InstalledApplication{app->appId, app->name, app->icon};
    }
    return std::nullopt;
}

std::optional<QString> DemoAppRegistry::appIdForPid(std::int32_t pid)
{
    if (auto app = runningApplication(pid)) {
        return app->appId;
    }
    return std::nullopt;
}

DemoSession::DemoSession(hal::MainQueue mainQueue, hal::IOMode ioMode, QString iconDirectory)
    : m_iconDirectory(std::move(iconDirectory))
{
    hal::SimulatedHardwareOptions options;
    options.ioMode = ioMode;
    m_hardware = std::make_unique<hal::SimulatedHardware>(std::move(mainQueue), options);
    m_hardware->addOutputDevice("Built-in Speakers", "demo-speakers");
    // An empty directory turns icons off: nothing is created here, and writeIcon() returns an
    // empty path.
    if (!m_iconDirectory.isEmpty()) {
        QDir().mkpath(m_iconDirectory);
    }
}

hal::AudioObjectID DemoSession::addPlayer(std::int32_t pid, const QString &appId, const QString &name,
                                          const QColor &colour, float frequency, float amplitude)
{
    RunningApplication app;
    app.appId = appId;
    app.pid = pid;
    app.name = name;
    app.icon = writeIcon(appId, name, colour);
    app.isRegular = true;
    // Registered before the process exists, so a lookup made once the process appears already
    // finds its application.
    m_registry.add(app);
    const hal::AudioObjectID process = m_hardware->addProcess(pid, appId.toStdString(), name.toStdString());
    m_hardware->setProcessTone(process, frequency, amplitude);
    return process;
}

hal::AudioObjectID DemoSession::addSystemSounds(std::int32_t pid)
{
    // Gets no registry entry, unlike a player, so this process does not become a known application
    // by being added.
    return m_hardware->addProcess(pid, "org.freedesktop.SystemSound", "event-sounds");
}

void DemoSession::addStandardPlayers()
{
    // Each player has a pid of its own, which keeps the lookup by pid unambiguous.
    addPlayer(41001, QStringLiteral("org.example.Cadence"), QStringLiteral("Cadence Music"),
              QColor(0xE0, 0x4E, 0x6B), 330.0F, 0.30F);
    addPlayer(41002, QStringLiteral("org.example.Wayfarer"), QStringLiteral("Wayfarer Browser"),
              QColor(0x3B, 0x82, 0xF6), 523.0F, 0.12F);
    addPlayer(41003, QStringLiteral("org.example.Huddle"), QStringLiteral("Huddle Calls"),
              QColor(0x22, 0xA0, 0x6B), 660.0F, 0.20F);
}

QString DemoSession::writeIcon(const QString &appId, const QString &name, const QColor &colour) const
{
    if (m_iconDirectory.isEmpty()) {
        return {};
    }
    QString path = QDir(m_iconDirectory).filePath(appId + QStringLiteral(".svg"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // A file that cannot be opened costs only the icon: the player is still added, with an
        // empty path.
        return {};
    }
    // Escaped because it goes into XML: a name starting with "&" would otherwise make the SVG
    // malformed.
    const QString letter = name.left(1).toHtmlEscaped();
    const QString svg =
        QStringLiteral(
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">"
            "<rect x=\"2\" y=\"2\" width=\"44\" height=\"44\" rx=\"11\" fill=\"%1\"/>"
            "<text x=\"24\" y=\"33\" font-family=\"sans-serif\" font-size=\"26\" font-weight=\"bold\""
            " fill=\"#ffffff\" text-anchor=\"middle\">%2</text></svg>")
            .arg(colour.name(), letter);
    file.write(svg.toUtf8());
    // The file is flushed and closed when it goes out of scope on return, so the caller gets the
    // path of a finished file.
    return path;
}
