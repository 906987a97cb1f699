// A freedesktop desktop entry (the [Desktop Entry] group of a .desktop file): the keys the app registry
// needs, with localized Name, the value escapes (\s \n \t \r \\) and the Exec quoting and field codes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

struct DesktopEntry {
    QString type;
    QString name; // localized for the languages given to parse()
    QString icon; // an icon-theme name or an absolute path
    QString exec;
    QString tryExec;
    QString startupWMClass;
    bool noDisplay = false;
    bool hidden = false;
    bool autostartEnabled = true; // X-GNOME-Autostart-enabled

    // Parses the text of a desktop file. Absent when it has no [Desktop Entry] group. Unknown keys, other
    // groups, malformed lines and invalid UTF-8 are tolerated.
    [[nodiscard]] static std::optional<DesktopEntry> parse(const QByteArray &text,
                                                           const QStringList &languages = systemLanguages());
    // Reads and parses a file of at most maxFileSize bytes; absent when unreadable, larger, not a regular
    // file (a FIFO is never opened for reading) or not an entry.
    [[nodiscard]] static std::optional<DesktopEntry> load(const QString &path,
                                                          const QStringList &languages = systemLanguages());
    static constexpr qint64 maxFileSize = qint64{1024} * 1024;

    // The locale keys to try for Name[...], most specific first, from LC_ALL, LC_MESSAGES or LANG
    // (lang_COUNTRY.ENCODING@MODIFIER gives lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang).
    [[nodiscard]] static QStringList systemLanguages();
    [[nodiscard]] static QStringList languagesFor(const QString &locale);

    // A string value with the escapes \s \n \t \r \\ undone (an unknown escape keeps its backslash).
    [[nodiscard]] static QString unescapeValue(const QString &raw);
    // Splits an (already unescaped) Exec value into arguments: double quotes group, and inside them a
    // backslash escapes " ` $ and \. Field codes (%f %F %u %U %i %c %k and deprecated ones) are removed, %%
    // is a literal %. Absent when the quoting is unbalanced.
    [[nodiscard]] static std::optional<QStringList> splitExec(const QString &exec);

    // An application that a desktop would show in its menus: Type=Application, not NoDisplay, not Hidden,
    // and a TryExec (when given) that names an existing executable.
    [[nodiscard]] bool isVisibleApplication() const;
    // The base name of the program that Exec starts (e.g. "firefox" for "/usr/bin/firefox %u"); empty when
    // Exec is missing or malformed. A leading "env VAR=…" is skipped.
    [[nodiscard]] QString executableName() const;
    // The program that Exec starts as written (a path or a name looked up in PATH); empty as above.
    [[nodiscard]] QString program() const;
    // What a desktop session does with this entry in an autostart folder: whether it starts a program at
    // login (Type=Application, not Hidden, not switched off with X-GNOME-Autostart-enabled=false, TryExec and
    // the program both found).
    [[nodiscard]] bool startsAtLogin() const;
};
