/*
 * Switches the app's start at login on and off through one desktop entry in the user's autostart
 * folder, and tells whether such a start will happen. registerItem and unregisterItem resolve the
 * path, then let inspectEntry check the folder and classifyEntry the file; a foreign result throws
 * before that file is touched. status only reads: it calls classifyEntry directly and, where the
 * user's entry is foreign or absent, parses desktop entries as the session would. The object keeps
 * just the identifier and the executable path, so every call looks at the disk afresh.
 */
#include "XdgAutostartLoginItem.h"

#include "DesktopEntry.h"
#include "FileMetadata.h"
#include "FileOperations.h"
#include "LoginItemError.h"
#include "UserDirectories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <utility>

namespace {

constexpr qsizetype largestEntry = 4096;
// Has to stay equal to the mode that classifyEntry demands, or the app would take its own entries
// for foreign ones.
constexpr mode_t entryMode = 0644;
constexpr mode_t createdDirectoryMode = 0755;

// Characters that the freedesktop Desktop Entry format reserves: an Exec argument holding one must be quoted.
bool isReservedInExec(QChar c)
{
    static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

// One Exec argument for a literal path: quoted when needed (with ", `, $ and \ escaped inside the quotes),
// % doubled (it starts a field code), then every backslash doubled by the string-value escaping that a
// reader undoes first.
QString execArgument(const QString &path)
{
    // Example: /opt/My App/a$b% needs quotes for its space and its $, becomes "/opt/My App/a\$b%%"
    // and, after the last step, "/opt/My App/a\\$b%%".
    bool needsQuotes = false;
    for (const QChar c : path) {
        needsQuotes = needsQuotes || isReservedInExec(c);
    }
    QString argument;
    for (const QChar c : path) {
        if (needsQuotes && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                            c == QLatin1Char('\\'))) {
            argument += QLatin1Char('\\');
        }
        argument += c;
        if (c == QLatin1Char('%')) {
            argument += QLatin1Char('%');
        }
    }
    if (needsQuotes) {
        argument = QLatin1Char('"') + argument + QLatin1Char('"');
    }
    argument.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return argument;
}

// The entry for an Exec line; an earlier version wrote it without the --autostart option.
QByteArray entryWithExec(const QString &exec)
{
    // classifyEntry compares whole files with this text. Changing a byte makes entries already on
    // disk foreign, and then they can be neither replaced nor removed.
    const QString entry = QLatin1String("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Brisvel\n"
                                        "Exec=") +
                          exec +
                          QLatin1String("\n"
                                        "X-GNOME-Autostart-enabled=true\n");
    return entry.toUtf8();
}

bool isExpressibleInExec(const QString &executablePath)
{
    // A newline in the path would end the Exec line and start another key. Refusing surrogates
    // rules out all characters above U+FFFF, valid pairs included; an empty path fails the first
    // test.
    return executablePath.startsWith(QLatin1Char('/')) && std::ranges::none_of(executablePath, [](QChar c) {
               return c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSurrogate();
           });
}

} // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(QString appIdentifier, std::optional<QString> executablePath)
    : m_appIdentifier(std::move(appIdentifier)), m_executablePath(std::move(executablePath))
{
}

std::optional<QByteArray> XdgAutostartLoginItem::entryContent(const QString &executablePath)
{
    if (!isExpressibleInExec(executablePath)) {
        return std::nullopt;
    }
    // A start at login gives the desktop's tray time to come up.
    return entryWithExec(execArgument(executablePath) + QLatin1String(" --autostart"));
}

std::optional<QByteArray> XdgAutostartLoginItem::earlierEntryContent(const QString &executablePath)
{
    if (!isExpressibleInExec(executablePath)) {
        return std::nullopt;
    }
    return entryWithExec(execArgument(executablePath));
}

QByteArray XdgAutostartLoginItem::hiddenEntryContent()
{
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Brisvel\n"
                             "Hidden=true\n");
}

std::optional<QString> XdgAutostartLoginItem::entryPath() const
{
    const std::optional<QString> config = userConfigDirectory();
    if (!config) {
        return std::nullopt;
    }
    return *config + QLatin1String("/autostart/") + m_appIdentifier + QLatin1String(".desktop");
}

QString XdgAutostartLoginItem::requireEntryPath() const
{
    // Switching on or off needs a place to write, so a missing configuration directory is an error
    // here, while status goes on to the system's folders.
    std::optional<QString> path = entryPath();
    if (!path) {
        throw posixError(ENOENT, QStringLiteral("$XDG_CONFIG_HOME"));
    }
    return *path;
}

XdgAutostartLoginItem::EntryState XdgAutostartLoginItem::classifyEntry(const QString &path) const
{
    const std::optional<FileMetadata> file = readFileMetadata(path);
    if (!file) {
        return EntryState::absent;
    }
    // Checked before the content is read, so a symbolic link, a device or a pipe at this name is
    // turned down on its metadata alone.
    if (!isSingleLinkRegularFile(*file) || !isOwnedWithMode0644(*file)) {
        return EntryState::foreign;
    }
    const QByteArray content = readFileHead(path, *file, largestEntry);
    if (content.size() > largestEntry) {
        return EntryState::foreign;
    }
    // Compared before the executable path is needed: an entry that switches autostart off is
    // recognised even when that path is unknown.
    if (content == hiddenEntryContent()) {
        return EntryState::ownHidden;
    }
    // An empty optional is unequal to any content, so a path that Exec cannot express also ends as
    // foreign. So does an entry written for /opt/a/brisvel when the app now runs from
    // /opt/b/brisvel.
    if (!m_executablePath ||
        (content != entryContent(*m_executablePath) && content != earlierEntryContent(*m_executablePath))) {
        return EntryState::foreign;
    }
    return EntryState::own;
}

