/*
 * Derives an application's key from the best identity its process offers. System sounds are
 * recognised first, then the bundle identifier is used, then the process name, and last the
 * process ID, which keeps nameless processes apart.
 */
#include "GroupKey.h"

#include <QStringList>

namespace GroupKey {

namespace {

bool isHelperPart(const QString &part)
{
    const QString lower = part.toLower();
    // "helper" may stand anywhere in the part, while "renderer" and "plugin" must be the whole
    // part.
    return lower.contains(QLatin1String("helper")) || lower == QLatin1String("renderer") ||
           lower == QLatin1String("plugin");
}

} // namespace

QString foldedBundleID(const QString &bundleID)
{
    // Empty parts count as parts, so "a..b" has three.
    QStringList parts = bundleID.split(QLatin1Char('.'));
    // "com.example.app.helper.renderer" loses two parts and becomes "com.example.app";
    // "example.helper" has only two and stays whole.
    while (parts.size() >= 3 && isHelperPart(parts.last())) {
        parts.removeLast();
    }
    return parts.join(QLatin1Char('.'));
}

QString groupKey(const std::optional<QString> &bundleID, std::int32_t pid,
                 const std::optional<QString> &processName)
{
    const QString name = processName.value_or(QString()).toLower();
    const QString bundle = bundleID.value_or(QString()).toLower();
    if (bundle.contains(QLatin1String("systemsound")) || name.contains(QLatin1String("systemsound")) ||
        name == QLatin1String("coreaudiod")) {
        return QString::fromLatin1(systemSounds);
    }
    if (bundleID && !bundleID->isEmpty()) {
        // Web content and GPU processes of the system browser engine play on behalf of the browser.
        if (*bundleID == QLatin1String("com.apple.WebKit.GPU") ||
            *bundleID == QLatin1String("com.apple.WebKit.WebContent")) {
            return QStringLiteral("com.apple.Safari");
        }
        return foldedBundleID(*bundleID);
    }
    if (!name.isEmpty()) {
        // The name is already in lower case, so "Player" and "player" share one key.
        return QLatin1String(pidNamePrefix) + name;
    }
    return QLatin1String(pidNamePrefix) + QLatin1String("unknown-") + QString::number(pid);
}

} // namespace GroupKey
