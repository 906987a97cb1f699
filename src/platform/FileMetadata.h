// What lstat tells about one path, without following a final symbolic link: the facts that the
// login-item files are judged by (type, permission bits, hard links, owner).
#pragma once

#include <QString>

#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

struct FileMetadata {
    mode_t mode = 0; // type and permission bits (st_mode)
    nlink_t linkCount = 0;
    uid_t owner = 0;
    off_t size = 0;
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{}; // st_mtim

    [[nodiscard]] bool isDirectory() const { return S_ISDIR(mode); }
    [[nodiscard]] bool isRegularFile() const { return S_ISREG(mode); }
    [[nodiscard]] mode_t permissions() const { return mode & 0777; }
    // Same object on disk (device and inode).
    [[nodiscard]] bool sameFileAs(const FileMetadata &other) const
    {
        return device == other.device && inode == other.inode;
    }
    // The same object with the same size and modification time: nobody wrote it in between.
    [[nodiscard]] bool unchangedFrom(const FileMetadata &other) const
    {
        return sameFileAs(other) && size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

// lstat on the path: none when nothing exists there (ENOENT); any other failure throws SystemError.
[[nodiscard]] std::optional<FileMetadata> readFileMetadata(const QString &path);

// A directory only its owner may change: a real directory (not a symbolic link), owned by the current
// user, writable by neither group nor others.
[[nodiscard]] bool isPrivateDirectory(const FileMetadata &metadata);

// A file only its owner may change, exactly as this app writes it: a regular file with one hard link,
// owned by the current user, permission bits exactly 0644.
[[nodiscard]] bool isSingleLinkRegularFile(const FileMetadata &metadata);
[[nodiscard]] bool isOwnedWithMode0644(const FileMetadata &metadata);
