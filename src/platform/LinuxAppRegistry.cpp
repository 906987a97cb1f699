#include "LinuxAppRegistry.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <ranges>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kProcFileLimit = qsizetype{64} * 1024;

// Reads at most limit bytes of a small file (those in /proc report a size of 0, so QFile::size is no use).
QByteArray readSmallFile(const QString &path, qsizetype limit = kProcFileLimit)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    QByteArray data;
    std::array<char, 4096> buffer{};
    while (data.size() < limit) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        data.append(buffer.data(), n);
    }
    ::close(fd);
    return data.left(limit);
}

QString readLink(const QString &path)
{
    std::array<char, 4096> buffer{};
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) {
        return {};
    }
    QString target = QFile::decodeName(QByteArray(buffer.data(), n));
    if (target.endsWith(QLatin1String(" (deleted)"))) {
        target.chop(10);
    }
    return target;
}

// Field 22 of /proc/<pid>/stat (after the parenthesised name, which may hold spaces and parentheses).
std::uint64_t startTimeOf(const QString &statPath)
{
    const QByteArray stat = readSmallFile(statPath, 4096);
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) {
        return 0;
    }
    // Field 22 is the 20th after the ") " that ends field 2; read in place, since a refresh reads this for
    // every process.
    qsizetype begin = close + 2;
    for (int field = 3; field < 22 && begin > 0; ++field) {
        begin = stat.indexOf(' ', begin) + 1;
    }
    if (begin <= 0) {
        return 0;
    }
    const qsizetype end = stat.indexOf(' ', begin);
    return QByteArrayView(stat).sliced(begin, (end < 0 ? stat.size() : end) - begin).toULongLong();
}

// systemd escapes "-" (and other bytes) in unit names as \xNN.
QString unescapeUnitPart(const QString &part)
{
    QByteArray out;
    const QByteArray bytes = part.toUtf8();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\\' && i + 3 < bytes.size() && bytes[i + 1] == 'x') {
            bool ok = false;
            const int value = bytes.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(bytes[i]);
    }
    return QString::fromUtf8(out);
}

bool isNumber(const QString &text)
{
    if (text.isEmpty()) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

} // namespace

LinuxAppRegistryOptions LinuxAppRegistryOptions::fromEnvironment()
{
    LinuxAppRegistryOptions options;
    options.dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (options.dataHome.isEmpty() || QDir::isRelativePath(options.dataHome)) {
        options.dataHome = QDir::homePath() + QLatin1String("/.local/share");
    }
    const QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    for (const QString &dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (!QDir::isRelativePath(dir)) {
            options.dataDirs << dir;
        }
    }
    if (options.dataDirs.isEmpty()) {
        options.dataDirs << QStringLiteral("/usr/local/share") << QStringLiteral("/usr/share");
    }
    for (const QString &flatpak : {options.dataHome + QLatin1String("/flatpak/exports/share"),
                                   QStringLiteral("/var/lib/flatpak/exports/share")}) {
        if (!options.dataDirs.contains(flatpak) && !options.dataDirs.contains(flatpak + QLatin1Char('/'))) {
            options.dataDirs << flatpak;
        }
    }
    options.languages = DesktopEntry::systemLanguages();
    return options;
}

LinuxAppRegistry::LinuxAppRegistry(LinuxAppRegistryOptions options) : m_options(std::move(options)) {}

void LinuxAppRegistry::invalidateCaches()
{
    m_indexBuilt = false;
    m_snapshotValid = false;
    m_processes.clear();
    m_lowestPidByAppId.clear();
}

std::optional<QString> LinuxAppRegistry::appIdFromUnitName(const QString &unit)
{
    if (!unit.startsWith(QLatin1String("app-"))) {
        return std::nullopt;
    }
    QString body;
    bool isScope = false;
    if (unit.endsWith(QLatin1String(".scope"))) {
        body = unit.sliced(4, unit.size() - 4 - 6);
        isScope = true;
    } else if (unit.endsWith(QLatin1String(".service"))) {
        body = unit.sliced(4, unit.size() - 4 - 8);
        if (const qsizetype at = body.indexOf(QLatin1Char('@')); at >= 0) {
            body.truncate(at);
        }
    } else {
        return std::nullopt;
    }
    // The id itself never holds a raw "-" (systemd escapes it), so the parts are [launcher-]id[-random].
    QStringList parts = body.split(QLatin1Char('-'));
    if (isScope) {
        if (parts.size() < 2) {
            return std::nullopt;
        }
        parts.removeLast(); // the random suffix
    }
    if (parts.isEmpty() || parts.size() > 2) {
        return std::nullopt;
    }
    const QString id = unescapeUnitPart(parts.last());
    if (id.isEmpty()) {
        return std::nullopt;
    }
    return id;
}

std::optional<QString> LinuxAppRegistry::appIdFromCgroup(const QString &cgroupFileText)
{
    for (const QString &line : cgroupFileText.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // "hierarchy:controllers:path"; the path may itself contain ':'.
        const qsizetype first = line.indexOf(QLatin1Char(':'));
        const qsizetype second = first < 0 ? -1 : line.indexOf(QLatin1Char(':'), first + 1);
        if (second < 0) {
            continue;
        }
        const QStringList components = line.sliced(second + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString &component : std::ranges::reverse_view(components)) {
            if (auto id = appIdFromUnitName(component)) {
                return id;
            }
        }
    }
    return std::nullopt;
}

