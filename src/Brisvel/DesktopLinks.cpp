/*
 * Finds an installed sound-settings program and hands it, or the product page's URL, to a
 * replaceable launcher. The search runs anew on every call, so nothing is remembered between
 * asking whether settings can be opened and opening them.
 */
#include "DesktopLinks.h"

#include "BuildConfig.h"

#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <array>
#include <optional>
#include <utility>

namespace {

struct SettingsProgram {
    const char *program = nullptr;
    QStringList arguments;
};

std::optional<std::pair<QString, QStringList>> findSoundSettings()
{
    const std::array<SettingsProgram, 6> candidates{{
        {"gnome-control-center", {QStringLiteral("sound")}},
        {"systemsettings", {QStringLiteral("kcm_pulseaudio")}},
        {"kcmshell6", {QStringLiteral("kcm_pulseaudio")}},
        {"kcmshell5", {QStringLiteral("kcm_pulseaudio")}},
        {"pavucontrol-qt", {}},
        {"pavucontrol", {}},
    }};
    // The order is the preference: with both systemsettings and pavucontrol installed,
    // systemsettings is opened.
    for (const SettingsProgram &candidate : candidates) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(candidate.program));
        if (!path.isEmpty()) {
            return std::pair{path, candidate.arguments};
        }
    }
    return std::nullopt;
}

} // namespace

DesktopLinks::DesktopLinks()
    : m_launcher([](const QString &program, const QStringList &arguments) {
          return QProcess::startDetached(program, arguments);
      })
{
}

void DesktopLinks::setLauncher(Launcher launcher)
{
    m_launcher = std::move(launcher);
}

bool DesktopLinks::canOpenSoundSettings()
{
    return findSoundSettings().has_value();
}

void DesktopLinks::openSoundSettings() const
{
    // The launcher is tested as well, since calling an empty std::function throws.
    if (const auto settings = findSoundSettings(); settings && m_launcher) {
        m_launcher(settings->first, settings->second);
    }
}

void DesktopLinks::openProductPage() const
{
    const QUrl url(QString::fromUtf8(BuildConfig::productPage), QUrl::StrictMode);
    // A text such as "example.org/page" parses as a valid relative URL, so the scheme is checked
    // separately.
    if (!url.isValid() || url.scheme().isEmpty() || !m_launcher) {
        return;
    }
    m_launcher(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}
