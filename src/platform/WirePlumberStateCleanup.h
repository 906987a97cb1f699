// Takes the lines about nodes of ours out of WirePlumber's state files, in place and atomically: each file
// is read, filtered (WirePlumberStateText) and renamed over only while nobody has written it since.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The state files in which WirePlumber remembers nodes by name: restore-stream (0.4), stream-properties
// (0.5), default-nodes (both).
[[nodiscard]] QStringList wirePlumberStateFiles();

// $XDG_STATE_HOME/wireplumber, or ~/.local/state/wireplumber; none without an absolute base.
[[nodiscard]] std::optional<QString> wirePlumberStateDirectory();

struct WirePlumberStateCleanup {
    int removedLines = 0;
    QStringList leftAlone; // "<file>: <why>" for each file that was not plainly WirePlumber's, or changed
};

// Cleans every file of wirePlumberStateFiles() in directory. Nothing is written unless a line goes; a file
// that is a symbolic link, has other links, belongs to another user, is larger than 4 MiB or is not a key
// file is left as it is, and so is one that changed while it was being cleaned. Never throws.
[[nodiscard]] WirePlumberStateCleanup removeOwnNodeLines(const QString &directory,
                                                         const QList<QByteArray> &namePrefixes);