QStringList LinuxAppRegistry::applicationFolders() const
{
    QStringList folders;
    if (!m_options.dataHome.isEmpty()) {
        folders << m_options.dataHome + QLatin1String("/applications");
    }
    for (const QString &dir : m_options.dataDirs) {
        folders << dir + QLatin1String("/applications");
    }
    return folders;
}

std::vector<std::int64_t> LinuxAppRegistry::folderStamps() const
{
    std::vector<std::int64_t> stamps;
    for (const QString &folder : applicationFolders()) {
        struct stat info {};
        if (::stat(QFile::encodeName(folder).constData(), &info) != 0) {
            stamps.push_back(-1);
        } else {
            stamps.push_back(static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                             info.st_mtim.tv_nsec);
        }
    }
    return stamps;
}

void LinuxAppRegistry::ensureDesktopIndex()
{
    if (!m_watcher) {
        m_watcher = std::make_unique<DesktopEntryWatcher>(applicationFolders());
    }
    const bool watchedChange = m_watcher->takeChange();
    const auto now = std::chrono::steady_clock::now();
    if (m_indexBuilt && !watchedChange && now - m_foldersCheckedAt < m_options.snapshotLifetime) {
        return;
    }
    m_foldersCheckedAt = now;
    std::vector<std::int64_t> stamps = folderStamps();
    if (m_indexBuilt && !watchedChange && stamps == m_folderStamps) {
        return;
    }
    m_folderStamps = std::move(stamps);
    rebuildDesktopIndex();
}

void LinuxAppRegistry::rebuildDesktopIndex()
{
    m_applications.clear();
    m_byId.clear();
    m_byIdLower.clear();
    m_byWMClass.clear();
    m_byExecutable.clear();
    for (const QString &folder : applicationFolders()) {
        const QDir base(folder);
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable,
                        QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            const QString path = it.next();
            QString desktopId = base.relativeFilePath(path);
            desktopId.chop(8); // ".desktop"
            desktopId.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (m_byId.contains(desktopId)) {
                continue; // an earlier folder takes precedence
            }
            std::optional<DesktopEntry> entry = DesktopEntry::load(path, m_options.languages);
            if (!entry) {
                continue;
            }
            const int index = static_cast<int>(m_applications.size());
            m_applications.push_back({desktopId, std::move(*entry)});
            m_byId.insert(desktopId, index);
            m_byIdLower.insert(desktopId.toLower(), index);
        }
    }
    // Secondary indexes prefer visible applications and, among equals, the entry of higher precedence.
    auto insertPreferred = [this](QHash<QString, int> &map, const QString &key, int index) {
        if (key.isEmpty()) {
            return;
        }
        auto existing = map.find(key);
        if (existing == map.end()) {
            map.insert(key, index);
        } else if (!m_applications[*existing].entry.isVisibleApplication() &&
                   m_applications[index].entry.isVisibleApplication()) {
            *existing = index;
        }
    };
    for (int index = 0; index < static_cast<int>(m_applications.size()); ++index) {
        const DesktopEntry &entry = m_applications[index].entry;
        if (entry.type != QLatin1String("Application")) {
            continue;
        }
        insertPreferred(m_byWMClass, entry.startupWMClass.toLower(), index);
        insertPreferred(m_byExecutable, entry.executableName(), index);
        if (!entry.tryExec.isEmpty()) {
            insertPreferred(m_byExecutable, QFileInfo(entry.tryExec).fileName(), index);
        }
    }
    m_indexBuilt = true;
    ++m_indexGeneration;
}

int LinuxAppRegistry::matchApplication(const QString &appId, const QStringList &programNames) const
{
    if (!appId.isEmpty()) {
        if (auto it = m_byId.constFind(appId); it != m_byId.constEnd()) {
            return *it;
        }
        if (auto it = m_byIdLower.constFind(appId.toLower()); it != m_byIdLower.constEnd()) {
            return *it;
        }
    }
    for (const QString &program : programNames) {
        if (auto it = m_byWMClass.constFind(program.toLower()); it != m_byWMClass.constEnd()) {
            return *it;
        }
    }
    for (const QString &program : programNames) {
        if (auto it = m_byExecutable.constFind(program); it != m_byExecutable.constEnd()) {
            return *it;
        }
    }
    return -1;
}

