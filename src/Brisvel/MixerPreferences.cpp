/*
 * Holds the mixer's settings in memory and mirrors changes into a UserDefaults store. The
 * constructor is the only reader of the store; afterwards queries answer from the members, and
 * setters update a member and then write it back, a collection always as a whole. Per-app values
 * are filed under an app key, which forget clears and the adopt methods replace when a fallback
 * key gives way to another one. Many changing methods return whether something changed, so that
 * the caller can react. The store is held by reference and must outlive this object.
 */
#include "MixerPreferences.h"

#include "GroupKey.h"
#include "UserDefaults.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

// These strings are the names under which values are stored. Renaming one makes the constructor
// find nothing there, so that setting silently returns to its default.
const QString kPerAppVolumesKey = QStringLiteral("perAppVolumes");
const QString kLastAudibleVolumesKey = QStringLiteral("lastAudibleVolumes");
const QString kHiddenAppKeysKey = QStringLiteral("hiddenAppKeys");
const QString kKnownAppNamesKey = QStringLiteral("knownAppNames");
const QString kPerAppOutputsKey = QStringLiteral("perAppOutputs");
const QString kCallAppKeysKey = QStringLiteral("callAppKeys");
const QString kLowerDuringCallsKey = QStringLiteral("lowerOthersDuringCalls");
const QString kCallLoweringAmountKey = QStringLiteral("callLoweringAmount");
const QString kAllowVolumeBoostKey = QStringLiteral("allowVolumesAbove100");
const QString kShortcutsKey = QStringLiteral("keyboardShortcuts");

// The nearest finite float: a double beyond the float range is clamped to it (a plain cast of such a value
// is undefined behaviour, and an infinity would reach every reader of the volume, `ctl list` included).
float narrowed(double value)
{
    constexpr auto largest = static_cast<double>(std::numeric_limits<float>::max());
    // Only the float range is enforced, not a volume range: 1e39 becomes about 3.4e38, while 0.5
    // and negative values of ordinary size pass through.
    return static_cast<float>(std::clamp(value, -largest, largest));
}

// All or nothing: a single entry that is not a number discards the whole dictionary, so {"a": 0.5,
// "b": "x"} yields no volume for "a" either.
std::optional<QMap<QString, float>> volumesFrom(const std::optional<QJsonObject> &stored)
{
    if (!stored) {
        return std::nullopt;
    }
    QMap<QString, float> volumes;
    for (auto it = stored->begin(); it != stored->end(); ++it) {
        if (!it->isDouble()) {
            return std::nullopt;
        }
        volumes.insert(it.key(), narrowed(it->toDouble()));
    }
    return volumes;
}

// A dictionary of strings; absent when it holds anything else.
std::optional<QMap<QString, QString>> stringsFrom(const std::optional<QJsonObject> &stored)
{
    if (!stored) {
        return std::nullopt;
    }
    QMap<QString, QString> strings;
    for (auto it = stored->begin(); it != stored->end(); ++it) {
        if (!it->isString()) {
            return std::nullopt;
        }
        strings.insert(it.key(), it->toString());
    }
    return strings;
}

QJsonObject stringsToJson(const QMap<QString, QString> &strings)
{
    QJsonObject object;
    for (auto it = strings.cbegin(); it != strings.cend(); ++it) {
        object.insert(it.key(), it.value());
    }
    return object;
}

QJsonObject volumesToJson(const QMap<QString, float> &volumes)
{
    QJsonObject object;
    for (auto it = volumes.cbegin(); it != volumes.cend(); ++it) {
        object.insert(it.key(), static_cast<double>(it.value())); // exact widening
    }
    return object;
}

// Moves map[fallback] to map[key] unless key holds a value already; fallback is dropped either way.
template <typename Map> bool moveFallback(Map &map, const QString &fallback, const QString &key)
{
    const auto it = map.find(fallback);
    if (it == map.end()) {
        return false;
    }
    // Copied before the removal, which invalidates the iterator.
    const auto value = it.value();
    map.remove(fallback);
    // With 0.4 under fallback and 0.7 under key, key keeps 0.7 and the 0.4 is dropped. The result
    // is still true, because the map has changed and needs storing.
    if (!map.contains(key)) {
        map.insert(key, value);
    }
    return true;
}

} // namespace

