/*
 * Takes one lstat snapshot of a path and judges type, owner, mode and link count from that
 * snapshot, without looking at the disk again.
 */
#include "FileMetadata.h"

#include "FileOperations.h"

#include <QFile>

#include <cerrno>
#include <unistd.h>

std::optional<FileMetadata> readFileMetadata(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            return std::nullopt;
        }
        throw posixError(error, path);
    }
    FileMetadata metadata;
    metadata.mode = st.st_mode;
    metadata.linkCount = st.st_nlink;
    metadata.owner = st.st_uid;
    metadata.size = st.st_size;
    metadata.device = st.st_dev;
    metadata.inode = st.st_ino;
    metadata.modified = st.st_mtim;
    return metadata;
}

bool isPrivateDirectory(const FileMetadata &metadata)
{
    // 022 is the write bit of group and of others: 0755 passes, 0775 does not.
    return metadata.isDirectory() && metadata.owner == ::getuid() && (metadata.mode & 022) == 0;
}

bool isSingleLinkRegularFile(const FileMetadata &metadata)
{
    // A second hard link would let the same content be changed under another name.
    return metadata.isRegularFile() && metadata.linkCount == 1;
}

bool isOwnedWithMode0644(const FileMetadata &metadata)
{
    return metadata.owner == ::getuid() && metadata.permissions() == 0644;
}
