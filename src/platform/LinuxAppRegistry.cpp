#include "LinuxAppRegistry.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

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

LinuxAppRegistry::LinuxAppRegistry(LinuxAppRegistryOptions options) : m_options(std::move(options))
{
    m_watcher = std::make_unique<DesktopEntryWatcher>(applicationFolders());
    m_worker = std::make_unique<AppRegistryWorker>(applicationFolders(), m_options.languages,
                                                   m_options.procRoot, m_options.readInBackground);
    if (m_options.readInBackground) {
        // Started now, so that the first applications seen are named without waiting for it.
        static_cast<void>(foldersChanged(std::chrono::steady_clock::now()));
        requestWork(true);
    }
}

void LinuxAppRegistry::invalidateCaches()
{
    m_index.reset();
    m_scan.reset();
    m_processes.clear();
    m_askedChanged = true;
    m_acceptFrom = m_requested + 1;
    m_folderStamps.clear();
    if (m_options.readInBackground) {
        static_cast<void>(foldersChanged(std::chrono::steady_clock::now()));
        requestWork(true);
    }
}

std::optional<QString> LinuxAppRegistry::appIdFromUnitName(const QString &unit)
{
    return ProcessFiles::appIdFromUnitName(unit);
}

std::optional<QString> LinuxAppRegistry::appIdFromCgroup(const QString &cgroupFileText)
{
    return ProcessFiles::appIdFromCgroup(cgroupFileText);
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

bool LinuxAppRegistry::foldersChanged(std::chrono::steady_clock::time_point now)
{
    const bool watchedChange = m_watcher->takeChange();
    if (!m_folderStamps.empty() && !watchedChange && now - m_foldersCheckedAt < m_options.snapshotLifetime) {
        return false;
    }
    m_foldersCheckedAt = now;
    std::vector<std::int64_t> stamps = folderStamps();
    if (!watchedChange && stamps == m_folderStamps) {
        return false;
    }
    m_folderStamps = std::move(stamps);
    return true;
}

void LinuxAppRegistry::requestWork(bool rebuildIndex)
{
    m_requested = m_worker->request(rebuildIndex);
}

void LinuxAppRegistry::adopt(std::optional<AppRegistryWorker::Result> result)
{
    if (!result || result->serial < m_acceptFrom) {
        return;
    }
    m_taken = result->serial;
    if (result->index != m_index) {
        m_index = std::move(result->index);
        ++m_indexGeneration;
    }
    m_scan = std::move(result->scan);
    // Processes asked about that the scan did not find, and that were not seen after it began, ended.
    const auto scanStart = m_scan->startedAt;
    const auto before = m_processes.size();
    for (auto it = m_processes.begin(); it != m_processes.end();) {
        const bool ended = it->checkedAt < scanStart && !m_scan->processes.contains(it.key());
        it = ended || it->indexGeneration != m_indexGeneration ? m_processes.erase(it) : std::next(it);
    }
    m_askedChanged = m_askedChanged || m_processes.size() != before;
}

void LinuxAppRegistry::update(bool withScan)
{
    adopt(m_worker->take());
    const auto now = std::chrono::steady_clock::now();
    const bool outstanding = m_requested > m_taken && m_requested >= m_acceptFrom;
    // A change seen while a request runs asks again: what runs may have read the folders before it.
    if (foldersChanged(now)) {
        requestWork(true);
        m_indexRequested = m_requested;
    } else if (!outstanding &&
               (m_index == nullptr ||
                (withScan && (m_scan == nullptr || now - m_scan->startedAt >= m_options.snapshotLifetime)))) {
        requestWork(m_index == nullptr);
    }
    if (!m_options.readInBackground) {
        adopt(m_worker->take()); // made before request() returned
    }
    // After a change of the desktop entries the next answer waits for their new index: an app installed
    // just now and started at once is named from its entry, not from its process first and renamed later
    // (which would move its settings and make its tap again).
    if (m_index == nullptr || (withScan && m_scan == nullptr) ||
        (m_indexRequested > m_taken && m_indexRequested >= m_acceptFrom)) {
        adopt(m_worker->waitFor(m_requested));
    }
}

const LinuxAppRegistry::Process *LinuxAppRegistry::resolve(std::int32_t pid)
{
    if (pid <= 0) {
        return nullptr;
    }
    update(false);
    const auto now = std::chrono::steady_clock::now();
    auto cached = m_processes.find(pid);
    const bool current = cached != m_processes.end() && cached->indexGeneration == m_indexGeneration;
    // Within one snapshot lifetime a process checked before is taken as it was: a refresh asks about every
    // process of every application, and rereading /proc for each would dominate its cost.
    if (current && now - cached->checkedAt < m_options.snapshotLifetime) {
        return &*cached;
    }
    // A process the last scan found is taken from it while that is recent; after that its start time says
    // whether it is the same process.
    const ProcessRecord *scanned = nullptr;
    if (m_scan != nullptr && m_scan->index == m_index) {
        if (const auto found = m_scan->processes.constFind(pid); found != m_scan->processes.constEnd()) {
            scanned = &*found;
        }
    }
    if (!current && scanned != nullptr && now - m_scan->startedAt < m_options.snapshotLifetime) {
        m_askedChanged = true;
        return &*m_processes.insert(pid, Process{*scanned, m_indexGeneration, m_scan->startedAt});
    }
    const std::uint64_t startTime = ProcessFiles::startTime(m_options.procRoot, pid);
    const ProcessRecord *known = current ? &cached->record : scanned;
    // A start time read means the process is there; only an unreadable one needs the directory looked at.
    if (known != nullptr && known->startTime == startTime &&
        (startTime != 0 || ProcessFiles::exists(m_options.procRoot, pid))) {
        if (!current) {
            m_askedChanged = true;
        }
        return &*m_processes.insert(pid, Process{*known, m_indexGeneration, now});
    }
    std::optional<ProcessRecord> record = ProcessFiles::read(m_options.procRoot, pid, startTime, *m_index);
    m_askedChanged = true;
    if (!record) {
        m_processes.remove(pid);
        return nullptr;
    }
    return &*m_processes.insert(pid, Process{std::move(*record), m_indexGeneration, now});
}

RunningApplication LinuxAppRegistry::describe(std::int32_t pid, const ProcessRecord &process) const
{
    RunningApplication app;
    app.appId = process.appId;
    app.pid = pid;
    if (process.application >= 0) {
        const DesktopIndex::Application &application = m_index->application(process.application);
        app.name = application.entry.name;
        app.icon = application.entry.icon;
        app.isRegular = application.isVisible;
    }
    return app;
}

std::optional<RunningApplication> LinuxAppRegistry::runningApplication(std::int32_t pid)
{
    const Process *process = resolve(pid);
    if (process == nullptr || (process->record.appId.isEmpty() && process->record.application < 0)) {
        return std::nullopt;
    }
    return describe(pid, process->record);
}

std::optional<std::int32_t> LinuxAppRegistry::lowestAskedPid(const QString &appId)
{
    if (m_askedChanged) {
        m_askedChanged = false;
        m_lowestAskedPidByAppId.clear();
        for (auto it = m_processes.cbegin(); it != m_processes.cend(); ++it) {
            const QString &id = it->record.appId;
            if (id.isEmpty() || it->indexGeneration != m_indexGeneration) {
                continue;
            }
            auto lowest = m_lowestAskedPidByAppId.find(id);
            if (lowest == m_lowestAskedPidByAppId.end() || it.key() < *lowest) {
                m_lowestAskedPidByAppId.insert(id, it.key());
            }
        }
    }
    const auto found = m_lowestAskedPidByAppId.constFind(appId);
    return found == m_lowestAskedPidByAppId.constEnd() ? std::nullopt : std::optional<std::int32_t>(*found);
}

std::optional<RunningApplication> LinuxAppRegistry::runningApplication(const QString &appId)
{
    if (appId.isEmpty()) {
        return std::nullopt;
    }
    update(true);
    // The lowest PID of the application: among the processes of the last scan, and among those asked about
    // since (a process that started after the scan is known from the question that brought it).
    std::optional<std::int32_t> pid;
    const ProcessRecord *record = nullptr;
    if (const auto found = m_scan->lowestPidByAppId.constFind(appId);
        found != m_scan->lowestPidByAppId.constEnd()) {
        const auto asked = m_processes.constFind(*found);
        // A PID asked about since and found to be another process now is not taken from the scan.
        if (asked == m_processes.constEnd() || asked->record.appId == appId) {
            pid = *found;
            record = &*m_scan->processes.constFind(*found);
        }
    }
    if (const auto asked = lowestAskedPid(appId); asked && (!pid || *asked < *pid)) {
        pid = asked;
        record = &m_processes.constFind(*asked)->record;
    }
    if (!pid) {
        return std::nullopt;
    }
    return describe(*pid, *record);
}

std::optional<InstalledApplication> LinuxAppRegistry::installedApplication(const QString &appId)
{
    update(false);
    const int index = m_index->match(appId, {});
    if (index < 0) {
        return std::nullopt;
    }
    const DesktopIndex::Application &application = m_index->application(index);
    return InstalledApplication{application.desktopId, application.entry.name, application.entry.icon};
}

std::optional<QString> LinuxAppRegistry::appIdForPid(std::int32_t pid)
{
    const Process *process = resolve(pid);
    if (process == nullptr || process->record.appId.isEmpty()) {
        return std::nullopt;
    }
    return process->record.appId;
}
