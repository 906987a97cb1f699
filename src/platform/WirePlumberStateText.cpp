#include "WirePlumberStateText.h"

#include <QByteArrayView>
#include <QStringDecoder>

#include <map>
#include <utility>
#include <vector>

namespace {

constexpr QByteArrayView kDefaultsKey = "default.configured.";

struct Line {
    QByteArray raw;         // the bytes of the line, its terminator included
    QByteArray key;         // trimmed; empty for a blank, comment or group line
    qsizetype valueAt = 0;  // offset of the value in raw (after '=' and the spaces GLib skips)
    qsizetype valueEnd = 0; // offset of the terminator ("\r\n" or "\n") in raw, or its size
    int group = -1;         // the number of the group the line is in
    bool ours = false;
    bool dropped = false;
};

bool isBlank(QByteArrayView text)
{
    return text.trimmed().isEmpty();
}

// Where "<base>.<n>" or "<base>" stands in a list of remembered defaults: position 0 for the base, n + 1 for
// ".n"; none for a key that is not one.
std::optional<std::pair<QByteArray, int>> defaultsPosition(const QByteArray &key)
{
    if (!key.startsWith(kDefaultsKey)) {
        return std::nullopt;
    }
    const qsizetype dot = key.lastIndexOf('.');
    const QByteArray tail = key.mid(dot + 1);
    bool numeric = !tail.isEmpty() && tail.size() <= 4;
    for (const char c : tail) {
        numeric = numeric && c >= '0' && c <= '9';
    }
    if (numeric && dot > kDefaultsKey.size()) {
        return std::pair{key.left(dot), tail.toInt() + 1};
    }
    return std::pair{key, 0};
}

bool isOurs(const Line &line, const QList<QByteArray> &prefixes)
{
    const QByteArrayView value = QByteArrayView(line.raw).sliced(line.valueAt, line.valueEnd - line.valueAt);
    for (const QByteArray &prefix : prefixes) {
        if (line.key.contains(prefix) || value.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

// Splits text into lines and reads each; none when a line is not one of a key file.
std::optional<std::vector<Line>> parseLines(const QByteArray &text, const QList<QByteArray> &prefixes)
{
    std::vector<Line> lines;
    int group = -1;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        end = end < 0 ? text.size() : end + 1;
        Line line;
        line.raw = text.sliced(start, end - start);
        start = end;
        qsizetype contentEnd = line.raw.size();
        if (line.raw.endsWith('\n')) {
            --contentEnd;
        }
        if (contentEnd > 0 && line.raw.at(contentEnd - 1) == '\r') {
            --contentEnd;
        }
        const QByteArray content = line.raw.left(contentEnd).trimmed();
        if (content.isEmpty() || content.startsWith('#')) {
            lines.push_back(std::move(line));
            continue;
        }
        if (content.startsWith('[') && content.endsWith(']')) {
            line.group = ++group;
            lines.push_back(std::move(line));
            continue;
        }
        const qsizetype equals = line.raw.indexOf('=');
        if (group < 0 || equals < 0 || equals >= contentEnd || isBlank(line.raw.left(equals))) {
            return std::nullopt;
        }
        line.key = line.raw.left(equals).trimmed();
        line.group = group;
        line.valueAt = equals + 1;
        while (line.valueAt < contentEnd &&
               (line.raw.at(line.valueAt) == ' ' || line.raw.at(line.valueAt) == '\t')) {
            ++line.valueAt;
        }
        line.valueEnd = contentEnd;
        line.ours = isOurs(line, prefixes);
        lines.push_back(std::move(line));
    }
    return lines;
}

// Takes our names out of each list of remembered defaults, moving the names after them up. False when a
// position appears twice (WirePlumber never writes that).
bool compactDefaults(std::vector<Line> &lines)
{
    std::map<std::pair<int, QByteArray>, std::map<int, std::size_t>> lists;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].key.isEmpty()) {
            continue;
        }
        if (const auto position = defaultsPosition(lines[i].key)) {
            auto &list = lists[{lines[i].group, position->first}];
            if (!list.emplace(position->second, i).second) {
                return false;
            }
        }
    }
    for (const auto &[name, positions] : lists) {
        // The list as WirePlumber 0.5 reads it: from position 0 up to the first one missing.
        std::vector<std::size_t> read;
        for (int p = 0; positions.contains(p); ++p) {
            read.push_back(positions.at(p));
        }
        std::vector<QByteArray> keptValues;
        for (const std::size_t i : read) {
            if (!lines[i].ours) {
                const Line &line = lines[i];
                keptValues.push_back(line.raw.sliced(line.valueAt, line.valueEnd - line.valueAt));
            }
        }
        if (keptValues.size() == read.size()) {
            continue;
        }
        for (std::size_t p = 0; p < read.size(); ++p) {
            Line &line = lines[read[p]];
            if (p >= keptValues.size()) {
                line.dropped = true;
                continue;
            }
            line.raw = line.raw.left(line.valueAt) + keptValues[p] + line.raw.sliced(line.valueEnd);
            line.valueEnd = line.valueAt + keptValues[p].size();
            line.ours = false;
        }
    }
    return true;
}

} // namespace

std::optional<WirePlumberStateEdit> withoutOwnNodeLines(const QByteArray &text,
                                                        const QList<QByteArray> &namePrefixes)
{
    for (const QByteArray &prefix : namePrefixes) {
        if (prefix.isEmpty()) {
            return std::nullopt;
        }
    }
    if (text.contains('\0')) {
        return std::nullopt;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8.decode(text);
    if (utf8.hasError()) {
        return std::nullopt;
    }
    auto lines = parseLines(text, namePrefixes);
    if (!lines || !compactDefaults(*lines)) {
        return std::nullopt;
    }
    WirePlumberStateEdit edit;
    edit.text.reserve(text.size());
    for (const Line &line : *lines) {
        if (line.ours || line.dropped) {
            ++edit.removedLines;
            continue;
        }
        edit.text += line.raw;
    }
    return edit;
}