MixerPreferences::MixerPreferences(UserDefaults &defaults) : m_defaults(defaults)
{
    m_savedVolumes = volumesFrom(m_defaults.dictionary(kPerAppVolumesKey)).value_or(QMap<QString, float>());
    m_lastAudibleVolumes =
        volumesFrom(m_defaults.dictionary(kLastAudibleVolumesKey)).value_or(QMap<QString, float>());
    // Without a stored array the set simply stays empty, as the maps above do through value_or.
    if (const auto hidden = m_defaults.stringArray(kHiddenAppKeysKey)) {
        m_hiddenKeys = QSet<QString>(hidden->cbegin(), hidden->cend());
    }
    m_knownAppNames =
        stringsFrom(m_defaults.dictionary(kKnownAppNamesKey)).value_or(QMap<QString, QString>());
    m_chosenOutputs =
        stringsFrom(m_defaults.dictionary(kPerAppOutputsKey)).value_or(QMap<QString, QString>());
    if (const auto callApps = m_defaults.stringArray(kCallAppKeysKey)) {
        m_callAppKeys = QSet<QString>(callApps->cbegin(), callApps->cend());
    }
    m_lowerDuringCalls = m_defaults.value(kLowerDuringCallsKey).toBool(false);
    m_allowVolumeBoost = m_defaults.value(kAllowVolumeBoostKey).toBool(false);
    // A missing or unknown name gives the same amount as the member's initial value in the header;
    // keep the two equal.
    m_callLoweringAmount = duckingAmountNamed(m_defaults.value(kCallLoweringAmountKey).toString())
                               .value_or(DuckingAmount::lowerBy80);
    m_shortcuts = shortcutBindingsFrom(m_defaults.value(kShortcutsKey)).value_or(ShortcutBindings());
}

// Equal bindings return early, so neither a store write nor a change report follows from setting
// the same list again.
bool MixerPreferences::setShortcuts(const ShortcutBindings &bindings)
{
    if (bindings == m_shortcuts) {
        return false;
    }
    m_shortcuts = bindings;
    persistShortcuts();
    return true;
}

// Writes even when the value stays the same and reports nothing, unlike setShortcuts.
void MixerPreferences::setAllowVolumeBoost(bool enabled)
{
    m_allowVolumeBoost = enabled;
    m_defaults.setValue(kAllowVolumeBoostKey, enabled);
}

void MixerPreferences::setLowerDuringCalls(bool enabled)
{
    m_lowerDuringCalls = enabled;
    m_defaults.setValue(kLowerDuringCallsKey, enabled);
}

void MixerPreferences::setCallLoweringAmount(DuckingAmount amount)
{
    m_callLoweringAmount = amount;
    // Stored by name rather than number. The constructor reads it back through duckingAmountNamed,
    // so both functions must know the same names.
    m_defaults.setValue(kCallLoweringAmountKey, duckingAmountName(amount));
}

bool MixerPreferences::setCallApp(const QString &key, bool isCallApp)
{
    // True when the key is already in the requested state, marked or unmarked, so there is nothing
    // to store.
    if (m_callAppKeys.contains(key) == isCallApp) {
        return false;
    }
    if (isCallApp) {
        m_callAppKeys.insert(key);
    } else {
        m_callAppKeys.remove(key);
    }
    persistCallAppKeys();
    return true;
}

