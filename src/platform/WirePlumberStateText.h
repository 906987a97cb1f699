// The text of one of WirePlumber's state files (a GLib key file: one "[group]", then "key=value" lines) with
// the lines about nodes of ours taken out. WirePlumber remembers nodes by name, and ours carry a fresh name
// each (a tap's UUID, a hold sink's PID), so every one it kept is a line no node will ever use again.
#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

struct WirePlumberStateEdit {
    QByteArray text; // the file's bytes with those lines taken out; every other byte as it was
    int removedLines = 0;
};

// A line is about our nodes when its key contains one of namePrefixes (0.5's stream-properties, 0.4's
// restore-stream) or its value starts with one (0.4's remembered targets, both versions' default-nodes).
// The remembered defaults, "default.configured.<kind>" followed by ".0", ".1", …, are one list to
// WirePlumber 0.5, read up to the first missing key: what stays of it moves up, so no gap cuts it short.
// Anything that is not plainly such a file (no group first, a line that is neither blank, comment, group
// nor key=value, a NUL, text that is not UTF-8, an empty prefix) gives none: an odd file is left alone.
[[nodiscard]] std::optional<WirePlumberStateEdit> withoutOwnNodeLines(const QByteArray &text,
                                                                      const QList<QByteArray> &namePrefixes);
