// Launch at login: switches it on and off, tells whether it is on, and gives the one-line status shown
// under the panel's switch. Stateless: every answer is read from the login-item service, the file system and
// launchd when it is asked.
//
// The first choice is the desktop's login-item service (XDG autostart). Where a login-item service can
// answer that it does not know the app (a preview build), the app starts at login through a per-user
// launchd LaunchAgent instead: one property-list file, written and accepted only in exactly one form, for
// the app at its one expected install path. Those functions are public so that they can be exercised on
// their own.
//
// Everything runs synchronously on the calling thread (the panel calls from the main thread); launchctl runs
// block until launchctl exits.
#pragma once

#include "BuildConfig.h"
#include "FileMetadata.h"
#include "LoginItemService.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace LaunchAtLoginService {

// The running executable as the kernel reports it (/proc/self/exe); none when it cannot be resolved or the
// file has been deleted since the app started.
[[nodiscard]] std::optional<QString> runningExecutablePath();

// Where the service looks and what it runs. The defaults are the build settings and the running process;
// tests replace them. The home and configuration directories always come from $HOME / $XDG_CONFIG_HOME.
struct Config {
    QString appIdentifier = QString::fromUtf8(BuildConfig::appIdentifier);
    QString expectedExecutablePath = QString::fromUtf8(BuildConfig::expectedExecutablePath);
    QString launchctlProgram = QString::fromUtf8(BuildConfig::launchctlProgram);
    std::function<std::optional<QString>()> executablePath = runningExecutablePath;
    // The login-item service; when null, the XDG autostart entry for the current executable.
    std::shared_ptr<LoginItemService> loginItems;
};

// What the panel uses.
[[nodiscard]] bool isEnabled(const Config &config = Config());
[[nodiscard]] std::optional<QString> statusDetail(const Config &config = Config());
// Throws LaunchAtLoginError, LoginItemError or SystemError; the error's what() is the text to show.
void setEnabled(bool enabled, const Config &config = Config());
// The login-item service's status as it is now (the panel labels its switch "(Preview)" for notFound).
[[nodiscard]] LoginItemStatus serviceStatus(const Config &config = Config());

// The running executable with "." and ".." segments removed; none when it cannot be resolved.
[[nodiscard]] std::optional<QString> currentExecutablePath(const Config &config);

// --- The preview LaunchAgent ---

// The app identifier followed by ".login".
[[nodiscard]] QString jobLabel(const Config &config);
// "gui/<uid>/<job label>".
[[nodiscard]] QString serviceTarget(const Config &config);
// $HOME/Library/LaunchAgents/<job label>.plist, built afresh at each call; throws SystemError when there is
// no absolute home directory.
[[nodiscard]] QString defaultLaunchAgentPath(const Config &config);

// lstat metadata; none when nothing exists; throws metadataUnavailable on any other failure.
[[nodiscard]] std::optional<FileMetadata> launchAgentMetadata(const QString &path);
// Throws unsafeLaunchAgentsDirectory unless the directory exists, is a real directory, is the user's own
// and is writable by neither group nor others.
void verifyLaunchAgentsDirectory(const QString &directory);
// True: the file exists and is exactly the agent file. False: nothing exists at the path. Throws otherwise,
// and throws unexpectedInstallLocation before looking at any file when the executable is elsewhere.
[[nodiscard]] bool verifyPreviewFallback(const QString &agentPath, const QString &executablePath,
                                         const Config &config);
// Writes (or rewrites) the agent file; never touches a file at the path that is not exactly the agent file.
void installPreviewFallback(const QString &agentPath, const QString &executablePath, const Config &config);
// Deletes the agent file if it is exactly the agent file; does nothing when there is none.
void removePreviewFallbackFile(const QString &agentPath, const QString &executablePath, const Config &config);
// Runs launchctl with exactly these arguments; throws SystemError when it cannot start and launchctlFailed
// when it exits with a nonzero status.
void runLaunchctl(const QStringList &arguments, const Config &config);
// Whether launchd has the job loaded ("launchctl print <target>" succeeds); false on any failure.
[[nodiscard]] bool previewJobIsLoaded(const Config &config);

} // namespace LaunchAtLoginService