const LinuxAppRegistry::Process *LinuxAppRegistry::resolve(std::int32_t pid)
{
    if (pid <= 0) {
        return nullptr;
    }
    ensureDesktopIndex();
    const auto now = std::chrono::steady_clock::now();
    auto cached = m_processes.find(pid);
    const bool current = cached != m_processes.end() && cached->indexGeneration == m_indexGeneration;
    // Within one snapshot lifetime a process checked before is taken as it was: a refresh asks about every
    // process of every application, and rereading /proc for each would dominate its cost.
    if (current && now - cached->checkedAt < m_options.snapshotLifetime) {
        return &*cached;
    }
    const QString dir = m_options.procRoot + QLatin1Char('/') + QString::number(pid);
    const std::uint64_t startTime = startTimeOf(dir + QLatin1String("/stat"));
    // A start time read means the process is there; only an unreadable one needs the directory looked at.
    if (current && cached->startTime == startTime && (startTime != 0 || QFileInfo::exists(dir))) {
        cached->checkedAt = now;
        return &*cached;
    }
    const QByteArray comm = readSmallFile(dir + QLatin1String("/comm"), 1024);
    if (comm.isEmpty() && !QFileInfo::exists(dir)) {
        m_processes.remove(pid);
        return nullptr;
    }
    Process process;
    process.startTime = startTime;
    process.checkedAt = now;
    process.indexGeneration = m_indexGeneration;
    const std::optional<QString> scopeId =
        appIdFromCgroup(QString::fromUtf8(readSmallFile(dir + QLatin1String("/cgroup"))));
    QStringList programs;
    if (const QString exe = readLink(dir + QLatin1String("/exe")); !exe.isEmpty()) {
        programs << QFileInfo(exe).fileName();
    }
    const QByteArray cmdline = readSmallFile(dir + QLatin1String("/cmdline"), 4096);
    if (const QByteArray argv0 = cmdline.left(cmdline.indexOf('\0')); !argv0.isEmpty()) {
        programs << QFileInfo(QFile::decodeName(argv0)).fileName();
    }
    if (!comm.isEmpty()) {
        programs << QString::fromUtf8(comm.trimmed());
    }
    programs.removeDuplicates();
    process.application = matchApplication(scopeId.value_or(QString()), programs);
    if (scopeId) {
        process.appId = *scopeId;
    } else if (process.application >= 0) {
        process.appId = m_applications[process.application].desktopId;
    }
    return &*m_processes.insert(pid, process);
}

RunningApplication LinuxAppRegistry::describe(std::int32_t pid, const Process &process) const
{
    RunningApplication app;
    app.appId = process.appId;
    app.pid = pid;
    if (process.application >= 0) {
        const DesktopEntry &entry = m_applications[process.application].entry;
        app.name = entry.name;
        app.icon = entry.icon;
        app.isRegular = entry.isVisibleApplication();
    }
    return app;
}

std::optional<RunningApplication> LinuxAppRegistry::runningApplication(std::int32_t pid)
{
    const Process *process = resolve(pid);
    if (process == nullptr || (process->appId.isEmpty() && process->application < 0)) {
        return std::nullopt;
    }
    return describe(pid, *process);
}

void LinuxAppRegistry::ensureSnapshot()
{
    const auto now = std::chrono::steady_clock::now();
    if (m_snapshotValid && now - m_snapshotAt < m_options.snapshotLifetime) {
        return;
    }
    m_snapshotAt = now;
    m_snapshotValid = true;
    m_lowestPidByAppId.clear();
    QSet<std::int32_t> alive;
    QDirIterator it(m_options.procRoot, QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (!isNumber(name)) {
            continue;
        }
        bool ok = false;
        const std::int32_t pid = name.toInt(&ok);
        if (!ok) {
            continue;
        }
        alive.insert(pid);
        const Process *process = resolve(pid);
        if (process == nullptr || process->appId.isEmpty()) {
            continue;
        }
        auto existing = m_lowestPidByAppId.find(process->appId);
        if (existing == m_lowestPidByAppId.end() || pid < *existing) {
            m_lowestPidByAppId.insert(process->appId, pid);
        }
    }
    // Drop processes that ended, so the cache does not grow with every PID ever seen.
    for (auto cached = m_processes.begin(); cached != m_processes.end();) {
        cached = alive.contains(cached.key()) ? std::next(cached) : m_processes.erase(cached);
    }
}

std::optional<RunningApplication> LinuxAppRegistry::runningApplication(const QString &appId)
{
    if (appId.isEmpty()) {
        return std::nullopt;
    }
    ensureSnapshot();
    const auto found = m_lowestPidByAppId.constFind(appId);
    if (found == m_lowestPidByAppId.constEnd()) {
        return std::nullopt;
    }
    const std::int32_t pid = *found;
    const Process *process = resolve(pid);
    if (process == nullptr || process->appId != appId) {
        m_snapshotValid = false; // it ended or changed since the scan
        return std::nullopt;
    }
    return describe(pid, *process);
}

std::optional<InstalledApplication> LinuxAppRegistry::installedApplication(const QString &appId)
{
    ensureDesktopIndex();
    const int index = matchApplication(appId, {});
    if (index < 0) {
        return std::nullopt;
    }
    const Application &application = m_applications[index];
    return InstalledApplication{application.desktopId, application.entry.name, application.entry.icon};
}

std::optional<QString> LinuxAppRegistry::appIdForPid(std::int32_t pid)
{
    const Process *process = resolve(pid);
    if (process == nullptr || process->appId.isEmpty()) {
        return std::nullopt;
    }
    return process->appId;
}
