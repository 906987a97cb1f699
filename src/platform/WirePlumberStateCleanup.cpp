/*
 * Goes through the state files one by one and puts a filtered copy in place of each that holds
 * lines to remove. cleanFile() takes the metadata first and relies on it to the end: to decide
 * whether the file may be touched, to tell whether it was read whole, and to replace it only if it
 * is still the same. A refusal is thrown as a SystemError, which removeOwnNodeLines() turns into
 * an entry of leftAlone.
 */
#include "WirePlumberStateCleanup.h"

#include "FileMetadata.h"
#include "FileOperations.h"
#include "UserDirectories.h"
#include "WirePlumberStateText.h"

#include <unistd.h>

namespace {

// Far above what WirePlumber writes (about 200 bytes a stream): a larger file is not one of its own.
constexpr qsizetype kMaxStateFileSize = 4 * 1024 * 1024;

// The number of lines taken out of one file; throws SystemError for a file it leaves alone.
int cleanFile(const QString &path, const QList<QByteArray> &namePrefixes)
{
    const auto before = readFileMetadata(path);
    if (!before) {
        return 0;
    }
    // Renaming a new file over the path would replace a symbolic link by a plain file and cut a
    // hard link off from its other names.
    if (!isSingleLinkRegularFile(*before) || before->owner != ::getuid()) {
        throw SystemError(EPERM, "not a file of its own");
    }
    if (before->size > kMaxStateFileSize) {
        throw SystemError(EFBIG, "larger than a state file");
    }
    const QByteArray text = readFileHead(path, *before, kMaxStateFileSize);
    if (text.size() != before->size) {
        throw SystemError(ESTALE, "changed while read");
    }
    const auto edit = withoutOwnNodeLines(text, namePrefixes);
    if (!edit) {
        throw SystemError(EINVAL, "not a key file");
    }
    if (edit->removedLines == 0) {
        return 0;
    }
    if (!replaceFileIfUnchanged(path, edit->text, before->permissions(), *before)) {
        throw SystemError(ESTALE, "changed while cleaned");
    }
    return edit->removedLines;
}

} // namespace

QStringList wirePlumberStateFiles()
{
    return {QStringLiteral("restore-stream"), QStringLiteral("stream-properties"),
            QStringLiteral("default-nodes")};
}

std::optional<QString> wirePlumberStateDirectory()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!base.startsWith(QLatin1Char('/'))) {
        const auto home = userHomeDirectory();
        if (!home) {
            return std::nullopt;
        }
        base = *home + QLatin1String("/.local/state");
    }
    return base + QLatin1String("/wireplumber");
}

WirePlumberStateCleanup removeOwnNodeLines(const QString &directory, const QList<QByteArray> &namePrefixes)
{
    WirePlumberStateCleanup result;
    for (const QString &name : wirePlumberStateFiles()) {
        // Caught per file, so one refusal does not keep the others from being cleaned.
        try {
            result.removedLines += cleanFile(directory + QLatin1Char('/') + name, namePrefixes);
        } catch (const std::exception &error) {
            result.leftAlone.append(name + QLatin1String(": ") + QString::fromUtf8(error.what()));
        }
    }
    return result;
}
