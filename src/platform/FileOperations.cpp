/*
 * Wraps POSIX file calls and reports their failures as SystemError with the errno code and the
 * path. Both readers check with fstat what they really opened before readAtMost() takes the
 * content. Both writers share writeBesideAndRename(), which asks a callback just before the rename
 * whether it may go ahead.
 */
#include "FileOperations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes a descriptor on every path out of a function.
class FileDescriptor {
public:
    // Also accepts the -1 of a failed open: callers test get(), and the destructor skips it.
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    FileDescriptor(FileDescriptor &&) = delete;
    FileDescriptor &operator=(FileDescriptor &&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    // Closes now and reports the result (a delayed write error can surface here).
    int close()
    {
        const int result = ::close(m_fd);
        // Forgotten even when close fails: Linux has released the number by then, and a second
        // close could hit a descriptor another thread has just opened.
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

void writeAll(int fd, const QByteArray &data, const QString &path)
{
    const char *cursor = data.constData();
    qsizetype remaining = data.size();
    while (remaining > 0) {
        // write may take only part of the data: if 4 of 10 bytes are taken, the next round offers
        // the other 6.
        const ssize_t written = ::write(fd, cursor, static_cast<size_t>(remaining));
        if (written < 0) {
            // Interrupted before anything was written, so the same range is offered again.
            if (errno == EINTR) {
                continue;
            }
            throw posixError(errno, path);
        }
        cursor += written;
        remaining -= written;
    }
}

} // namespace

// The code comes in by value, so building the message cannot disturb it even if that changes
// errno.
SystemError posixError(int code, const QString &path)
{
    return {code,
            QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code))).toStdString()};
}

namespace {

SystemError notRegularFile(const QString &path)
{
    // No system call failed here, so there is no errno to pass on and EINVAL stands in.
    return {EINVAL, QStringLiteral("%1: not a regular file").arg(path).toStdString()};
}

// Reads up to limit + 1 bytes from fd.
QByteArray readAtMost(int fd, qsizetype limit, const QString &path)
{
    QByteArray data;
    // With a limit of 10, a 25-byte file yields 11 bytes and a 10-byte file yields 10, which is
    // how the caller tells them apart.
    data.resize(limit + 1);
    qsizetype filled = 0;
    while (filled < data.size()) {
        const ssize_t got = ::read(fd, data.data() + filled, static_cast<size_t>(data.size() - filled));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw posixError(errno, path);
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    // Cuts off the part of the buffer that a shorter file left unfilled.
    data.resize(filled);
    return data;
}

} // namespace

std::optional<QByteArray> readRegularFileHead(const QString &path, qsizetype limit)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    if (::stat(encoded.constData(), &st) != 0) {
        // stat follows links, so a link whose target is missing also counts as nothing there.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw posixError(errno, path);
    }
    // Checked before the open as well, because merely opening some devices has side effects.
    if (!S_ISREG(st.st_mode)) {
        throw notRegularFile(path);
    }
    // O_NONBLOCK: a FIFO swapped in after the stat must not block the caller's thread.
    FileDescriptor fd(::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        throw posixError(errno, path);
    }
    // Asks about the opened file itself, which a later swap of the path can no longer change.
    if (::fstat(fd.get(), &st) != 0) {
        throw posixError(errno, path);
    }
    if (!S_ISREG(st.st_mode)) {
        throw notRegularFile(path);
    }
    return readAtMost(fd.get(), limit, path);
}

QByteArray readFileHead(const QString &path, const FileMetadata &expected, qsizetype limit)
{
    // O_NONBLOCK: a FIFO swapped in after the lstat must not block the caller's thread.
    FileDescriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        throw posixError(errno, path);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throw posixError(errno, path);
    }
    // Only identity is compared, not size or time: a file rewritten in place still passes, one
    // renamed over the path does not.
    if (!S_ISREG(st.st_mode) || st.st_dev != expected.device || st.st_ino != expected.inode) {
        throw posixError(ESTALE, path);
    }
    return readAtMost(fd.get(), limit, path);
}

