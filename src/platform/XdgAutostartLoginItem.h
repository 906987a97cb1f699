// The login-item service of a freedesktop session: one autostart entry,
// $XDG_CONFIG_HOME/autostart/<app id>.desktop, that starts the running executable at login.
//
// The entry runs the executable with --autostart (a login start waits for the desktop's tray). It counts as
// the app's own only when it is byte for byte the entry this class writes for the running executable (or the
// one an earlier version wrote, without --autostart, which switching on again replaces; or the entry that
// switches autostart off), a regular file with one link, owned by the
// user, mode 0644, in a folder that only the user may change. Anything else at that name is somebody else's:
// it is never overwritten or deleted.
//
// status() tells whether the session will start the app at login, whoever wrote the entry that does it:
// the user's entry of that name when there is one, else the first one in the system's autostart folders
// ($XDG_CONFIG_DIRS/autostart), as the session itself picks it. Switching off writes an entry with
// Hidden=true when a system entry would otherwise still start the app, the XDG way to override it.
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
    // The entry an earlier version wrote: the same without --autostart.
    [[nodiscard]] static std::optional<QByteArray> earlierEntryContent(const QString &executablePath);
    // The entry that keeps entries of the same name in the system's folders from starting the app.
    [[nodiscard]] static QByteArray hiddenEntryContent();
    // Where the entry lives; none when there is no absolute configuration directory.
    [[nodiscard]] std::optional<QString> entryPath() const;

    [[nodiscard]] LoginItemStatus status() override;
    void registerItem() override;
    void unregisterItem() override;
    [[nodiscard]] bool mayReportNotFound() const override { return false; }

private:
    enum class EntryState { absent, own, ownHidden, foreign };
    // Throws LoginItemError for an unsafe folder and SystemError when the file system fails.
    [[nodiscard]] EntryState inspectEntry(const QString &path) const;
    // inspectEntry without the folder's safety rules, for reading only; foreign when it cannot be read.
    [[nodiscard]] EntryState classifyEntry(const QString &path) const;
    [[nodiscard]] QString requireEntryPath() const;
    // Whether the entry file at path, read as the session reads it, starts this app.
    [[nodiscard]] bool startsThisApp(const QString &path) const;
    // Whether the entry of this name that the session would use when the user has none starts this app.
    [[nodiscard]] bool systemEntryStartsThisApp() const;
    // Creates the autostart folder (mode 0755) when it is missing.
    static void ensureDirectory(const QString &entryPath);
    static void writeEntry(const QString &path, const QByteArray &content);

    QString m_appIdentifier;
    std::optional<QString> m_executablePath;
};