XdgAutostartLoginItem::EntryState XdgAutostartLoginItem::inspectEntry(const QString &path) const
{
    const std::optional<FileMetadata> directory = readFileMetadata(QFileInfo(path).path());
    if (!directory) {
        return EntryState::absent;
    }
    // An unsafe folder throws even when it holds no entry, since others could swap the file
    // between this look and a later write.
    if (!isPrivateDirectory(*directory)) {
        throw LoginItemError(LoginItemError::Case::unsafeAutostartDirectory);
    }
    return classifyEntry(path);
}

bool XdgAutostartLoginItem::startsThisApp(const QString &path) const
{
    const std::optional<DesktopEntry> entry = DesktopEntry::load(path, {});
    if (!entry || !entry->startsAtLogin()) {
        return false;
    }
    // Another program under this name (a script, a shell) is not this app starting.
    const QString ownName =
        m_executablePath ? QFileInfo(*m_executablePath).fileName() : QStringLiteral("brisvel");
    // Only the file name counts, not the folder: a packaged entry for /usr/bin/brisvel also
    // matches a copy running from /opt/brisvel.
    return entry->executableName() == ownName;
}

bool XdgAutostartLoginItem::systemEntryStartsThisApp() const
{
    for (const QString &directory : systemConfigDirectories()) {
        const QString path =
            directory + QLatin1String("/autostart/") + m_appIdentifier + QLatin1String(".desktop");
        // The first folder that has the name decides, as the session reads them.
        struct stat st {};
        // lstat does not follow links, so even a dangling link ends the search. A match that is
        // hidden or starts another program gives false, without a look at later folders.
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
            return startsThisApp(path);
        }
    }
    return false;
}

LoginItemStatus XdgAutostartLoginItem::status()
{
    try {
        const std::optional<QString> path = entryPath();
        if (!path) {
            return systemEntryStartsThisApp() ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
        }
        // Not inspectEntry: a folder with loose permissions does not stop the session from
        // starting the app, so it must not change the answer.
        switch (classifyEntry(*path)) {
        case EntryState::own:
            return LoginItemStatus::enabled;
        case EntryState::ownHidden:
            return LoginItemStatus::notRegistered;
        case EntryState::foreign:
            return startsThisApp(*path) ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
        case EntryState::absent:
            return systemEntryStartsThisApp() ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
        }
    } catch (const std::exception &) {
        // Unreadable: the session cannot read it either.
    }
    // Reached after an exception; the system's folders are not tried then, because the user's
    // entry still takes the name.
    return LoginItemStatus::notRegistered;
}

void XdgAutostartLoginItem::ensureDirectory(const QString &entryPath)
{
    const QString directory = QFileInfo(entryPath).path();
    if (!readFileMetadata(directory)) {
        createDirectories(directory);
        // Sets the mode explicitly, so that the umask has no say in it. A folder that was already
        // there keeps its own mode.
        setPermissions(directory, createdDirectoryMode);
    }
}

void XdgAutostartLoginItem::writeEntry(const QString &path, const QByteArray &content)
{
    writeFileAtomically(path, content, entryMode);
    // A umask of 077 turns a creation mode of 0644 into 0600, which classifyEntry would call
    // foreign the next time.
    setPermissions(path, entryMode);
}

void XdgAutostartLoginItem::registerItem()
{
    const std::optional<QByteArray> content =
        m_executablePath ? entryContent(*m_executablePath) : std::optional<QByteArray>();
    // Tested first, so that an unusable path leaves no new folder behind.
    if (!content) {
        throw LoginItemError(LoginItemError::Case::unsupportedExecutablePath);
    }
    const QString path = requireEntryPath();
    ensureDirectory(path);
    switch (inspectEntry(path)) {
    case EntryState::foreign:
        throw LoginItemError(LoginItemError::Case::foreignAutostartEntry);
    case EntryState::absent:
    case EntryState::own:
    // Writing over the hidden entry is what switches autostart on again after it was overridden.
    case EntryState::ownHidden:
        break;
    }
    writeEntry(path, *content);
}

void XdgAutostartLoginItem::unregisterItem()
{
    const QString path = requireEntryPath();
    const EntryState state = inspectEntry(path);
    if (state == EntryState::foreign) {
        throw LoginItemError(LoginItemError::Case::foreignAutostartEntry);
    }
    if (state == EntryState::ownHidden) {
        return;
    }
    if (systemEntryStartsThisApp()) {
        // Removing ours would let the system's entry start the app: hide it instead.
        ensureDirectory(path);
        // Looks again, because the folder may have been created just now and the file may have
        // changed since the first look.
        if (inspectEntry(path) == EntryState::foreign) {
            throw LoginItemError(LoginItemError::Case::foreignAutostartEntry);
        }
        writeEntry(path, hiddenEntryContent());
        return;
    }
    // With no entry of its own and no system entry that starts the app, there is nothing to do.
    if (state == EntryState::own) {
        removeFile(path);
    }
}