namespace {

// Writes data to a new hidden temporary file beside path, then renames it over path when mayReplace() says
// so at that moment; false when it did not.
template <typename MayReplace>
bool writeBesideAndRename(const QString &path, const QByteArray &data, mode_t mode, MayReplace mayReplace)
{
    const QFileInfo info(path);
    // The temporary file goes in the same directory because rename cannot cross file systems.
    const QString directory = info.path();
    // Hidden and without the target's suffix, so that no reader of the folder takes it for an entry.
    QByteArray pattern =
        QFile::encodeName(directory + QLatin1String("/.") + info.fileName() + QLatin1String(".XXXXXX"));
    // mkostemp writes the name it chose into pattern, which the later rename and unlink calls use.
    FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        throw posixError(errno, directory);
    }
    const QString temporary = QFile::decodeName(pattern);
    // The temporary file exists from here on, so any exception, including one from mayReplace(),
    // must remove it on the way out.
    try {
        writeAll(fd.get(), data, temporary);
        // The mode is set before the flush, and close is checked before the rename, so a late
        // write error leaves the target untouched.
        if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0 || fd.close() != 0) {
            throw posixError(errno, temporary);
        }
        // Asked after the slow flush, to keep the time between the answer and the rename short.
        if (!mayReplace()) {
            ::unlink(pattern.constData());
            return false;
        }
        if (::rename(pattern.constData(), QFile::encodeName(path).constData()) != 0) {
            throw posixError(errno, path);
        }
    } catch (...) {
        ::unlink(pattern.constData());
        throw;
    }
    // Make the rename itself durable; a failure here changes nothing about the content.
    const FileDescriptor dir(
        ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
    return true;
}

} // namespace

void writeFileAtomically(const QString &path, const QByteArray &data, mode_t mode)
{
    static_cast<void>(writeBesideAndRename(path, data, mode, [] { return true; }));
}

bool replaceFileIfUnchanged(const QString &path, const QByteArray &data, mode_t mode,
                            const FileMetadata &expected)
{
    return writeBesideAndRename(path, data, mode, [&] {
        const auto now = readFileMetadata(path);
        // A file deleted in the meantime gives no metadata, so it counts as changed and is not
        // created again.
        return now && now->unchangedFrom(expected);
    });
}

void setPermissions(const QString &path, mode_t mode)
{
    if (::fchmodat(AT_FDCWD, QFile::encodeName(path).constData(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
        throw posixError(errno, path);
    }
}

void createDirectories(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    // Skips the leading slash so that the first prefix is not empty: "/a/b" is made as "/a", then
    // "/a/b".
    qsizetype next = clean.startsWith(QLatin1Char('/')) ? 1 : 0;
    while (next <= clean.size()) {
        qsizetype end = clean.indexOf(QLatin1Char('/'), next);
        if (end < 0) {
            end = clean.size();
        }
        const QString prefix = clean.left(end);
        next = end + 1;
        // An empty path ends up here and creates nothing.
        if (prefix.isEmpty()) {
            continue;
        }
        const QByteArray encoded = QFile::encodeName(prefix);
        // Tried without looking first, so a directory that another process makes at the same
        // moment is simply accepted below.
        if (::mkdir(encoded.constData(), 0777) == 0) {
            continue;
        }
        // Kept because the stat below may overwrite errno.
        const int error = errno;
        struct stat st {};
        if (error == EEXIST && ::stat(encoded.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            continue;
        }
        // EEXIST here means that something other than a directory is in the way, which ENOTDIR
        // says more clearly.
        throw posixError(error == EEXIST ? ENOTDIR : error, prefix);
    }
}

void removeFile(const QString &path)
{
    // A file that is already gone is an error too.
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        throw posixError(errno, path);
    }
}
