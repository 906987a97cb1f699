/*
 * Folds the processes of a hardware snapshot into applications, then answers from that result who
 * a process belongs to and how an application is named, drawn and ordered. groups() is the step
 * the rest builds on: it refills the kept groups on each refresh, and keyForProcess() reads what
 * the last call left, so before the first call it can only give a process its own key. Names and
 * icons come from the registry, with an icon cache that the display and management lookups both
 * fill. Both panel sorts and the Manage Apps list go through one collator, so their name order
 * agrees.
 */
#include "AppCatalog.h"

#include "CoreAudioUtils.h"
#include "GroupKey.h"
#include "ProcessAncestry.h"

#include <algorithm>
#include <iterator>
#include <vector>

AppCatalog::AppCatalog(AppRegistry &registry, std::int32_t ownPid, QString procRoot)
    : m_registry(registry), m_ownPid(ownPid), m_procRoot(std::move(procRoot))
{
    // Set before any comparison; compareNames() is const and relies on it.
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

QString AppCatalog::systemSoundsKey()
{
    // Made once: every refresh compares every key with it.
    static const QString key = QString::fromLatin1(GroupKey::systemSounds);
    return key;
}

// Works as mark and sweep: lists are emptied, each process seen is stamped with the new listing
// number and refills its group, and whatever was not touched is erased at the end.
const std::map<QString, AppCatalog::Group> &AppCatalog::groups(const hal::HardwareSnapshot &snapshot,
                                                               const FallbackVisitor &visitFallback)
{
    // The map nodes must survive this step. Process entries hold iterators to them, which std::map
    // keeps valid while other groups come and go; clearing the map here would leave those
    // iterators dangling.
    for (auto &[key, group] : m_groups) {
        group.objectIDs.clear();
        group.pids.clear();
        group.playsCall = false;
    }
    // Raised before the loop, so the first listing is 1 and 0 can mark an entry that was only just
    // created.
    ++m_listing;
    for (const hal::ProcessSnapshot &process : snapshot.processes) {
        const hal::AudioObjectID object = process.id;
        const std::int32_t pid = process.pid;
        if (pid == m_ownPid) {
            continue;
        }
        std::optional<std::string> hardwareID = process.appId;
        // An empty id counts as none, so that the registry is asked instead of grouping such
        // processes under an empty id.
        if (hardwareID && hardwareID->empty()) {
            hardwareID.reset();
        }
        // Asked on every refresh: a desktop entry installed since the process started is found.
        std::optional<QString> registryID;
        if (!hardwareID) {
            registryID = m_registry.appIdForPid(pid);
        }
        ProcessInfo &info = m_processes[object];
        // operator[] has just made the entry if listing is still 0. A changed pid resets it as
        // well, which also empties the key and so forces the grouping below.
        if (info.listing == 0 || info.pid != pid) {
            info = ProcessInfo{};
            info.pid = pid;
            info.processName = CoreAudioUtils::processName(pid, m_procRoot.toStdString());
            info.fallbackKey = GroupKey::groupKey(std::nullopt, pid, info.processName);
        }
        info.listing = m_listing;
        // Example: a process first has neither id and gets a key from its name. On a later refresh
        // the registry knows it, registryID differs from the stored empty value, and the key is
        // worked out again. With nothing changed, key and group are reused.
        if (info.key.isEmpty() || info.hardwareID != hardwareID || info.registryID != registryID) {
            const std::optional<QString> bundleID =
                hardwareID ? std::optional<QString>(QString::fromStdString(*hardwareID)) : registryID;
            info.key = GroupKey::groupKey(bundleID, pid, info.processName);
            info.hardwareID = std::move(hardwareID);
            info.registryID = std::move(registryID);
            // The iterator still points to the group of the old key. Without the reset the process
            // would keep filling that group; with it, the old group stays empty if nobody else
            // uses it and is erased below.
            info.group.reset();
        }
        // Runs in the middle of a listing, so the visitor must not call groups(): that would clear
        // the lists being filled.
        if (visitFallback) {
            visitFallback(info.fallbackKey, info.key);
        }
        if (!info.group) {
            info.group = m_groups.try_emplace(info.key).first;
        }
        Group &group = (*info.group)->second;
        if (process.isCall) {
            group.playsCall = true;
        }
        group.objectIDs.push_back(object);
        group.pids.push_back(pid);
    }
    // Only groups without a listed process go: every process still listed filled its own group.
    std::erase_if(m_processes, [this](const auto &entry) { return entry.second.listing != m_listing; });
    std::erase_if(m_groups, [](const auto &entry) { return entry.second.objectIDs.empty(); });
    return m_groups;
}

// Goes from the surest match to the loosest: listed pid, then equal key, then ancestry.
QString AppCatalog::keyForProcess(std::int32_t pid)
{
    for (const auto &[key, group] : m_groups) {
        if (std::find(group.pids.cbegin(), group.pids.cend(), pid) != group.pids.cend()) {
            return key;
        }
    }
    const std::filesystem::path procRoot = m_procRoot.toStdString();
    const QString own =
        GroupKey::groupKey(m_registry.appIdForPid(pid), pid, CoreAudioUtils::processName(pid, procRoot));
    // Catches a process that plays nothing itself but shares its application id with one that
    // does.
    if (m_groups.find(own) != m_groups.end()) {
        return own;
    }
    // For a parent whose child plays the audio: with pid 100 asked for and player 140 started
    // below it, the group of 140 answers.
    for (const auto &[key, group] : m_groups) {
        for (const std::int32_t player : group.pids) {
            if (ProcessAncestry::descendsFrom(player, pid, procRoot)) {
                return key;
            }
        }
    }
    return own;
}

// The key is tried first; after that the first pid the registry knows decides, so the order of
// pids matters.
std::optional<RunningApplication> AppCatalog::runningApp(const QString &key,
                                                         const std::vector<std::int32_t> &pids)
{
    if (auto app = m_registry.runningApplication(key)) {
        return app;
    }
    for (std::int32_t pid : pids) {
        if (auto app = m_registry.runningApplication(pid)) {
            return app;
        }
    }
    return std::nullopt;
}

// knownApp has three states: a null pointer means not looked up yet, a pointer to an empty
// optional means looked up and not running, which must not trigger a second lookup.
std::pair<QString, QString> AppCatalog::displayInfo(const QString &key, const std::vector<std::int32_t> &pids,
                                                    const QMap<QString, QString> &knownNames,
                                                    const std::optional<RunningApplication> *knownApp)
{
    if (key == systemSoundsKey()) {
        return {QStringLiteral("System Sounds"), QString()};
    }
    std::optional<RunningApplication> found;
    if (knownApp == nullptr) {
        found = runningApp(key, pids);
    }
    const std::optional<RunningApplication> &app = knownApp != nullptr ? *knownApp : found;
    if (app) {
        if (!app->icon.isEmpty()) {
            m_iconCache.insert(key, app->icon);
        }
        QString name = app->name;
        if (name.isEmpty()) {
            name = knownNames.contains(key) ? knownNames.value(key) : key;
        }
        // A running application that reports no icon now still shows the one cached earlier.
        const QString icon = !app->icon.isEmpty() ? app->icon : m_iconCache.value(key);
        return {name, icon};
    }
    // Tested before the recorded names, so such a key shows the text after its prefix, and its
    // icon comes from the cache alone.
    if (key.startsWith(QLatin1String(GroupKey::pidNamePrefix))) {
        return {key.sliced(static_cast<qsizetype>(qstrlen(GroupKey::pidNamePrefix))), m_iconCache.value(key)};
    }
    if (knownNames.contains(key)) {
        return {knownNames.value(key), managementIcon(key)};
    }
    // The last part of a dotted id ("com.example.Player" → "Player"); a key ending in "." keeps its full
    // text rather than showing an empty name.
    QString name = key.section(QLatin1Char('.'), -1);
    if (name.isEmpty()) {
        name = key;
    }
    return {name, managementIcon(key)};
}

// A found icon is cached and answers from then on, until forgetIcon() drops it or displayInfo()
// meets a running application with another. A miss is not cached, so the registry is asked again
// next time.
QString AppCatalog::managementIcon(const QString &key)
{
    if (key == systemSoundsKey()) {
        return {};
    }
    if (auto cached = m_iconCache.constFind(key); cached != m_iconCache.constEnd()) {
        return *cached;
    }
    if (const auto app = m_registry.runningApplication(key); app && !app->icon.isEmpty()) {
        m_iconCache.insert(key, app->icon);
        return app->icon;
    }
    if (const auto installed = m_registry.installedApplication(key);
        installed && !installed->icon.isEmpty()) {
        m_iconCache.insert(key, installed->icon);
        return installed->icon;
    }
    return {};
}

void AppCatalog::forgetIcon(const QString &key)
{
    m_iconCache.remove(key);
}

QList<KnownApp> AppCatalog::manageableApps(const QMap<QString, QString> &knownNames,
                                           const QSet<QString> &hiddenKeys)
{
    QList<KnownApp> apps;
    apps.reserve(knownNames.size());
    for (auto it = knownNames.cbegin(); it != knownNames.cend(); ++it) {
        apps.append(KnownApp{it.key(), it.value(), managementIcon(it.key()), hiddenKeys.contains(it.key())});
    }
    // The map is walked in key order and the sort is stable, so applications with equal names stay
    // ordered by key.
    std::stable_sort(apps.begin(), apps.end(), [this](const KnownApp &a, const KnownApp &b) {
        return compareNames(a.name, b.name) < 0;
    });
    return apps;
}

int AppCatalog::compareNames(const QString &a, const QString &b) const
{
    return m_collator.compare(a, b);
}

// Example: A, B, C were shown and C, A, D, B come in. The slots become 1, 3, 0 and D is added,
// giving the index order 1, 3, 0, 2, or A, B, C, D, which passes the check without a sort. Ids
// must be unique within entries: a second entry with the same id would take over the first one's
// slot.
void AppCatalog::sortForPanel(QList<AppVolumeEntry> &entries, const QList<AppVolumeEntry> &shownBefore) const
{
    // The entries in the order they were shown, those new since then after them in their own order.
    QHash<QString, qsizetype> shownAt;
    shownAt.reserve(shownBefore.size());
    for (qsizetype i = 0; i < shownBefore.size(); ++i) {
        shownAt.insert(shownBefore.at(i).id, i);
    }
    // A slot left at -1 belongs to an application that is no longer listed and is skipped below.
    std::vector<qsizetype> bySlot(static_cast<std::size_t>(shownBefore.size()), -1);
    std::vector<qsizetype> added;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (const auto at = shownAt.constFind(entries.at(i).id); at != shownAt.constEnd()) {
            bySlot.at(static_cast<std::size_t>(*at)) = i;
        } else {
            added.push_back(i);
        }
    }
    std::vector<qsizetype> order;
    order.reserve(static_cast<std::size_t>(entries.size()));
    std::copy_if(bySlot.cbegin(), bySlot.cend(), std::back_inserter(order),
                 [](qsizetype i) { return i >= 0; });
    order.insert(order.end(), added.cbegin(), added.cend());

    // That order is the sorted one exactly when each neighbour may follow the one before it, equal names
    // in the order they came in: what the stable sort would give.
    const auto outOfOrder = [this, &entries](qsizetype first, qsizetype second) {
        const AppVolumeEntry &a = entries.at(first);
        const AppVolumeEntry &b = entries.at(second);
        if (a.isSystemSounds != b.isSystemSounds) {
            return a.isSystemSounds;
        }
        const int names = compareNames(a.name, b.name);
        // Equal names compare by incoming index: two entries named Player at 0 and 2, shown before
        // as 2, 0, count as out of order.
        return names > 0 || (names == 0 && first > second);
    };
    if (std::adjacent_find(order.cbegin(), order.cend(), outOfOrder) != order.cend()) {
        // Only indices were arranged so far, so entries still has its incoming order, which the
        // stable sort needs for equal names.
        sortForPanel(entries);
        return;
    }
    QList<AppVolumeEntry> sorted;
    sorted.reserve(entries.size());
    for (const qsizetype i : order) {
        // Each index occurs once in order, so no entry is read after it was moved from.
        sorted.append(std::move(entries[i]));
    }
    entries = std::move(sorted);
}

void AppCatalog::sortForPanel(QList<AppVolumeEntry> &entries) const
{
    std::stable_sort(entries.begin(), entries.end(),
                     [this](const AppVolumeEntry &a, const AppVolumeEntry &b) {
                         if (a.isSystemSounds != b.isSystemSounds) {
                             // True when only b is System Sounds, which puts every other entry
                             // ahead of it whatever the names are.
                             return !a.isSystemSounds;
                         }
                         return compareNames(a.name, b.name) < 0;
                     });
}
