// The login-item service of a freedesktop session: one autostart entry,
// $XDG_CONFIG_HOME/autostart/<app id>.desktop, that starts the running executable at login.
//
// The entry counts as the app's own only when it is byte for byte the entry this class writes for the
// running executable, a regular file with one link, owned by the user, mode 0644, in a folder that only the
// user may change. Anything else at that name is somebody else's: it is reported as not registered and is
// never overwritten or deleted.
#pragma once

#include "LoginItemService.h"

#include <QByteArray>
#include <QString>

#include <optional>

class XdgAutostartLoginItem final : public LoginItemService {
public:
    // executablePath: the running executable (absolute); none when it cannot be resolved.
    XdgAutostartLoginItem(QString appIdentifier, std::optional<QString> executablePath);

    // The entry's content for an executable; none when the path cannot be expressed in an Exec line
    // (control characters, not absolute).
    [[nodiscard]] static std::optional<QByteArray> entryContent(const QString &executablePath);
    // Where the entry lives; none when there is no absolute configuration directory.
    [[nodiscard]] std::optional<QString> entryPath() const;

    [[nodiscard]] LoginItemStatus status() override;
    void registerItem() override;
    void unregisterItem() override;
    [[nodiscard]] bool mayReportNotFound() const override { return false; }

private:
    enum class EntryState { absent, own, foreign };
    // Throws LoginItemError for an unsafe folder and SystemError when the file system fails.
    [[nodiscard]] EntryState inspectEntry(const QString &path) const;
    [[nodiscard]] QString requireEntryPath() const;

    QString m_appIdentifier;
    std::optional<QString> m_executablePath;
};