std::optional<QString> MixerPreferences::outputFor(const QString &key) const
{
    const auto it = m_chosenOutputs.constFind(key);
    if (it == m_chosenOutputs.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

void MixerPreferences::setOutput(const QString &key, const QString &uid)
{
    m_chosenOutputs.insert(key, uid);
    persistChosenOutputs();
}

float MixerPreferences::volumeFor(const QString &key) const
{
    // The default has to match the value that setSavedVolume leaves out, or a volume set to 1.0
    // would read back as something else.
    return m_savedVolumes.value(key, 1.0F);
}

void MixerPreferences::setSavedVolume(const QString &key, float volume)
{
    // An exact comparison: 1.0 removes the entry, while 0.999 is kept as a custom volume.
    if (volume == 1.0F) {
        m_savedVolumes.remove(key);
    } else {
        m_savedVolumes.insert(key, volume);
    }
    persistSavedVolumes();
}

void MixerPreferences::setLastAudibleVolume(const QString &key, float volume)
{
    // Here 1.0 is stored like any other value, so a missing entry means that no audible volume was
    // recorded.
    m_lastAudibleVolumes.insert(key, volume);
    persistLastAudibleVolumes();
}

bool MixerPreferences::setHidden(const QString &key, bool hidden)
{
    // Worked out before the set is altered, since the old state cannot be told afterwards.
    const bool changed = hidden ? !m_hiddenKeys.contains(key) : m_hiddenKeys.contains(key);
    if (hidden) {
        m_hiddenKeys.insert(key);
    } else {
        m_hiddenKeys.remove(key);
    }
    persistHiddenKeys();
    return changed;
}

bool MixerPreferences::recordNames(const std::vector<std::pair<QString, QString>> &names)
{
    // Both are in key order, so one walk through both finds what is new; the stored map is written (and so
    // copied, while a view still shares it) only when something is.
    bool changed = false;
    // With a and c known and a and b coming in, a matches, then the walk moves on to c, which is
    // not b, so b is new. The position never moves back, so names out of key order can cause a
    // needless write.
    auto known = m_knownAppNames.constBegin();
    for (auto it = names.cbegin(); it != names.cend() && !changed; ++it) {
        const auto &[key, name] = *it;
        while (known != m_knownAppNames.constEnd() && known.key() < key) {
            ++known;
        }
        changed = known == m_knownAppNames.constEnd() || known.key() != key || *known != name;
    }
    if (!changed) {
        return false;
    }
    // The walk stopped at the first difference, so all the names are inserted, not just that one.
    // Known names absent from the list stay, which keeps apps that are not running now.
    for (const auto &[key, name] : names) {
        m_knownAppNames.insert(key, name);
    }
    persistKnownApps();
    return true;
}

// The result covers only name, hidden state and shortcuts; a removed volume, output or call-app
// mark is not reported. Call apps, outputs and shortcuts are stored only if something was removed,
// the others every time.
MixerPreferences::Forgotten MixerPreferences::forget(const QString &key)
{
    Forgotten forgotten;
    forgotten.name = m_knownAppNames.remove(key) > 0;
    forgotten.hidden = m_hiddenKeys.remove(key);
    m_savedVolumes.remove(key);
    m_lastAudibleVolumes.remove(key);
    const bool hadOutput = m_chosenOutputs.remove(key) > 0;
    if (m_callAppKeys.remove(key)) {
        persistCallAppKeys();
    }
    // An empty key is the app in front's, never an app's to forget.
    forgotten.shortcuts = !key.isEmpty() && m_shortcuts.removeIf([&key](const ShortcutBinding &binding) {
        return binding.appKey == key;
    }) > 0;
    if (forgotten.shortcuts) {
        persistShortcuts();
    }
    persistKnownApps();
    persistSavedVolumes();
    persistLastAudibleVolumes();
    persistHiddenKeys();
    if (hadOutput) {
        persistChosenOutputs(); // a file without any chosen output stays without the key
    }
    return forgotten;
}

bool MixerPreferences::holdsFallbackSettings() const
{
    const QString prefix = QString::fromLatin1(GroupKey::pidNamePrefix);
    const auto holdsFallbackKey = [&prefix](const auto &map) {
        // The map is sorted, so the first key not below the prefix has it if any key does. With
        // "org.a" and "pid-name:mpv" the search lands on the second; with "org.a" and "zoom" it
        // lands on "zoom", which does not match.
        const auto it = map.lowerBound(prefix);
        return it != map.end() && it.key().startsWith(prefix);
    };
    // The maps need one lookup each and come first. The sets and the shortcut list are not sorted
    // by key, so they are scanned.
    return holdsFallbackKey(m_savedVolumes) || holdsFallbackKey(m_lastAudibleVolumes) ||
           holdsFallbackKey(m_knownAppNames) || holdsFallbackKey(m_chosenOutputs) ||
           std::any_of(m_hiddenKeys.cbegin(), m_hiddenKeys.cend(),
                       [&prefix](const QString &k) { return k.startsWith(prefix); }) ||
           std::any_of(m_callAppKeys.cbegin(), m_callAppKeys.cend(),
                       [&prefix](const QString &k) { return k.startsWith(prefix); }) ||
           std::any_of(m_shortcuts.cbegin(), m_shortcuts.cend(),
                       [&prefix](const ShortcutBinding &b) { return b.appKey.startsWith(prefix); });
}

// Both moves are tried whatever the first one gives. They are settled separately, so key may keep
// its own volume and still take over the last audible one.
bool MixerPreferences::adoptVolumes(const QString &fallback, const QString &key)
{
    bool moved = false;
    if (moveFallback(m_savedVolumes, fallback, key)) {
        persistSavedVolumes();
        moved = true;
    }
    if (moveFallback(m_lastAudibleVolumes, fallback, key)) {
        persistLastAudibleVolumes();
        moved = true;
    }
    return moved;
}

bool MixerPreferences::adoptHidden(const QString &fallback, const QString &key)
{
    // Only hidden keys are on record, so there is no stored "shown" state that could win: if
    // fallback was hidden, key ends up hidden.
    if (!m_hiddenKeys.remove(fallback)) {
        return false;
    }
    m_hiddenKeys.insert(key);
    persistHiddenKeys();
    return true;
}

bool MixerPreferences::adoptName(const QString &fallback, const QString &key)
{
    if (!moveFallback(m_knownAppNames, fallback, key)) {
        return false;
    }
    persistKnownApps();
    return true;
}

bool MixerPreferences::adoptOutput(const QString &fallback, const QString &key)
{
    // An empty UID under key is a stored choice as well, so it wins over the output chosen under
    // fallback.
    if (!moveFallback(m_chosenOutputs, fallback, key)) {
        return false;
    }
    persistChosenOutputs();
    return true;
}

bool MixerPreferences::adoptCallApp(const QString &fallback, const QString &key)
{
    // A mark on either key is enough. If both were marked, the insert below changes nothing, but
    // the set is still stored without fallback.
    if (!m_callAppKeys.remove(fallback)) {
        return false;
    }
    m_callAppKeys.insert(key);
    persistCallAppKeys();
    return true;
}

bool MixerPreferences::adoptShortcuts(const QString &fallback, const QString &key)
{
    bool moved = false;
    ShortcutBindings adopted;
    // Works on copies and builds a new list in the same order. If fallback and key both bind the
    // same action to the same keys, the first becomes key's and the second is then dropped as a
    // duplicate.
    for (ShortcutBinding binding : m_shortcuts) {
        if (binding.appKey == fallback) {
            binding.appKey = key;
            moved = true;
        }
        // Two bindings of one app, action and keys are one.
        if (!adopted.contains(binding)) {
            adopted.push_back(binding);
        }
    }
    // Without a move the new list is discarded, so existing bindings are neither rewritten nor
    // stripped of duplicates.
    if (!moved) {
        return false;
    }
    m_shortcuts = adopted;
    persistShortcuts();
    return true;
}

void MixerPreferences::persistShortcuts()
{
    m_defaults.setValue(kShortcutsKey, shortcutBindingsToJson(m_shortcuts));
}

void MixerPreferences::persistSavedVolumes()
{
    m_defaults.setValue(kPerAppVolumesKey, volumesToJson(m_savedVolumes));
}

void MixerPreferences::persistLastAudibleVolumes()
{
    m_defaults.setValue(kLastAudibleVolumesKey, volumesToJson(m_lastAudibleVolumes));
}

void MixerPreferences::persistHiddenKeys()
{
    // The iteration order of a QSet can differ from one run to the next, hence the sorted copy.
    QStringList keys(m_hiddenKeys.cbegin(), m_hiddenKeys.cend());
    keys.sort(); // any order is allowed; a stable one keeps the file diffable
    m_defaults.setValue(kHiddenAppKeysKey, QJsonArray::fromStringList(keys));
}

void MixerPreferences::persistKnownApps()
{
    m_defaults.setValue(kKnownAppNamesKey, stringsToJson(m_knownAppNames));
}

void MixerPreferences::persistCallAppKeys()
{
    QStringList keys(m_callAppKeys.cbegin(), m_callAppKeys.cend());
    keys.sort(); // a stable order keeps the file diffable
    m_defaults.setValue(kCallAppKeysKey, QJsonArray::fromStringList(keys));
}

void MixerPreferences::persistChosenOutputs()
{
    // Empty UIDs are written too, so a deliberate choice of the default output survives a restart.
    m_defaults.setValue(kPerAppOutputsKey, stringsToJson(m_chosenOutputs));
}
