/*
 * Switches start-at-login on or off and reports its state, preferring a login-item service and
 * falling back to a per-user launchd agent file when the service answers notFound. The entry
 * points resolve the running executable first, obtain the service for it and then branch on its
 * status. Installing and removing the agent file both go through verifyPreviewFallback, which
 * accepts a single form of the file. No state is kept between calls, so a change is confirmed by
 * reading the service or the file again. Failures travel as exceptions, but the status queries
 * read a failed agent or job check as a plain no.
 */
#include "LaunchAtLoginService.h"

#include "FileOperations.h"
#include "LaunchAtLoginError.h"
#include "Logging.h"
#include "ProcessRunner.h"
#include "PropertyList.h"
#include "UserDirectories.h"
#include "XdgAutostartLoginItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace LaunchAtLoginService {
namespace {

using Case = LaunchAtLoginError::Case;

// Limit in bytes: content of 4096 bytes is still parsed, while 4097 is refused before the parser
// sees it.
constexpr qsizetype largestAgentFile = 4096;
// The check in verifyPreviewFallback goes through isOwnedWithMode0644, so changing this value
// alone would make each install fail its own closing verification.
constexpr mode_t agentFileMode = 0644;
constexpr mode_t createdDirectoryMode = 0755;

const char *const notPropertyList = "The Preview startup file is not a valid property list.";

// A configured service wins. Otherwise a new XDG item is built on each call, and the executable
// passed to it may be absent.
std::shared_ptr<LoginItemService> loginItemService(const Config &config,
                                                   const std::optional<QString> &executable)
{
    if (config.loginItems) {
        return config.loginItems;
    }
    return std::make_shared<XdgAutostartLoginItem>(config.appIdentifier, executable);
}

// Compares text only: "/opt/x/../app" is cleaned to "/opt/app", but symbolic links are not
// resolved. The expected path is not cleaned here, so it has to be configured in clean form.
void checkExecutableLocation(const QString &executablePath, const Config &config)
{
    if (QDir::cleanPath(executablePath) != config.expectedExecutablePath) {
        throw LaunchAtLoginError(Case::unexpectedInstallLocation);
    }
}

// Something, of any type, is at the path (a failing lstat other than "missing" counts as something, so
// that the caller goes on to the call that reports it).
bool somethingExistsAt(const QString &path)
{
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // something at the path.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT;
}

// The size check makes this an exact match: the three required entries fill a dictionary of three,
// so any further key gives a size of 4 and is refused, however harmless it looks.
bool isExactAgentContent(const PlistValue &root, const Config &config)
{
    if (root.kind != PlistValue::Kind::Dictionary || root.dictionary.size() != 3) {
        return false;
    }
    const PlistValue *label = root.find("Label");
    if (label == nullptr || label->kind != PlistValue::Kind::String ||
        label->string != jobLabel(config).toStdString()) {
        return false;
    }
    const PlistValue *arguments = root.find("ProgramArguments");
    if (arguments == nullptr || arguments->kind != PlistValue::Kind::Array || arguments->array.size() != 1 ||
        arguments->array.front().kind != PlistValue::Kind::String ||
        arguments->array.front().string != config.expectedExecutablePath.toStdString()) {
        return false;
    }
    const PlistValue *runAtLoad = root.find("RunAtLoad");
    if (runAtLoad == nullptr || runAtLoad->kind != PlistValue::Kind::Boolean || !runAtLoad->boolean) {
        return false;
    }
    return root.find("KeepAlive") == nullptr;
}

// Builds the same three entries that isExactAgentContent demands. Change the two together, or
// installPreviewFallback will write a file that its own last step rejects.
QByteArray agentFileContent(const Config &config)
{
    const PlistValue root = PlistValue::makeDictionary({
        {"Label", PlistValue::makeString(jobLabel(config).toStdString())},
        {"ProgramArguments",
         PlistValue::makeArray({PlistValue::makeString(config.expectedExecutablePath.toStdString())})},
        {"RunAtLoad", PlistValue::makeBoolean(true)},
    });
    std::optional<QByteArray> xml = xmlPropertyList(root);
    if (!xml) {
        throw SystemError(EINVAL, "The Preview startup file could not be written as a property list.");
    }
    return *xml;
}

// The log line is reached only when the install, including its closing verification, did not
// throw.
void takePreviewPath(const QString &executablePath, const Config &config)
{
    installPreviewFallback(defaultLaunchAgentPath(config), executablePath, config);
    qCInfo(lcLaunchAtLogin, "Launch at Login configured with the narrow Preview LaunchAgent");
}

// Reads the status before and after registering, because a return from registerItem is not taken
// as proof. For example, notRegistered followed by enabled is success, while notRegistered both
// times throws registrationDidNotPersist. A notFound at either reading leads to the agent file
// instead.
void enable(const QString &executablePath, LoginItemService &service, const Config &config)
{
    switch (service.status()) {
    case LoginItemStatus::enabled:
        return;
    case LoginItemStatus::requiresApproval:
        throw LaunchAtLoginError(Case::requiresApproval);
    case LoginItemStatus::notFound:
        takePreviewPath(executablePath, config);
        return;
    case LoginItemStatus::notRegistered:
        break;
    default:
        throw LaunchAtLoginError(Case::unknownServiceStatus);
    }
    service.registerItem();
    switch (service.status()) {
    case LoginItemStatus::enabled:
        qCInfo(lcLaunchAtLogin, "Launch at Login enabled with XDG autostart");
        return;
    case LoginItemStatus::notRegistered:
        throw LaunchAtLoginError(Case::registrationDidNotPersist);
    case LoginItemStatus::requiresApproval:
        throw LaunchAtLoginError(Case::requiresApproval);
    case LoginItemStatus::notFound:
        takePreviewPath(executablePath, config);
        return;
    default:
        throw LaunchAtLoginError(Case::unknownServiceStatus);
    }
}

// The order matters: check the agent file, unregister the item, remove the file, unload the job,
// then ask the service again. A failed first check leaves everything as it was, and so does
// running from another install path while an agent file exists.
void disable(const QString &executablePath, LoginItemService &service, const Config &config)
{
    // Without a service that can report "not found" there is no preview agent to undo, and a stray file at
    // its path must not stop the login item from being switched off.
    const bool previewPossible = service.mayReportNotFound();
    QString agentPath;
    if (previewPossible) {
        agentPath = defaultLaunchAgentPath(config);
        // Nothing is unregistered or removed while something unsafe or foreign sits at the agent path.
        if (launchAgentMetadata(agentPath) && !verifyPreviewFallback(agentPath, executablePath, config)) {
            // Foreign content already throws inside verifyPreviewFallback. It returns false only
            // when nothing is at the path, so this line means that the file vanished between the
            // two looks.
            throw LaunchAtLoginError(Case::verificationFailed);
        }
    }
    switch (service.status()) {
    // An item still waiting for approval is a registration too and has to be undone, whereas the
    // two states below leave nothing to unregister.
    case LoginItemStatus::enabled:
    case LoginItemStatus::requiresApproval:
        service.unregisterItem();
        break;
    case LoginItemStatus::notRegistered:
    case LoginItemStatus::notFound:
        break;
    default:
        throw LaunchAtLoginError(Case::unknownServiceStatus);
    }
    if (previewPossible) {
        // The file goes before the job, so that a failing bootout still leaves no agent file to be
        // loaded at the next login.
        if (somethingExistsAt(agentPath)) {
            removePreviewFallbackFile(agentPath, executablePath, config);
        }
        // bootout is run only for a loaded job, since any nonzero exit from launchctl would turn
        // the switch-off into an error.
        if (previewJobIsLoaded(config)) {
            runLaunchctl({QStringLiteral("bootout"), serviceTarget(config)}, config);
        }
    }
    // Logged only once the service confirms it: another entry may still start the app.
    if (service.status() == LoginItemStatus::enabled) {
        throw LaunchAtLoginError(Case::stillStartsAtLogin);
    }
    qCInfo(lcLaunchAtLogin, "Launch at Login disabled");
}

// verifyPreviewFallback with every error read as "not verified".
bool previewFallbackVerifies(const QString &executablePath, const Config &config)
{
    try {
        // The path is built inside the try block, so a missing home directory also reads as not
        // verified.
        return verifyPreviewFallback(defaultLaunchAgentPath(config), executablePath, config);
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

std::optional<QString> runningExecutablePath()
{
    std::array<char, PATH_MAX + 1> buffer{};
    // readlink neither adds a terminating zero nor reports truncation. A result that fills the
    // whole buffer may be cut short and is refused; the extra byte in the buffer lets a path of
    // exactly PATH_MAX bytes pass.
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) {
        return std::nullopt;
    }
    const QString path = QFile::decodeName(QByteArray(buffer.data(), length));
    // Linux appends " (deleted)" to the link text once the file is unlinked. A file whose real
    // name ends that way is refused as well.
    if (!path.startsWith(QLatin1Char('/')) || path.endsWith(QLatin1String(" (deleted)"))) {
        return std::nullopt;
    }
    return path;
}

std::optional<QString> currentExecutablePath(const Config &config)
{
    // Calling an empty std::function throws, so an unset one is treated as a path that cannot be
    // resolved.
    const std::optional<QString> path = config.executablePath ? config.executablePath() : std::nullopt;
    if (!path || path->isEmpty()) {
        return std::nullopt;
    }
    return QDir::cleanPath(*path);
}

// The agent file counts as enabled once it verifies, whether or not launchd has loaded the job
// yet. It is consulted only for a service that may report notFound.
bool isEnabled(const Config &config)
{
    const std::optional<QString> executable = currentExecutablePath(config);
    const std::shared_ptr<LoginItemService> service = loginItemService(config, executable);
    if (service->status() == LoginItemStatus::enabled) {
        return true;
    }
    if (!service->mayReportNotFound() || !executable) {
        return false;
    }
    return previewFallbackVerifies(*executable, config);
}

// The first matching case wins: pending approval, then a verified agent file, then notFound
// without such a file. Being enabled through the service alone gives no text when no agent file
// verifies.
std::optional<QString> statusDetail(const Config &config)
{
    const std::optional<QString> executable = currentExecutablePath(config);
    const std::shared_ptr<LoginItemService> service = loginItemService(config, executable);
    if (service->status() == LoginItemStatus::requiresApproval) {
        return QStringLiteral("Approval is required in your desktop settings.");
    }
    if (!service->mayReportNotFound() || !executable) {
        return std::nullopt;
    }
    if (previewFallbackVerifies(*executable, config)) {
        return previewJobIsLoaded(config)
                   ? QStringLiteral("Preview LaunchAgent is active.")
                   : QStringLiteral("Preview LaunchAgent is saved; it starts next sign-in.");
    }
    // Tells apart a copy that could be enabled now from one at another path, which
    // installPreviewFallback would refuse.
    if (service->status() == LoginItemStatus::notFound) {
        return *executable == config.expectedExecutablePath
                   ? QStringLiteral("Preview startup uses an app-owned LaunchAgent.")
                   : QStringLiteral("Install this preview build to enable startup.");
    }
    return std::nullopt;
}

void setEnabled(bool enabled, const Config &config)
{
    // Needed for switching off too, because disable compares this path before it accepts an agent
    // file as its own.
    const std::optional<QString> executable = currentExecutablePath(config);
    if (!executable) {
        throw LaunchAtLoginError(Case::executableUnavailable);
    }
    const std::shared_ptr<LoginItemService> service = loginItemService(config, executable);
    if (enabled) {
        enable(*executable, *service, config);
    } else {
        disable(*executable, *service, config);
    }
}

LoginItemStatus serviceStatus(const Config &config)
{
    return loginItemService(config, currentExecutablePath(config))->status();
}

QString jobLabel(const Config &config)
{
    return config.appIdentifier + QLatin1String(".login");
}

QString serviceTarget(const Config &config)
{
    // For user 1000 and the identifier "org.example.app" this gives
    // "gui/1000/org.example.app.login".
    return QStringLiteral("gui/%1/%2").arg(::getuid()).arg(jobLabel(config));
}

QString defaultLaunchAgentPath(const Config &config)
{
    const std::optional<QString> home = userHomeDirectory();
    if (!home) {
        throw posixError(ENOENT, QStringLiteral("$HOME"));
    }
    return *home + QLatin1String("/Library/LaunchAgents/") + jobLabel(config) + QLatin1String(".plist");
}

std::optional<FileMetadata> launchAgentMetadata(const QString &path)
{
    try {
        return readFileMetadata(path);
    } catch (const SystemError &) {
        throw LaunchAtLoginError(Case::metadataUnavailable);
    }
}

void verifyLaunchAgentsDirectory(const QString &directory)
{
    const std::optional<FileMetadata> metadata = launchAgentMetadata(directory);
    if (!metadata || !isPrivateDirectory(*metadata)) {
        throw LaunchAtLoginError(Case::unsafeLaunchAgentsDirectory);
    }
}

// Each check guards the next: location, file type and link count, owner and mode, size, syntax,
// exact content. Callers rely on false meaning only that nothing is there, as they go on to write
// or skip a removal on that answer.
bool verifyPreviewFallback(const QString &agentPath, const QString &executablePath, const Config &config)
{
    checkExecutableLocation(executablePath, config);
    const std::optional<FileMetadata> metadata = launchAgentMetadata(agentPath);
    if (!metadata) {
        return false;
    }
    if (!isSingleLinkRegularFile(*metadata)) {
        throw LaunchAtLoginError(Case::unsafeLaunchAgentFile);
    }
    if (!isOwnedWithMode0644(*metadata)) {
        throw LaunchAtLoginError(Case::unsafeLaunchAgentMetadata);
    }
    const QByteArray content = readFileHead(agentPath, *metadata, largestAgentFile);
    if (content.size() > largestAgentFile) {
        throw LaunchAtLoginError(Case::unsafeLaunchAgentContent);
    }
    const std::optional<PlistValue> root = parsePropertyList(content);
    if (!root) {
        throw SystemError(EINVAL, notPropertyList);
    }
    if (!isExactAgentContent(*root, config)) {
        throw LaunchAtLoginError(Case::unsafeLaunchAgentContent);
    }
    return true;
}

void installPreviewFallback(const QString &agentPath, const QString &executablePath, const Config &config)
{
    checkExecutableLocation(executablePath, config);
    const QString directory = QFileInfo(agentPath).path();
    // Only a directory created here gets its mode set. One that already exists is left unchanged
    // and must pass the check below as it is.
    if (!launchAgentMetadata(directory)) {
        createDirectories(directory);
        setPermissions(directory, createdDirectoryMode);
    }
    verifyLaunchAgentsDirectory(directory);
    // An existing file must verify before it is overwritten; a foreign one throws from inside the
    // call and stays untouched. The conflict error covers a file that disappears between the two
    // calls.
    if (launchAgentMetadata(agentPath) && !verifyPreviewFallback(agentPath, executablePath, config)) {
        throw LaunchAtLoginError(Case::conflictingLaunchAgent);
    }
    writeFileAtomically(agentPath, agentFileContent(config), agentFileMode);
    setPermissions(agentPath, agentFileMode);
    // Reads the result back from disk, so that success means the stored file passes the same check
    // later calls will apply.
    if (!verifyPreviewFallback(agentPath, executablePath, config)) {
        throw LaunchAtLoginError(Case::verificationFailed);
    }
}

void removePreviewFallbackFile(const QString &agentPath, const QString &executablePath, const Config &config)
{
    // A file that is not exactly the agent file throws here, before removeFile can reach it.
    if (verifyPreviewFallback(agentPath, executablePath, config)) {
        removeFile(agentPath);
    }
}

void runLaunchctl(const QStringList &arguments, const Config &config)
{
    if (runProcess(config.launchctlProgram, arguments) != 0) {
        throw LaunchAtLoginError(Case::launchctlFailed);
    }
}

// Uses the exit status of "print" as the answer. A launchctl that cannot be started also reads as
// not loaded, and disable then skips bootout.
bool previewJobIsLoaded(const Config &config)
{
    try {
        runLaunchctl({QStringLiteral("print"), serviceTarget(config)}, config);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace LaunchAtLoginService
