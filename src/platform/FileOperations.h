// The few file-system calls the login-item code makes, each failing with the system's own description
// (SystemError with errno). None of them follows a symbolic link at the final path component.
#pragma once

#include "FileMetadata.h"
#include "UserFacingError.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

// "<path>: <strerror(code)>".
[[nodiscard]] SystemError posixError(int code, const QString &path);

// Reads at most limit + 1 bytes of the regular file at path, so that a caller can tell "longer than limit"
// without holding a large file in memory. The opened file must be the one described by expected (same
// device and inode, still a regular file): if the path was swapped since it was examined, this throws.
[[nodiscard]] QByteArray readFileHead(const QString &path, const FileMetadata &expected, qsizetype limit);

// Reads at most limit + 1 bytes of the file at path, following symbolic links; none when nothing exists
// there. Anything but a regular file (a FIFO, a device, a directory) is never read, so a reader cannot
// block on it: it throws SystemError, as every other failure does.
[[nodiscard]] std::optional<QByteArray> readRegularFileHead(const QString &path, qsizetype limit);

// Writes data to a new temporary file beside path (mode already set), flushes it and renames it over path,
// so that readers see either the old or the complete new content.
void writeFileAtomically(const QString &path, const QByteArray &data, mode_t mode);

// As writeFileAtomically, but the rename only happens while the file at path is still the one expected
// describes (unchanged since it was read); false, and path untouched, when it is not. Between that check
// and the rename a writer's own rename can still slip in: this narrows the window to two system calls.
[[nodiscard]] bool replaceFileIfUnchanged(const QString &path, const QByteArray &data, mode_t mode,
                                          const FileMetadata &expected);

// chmod that refuses to act through a symbolic link.
void setPermissions(const QString &path, mode_t mode);

// mkdir -p with default attributes; existing directories (also through links) are accepted.
void createDirectories(const QString &path);

void removeFile(const QString &path);
