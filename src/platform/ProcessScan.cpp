/*
 * Turns the files of a /proc tree into process records and gathers them into a scan. scan() walks
 * the numeric directories, reads each start time, and either copies the earlier record or calls
 * read(), which combines the unit name in the cgroup file with a match of program names against
 * the desktop index. Nothing is kept between calls: a rescan saves work only through the previous
 * scan handed in. Files that cannot be read give empty values or 0 instead of errors, so a process
 * that ends halfway does not stop the scan.
 */
#include "ProcessScan.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qsizetype kProcFileLimit = qsizetype{64} * 1024;

// Reads at most limit bytes of a small file (those in /proc report a size of 0, so QFile::size is no use).
QByteArray readSmallFile(const QString &path, qsizetype limit = kProcFileLimit)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    QByteArray data;
    std::array<char, 4096> buffer{};
    while (data.size() < limit) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        data.append(buffer.data(), n);
    }
    ::close(fd);
    // The loop checks the limit only between reads, so data can overshoot: with a limit of 1024,
    // the first read may already bring 4096 bytes.
    return data.left(limit);
}

QString readLink(const QString &path)
{
    std::array<char, 4096> buffer{};
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), buffer.size());
    // readlink cuts a long target without an error, so a full buffer counts as a failure rather
    // than as a path that may be incomplete.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) {
        return {};
    }
    QString target = QFile::decodeName(QByteArray(buffer.data(), n));
    // The kernel adds this suffix once the executable's file was removed or replaced, as an
    // upgrade does; without the cut the file name would match no desktop entry. The suffix is 10
    // characters long.
    if (target.endsWith(QLatin1String(" (deleted)"))) {
        target.chop(10);
    }
    return target;
}

// Field 22 of /proc/<pid>/stat (after the parenthesised name, which may hold spaces and parentheses).
std::uint64_t startTimeOf(const QString &statPath)
{
    const QByteArray stat = readSmallFile(statPath, 4096);
    // The last parenthesis is the one that closes the name. In "7 (a b) S 1 …" it is at 6, so
    // begin starts at 8, on field 3 ("S"), and 19 steps from there reach field 22. When a space is
    // missing, indexOf gives -1, begin becomes 0, and the result is 0.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) {
        return 0;
    }
    // Field 22 is the 20th after the ") " that ends field 2; read in place, since a refresh reads this for
    // every process.
    qsizetype begin = close + 2;
    for (int field = 3; field < 22 && begin > 0; ++field) {
        begin = stat.indexOf(' ', begin) + 1;
    }
    if (begin <= 0) {
        return 0;
    }
    const qsizetype end = stat.indexOf(' ', begin);
    return QByteArrayView(stat).sliced(begin, (end < 0 ? stat.size() : end) - begin).toULongLong();
}

// systemd escapes "-" (and other bytes) in unit names as \xNN.
QString unescapeUnitPart(const QString &part)
{
    QByteArray out;
    const QByteArray bytes = part.toUtf8();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // "\x2d" takes four bytes: the two hex digits become "-", i moves on by 3 and the loop
        // adds the fourth. Anything incomplete or not hexadecimal is copied as it stands. Decoding
        // as UTF-8 waits until the end because one character may be spread over several escapes.
        if (bytes[i] == '\\' && i + 3 < bytes.size() && bytes[i + 1] == 'x') {
            bool ok = false;
            const int value = bytes.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(bytes[i]);
    }
    return QString::fromUtf8(out);
}

bool isNumber(const QString &text)
{
    if (text.isEmpty()) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

} // namespace

namespace ProcessFiles {

namespace {

QString processDir(const QString &procRoot, std::int32_t pid)
{
    return procRoot + QLatin1Char('/') + QString::number(pid);
}

} // namespace

std::uint64_t startTime(const QString &procRoot, std::int32_t pid)
{
    return startTimeOf(processDir(procRoot, pid) + QLatin1String("/stat"));
}

bool exists(const QString &procRoot, std::int32_t pid)
{
    return QFileInfo::exists(processDir(procRoot, pid));
}

std::optional<ProcessRecord> read(const QString &procRoot, std::int32_t pid, std::uint64_t startTime,
                                  const DesktopIndex &index)
{
    const QString dir = processDir(procRoot, pid);
    const QByteArray comm = readSmallFile(dir + QLatin1String("/comm"), 1024);
    // An empty comm alone does not prove that the process is gone; while its directory exists, a
    // record is still made, possibly with no application id.
    if (comm.isEmpty() && !QFileInfo::exists(dir)) {
        return std::nullopt;
    }
    ProcessRecord process;
    process.startTime = startTime;
    const std::optional<QString> scopeId =
        appIdFromCgroup(QString::fromUtf8(readSmallFile(dir + QLatin1String("/cgroup"))));
    // Up to three names for the same program: the file behind the exe link, the file name of
    // argv[0], and comm. The link is often unreadable for other users' processes, and Linux cuts
    // comm to 15 characters, so none of them is enough alone.
    QStringList programs;
    if (const QString exe = readLink(dir + QLatin1String("/exe")); !exe.isEmpty()) {
        programs << QFileInfo(exe).fileName();
    }
    const QByteArray cmdline = readSmallFile(dir + QLatin1String("/cmdline"), 4096);
    if (const QByteArray argv0 = cmdline.left(cmdline.indexOf('\0')); !argv0.isEmpty()) {
        programs << QFileInfo(QFile::decodeName(argv0)).fileName();
    }
    if (!comm.isEmpty()) {
        programs << QString::fromUtf8(comm.trimmed());
    }
    programs.removeDuplicates();
    process.application = index.match(scopeId.value_or(QString()), programs);
    // The unit's id wins even when a desktop entry matched too; application still refers to that
    // entry, so the two can name different ids.
    if (scopeId) {
        process.appId = *scopeId;
    } else if (process.application >= 0) {
        process.appId = index.application(process.application).desktopId;
    }
    return process;
}

ProcessScan scan(const QString &procRoot, std::shared_ptr<const DesktopIndex> index,
                 const ProcessScan *previous)
{
    ProcessScan result;
    result.startedAt = std::chrono::steady_clock::now();
    result.index = std::move(index);
    // A record's application number means something only in the index it was matched against, so
    // the very same index object is required, not one with equal content.
    const bool reuse = previous != nullptr && previous->index == result.index;
    QDirIterator it(procRoot, QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (!isNumber(name)) {
            continue;
        }
        bool ok = false;
        const std::int32_t pid = name.toInt(&ok);
        if (!ok) {
            continue;
        }
        const std::uint64_t started = startTime(procRoot, pid);
        const ProcessRecord *known = nullptr;
        if (reuse) {
            if (const auto found = previous->processes.constFind(pid);
                found != previous->processes.constEnd()) {
                known = &*found;
            }
        }
        // A start time read means the process is there; only an unreadable one needs the directory looked at.
        std::optional<ProcessRecord> record;
        // An equal start time shows that the PID was not reused. Two zeros prove nothing, as both
        // reads may have failed, hence the look at the directory; if it is gone, read() finds no
        // process and the PID is left out.
        if (known != nullptr && known->startTime == started && (started != 0 || exists(procRoot, pid))) {
            record = *known;
        } else {
            record = read(procRoot, pid, started, *result.index);
        }
        if (!record) {
            continue;
        }
        if (!record->appId.isEmpty()) {
            // Directory order is not relied on: the smallest PID is kept by comparison.
            auto lowest = result.lowestPidByAppId.find(record->appId);
            if (lowest == result.lowestPidByAppId.end() || pid < *lowest) {
                result.lowestPidByAppId.insert(record->appId, pid);
            }
        }
        result.processes.insert(pid, *record);
    }
    return result;
}

std::optional<QString> appIdFromUnitName(const QString &unit)
{
    if (!unit.startsWith(QLatin1String("app-"))) {
        return std::nullopt;
    }
    QString body;
    bool isScope = false;
    if (unit.endsWith(QLatin1String(".scope"))) {
        body = unit.sliced(4, unit.size() - 4 - 6);
        isScope = true;
    } else if (unit.endsWith(QLatin1String(".service"))) {
        body = unit.sliced(4, unit.size() - 4 - 8);
        if (const qsizetype at = body.indexOf(QLatin1Char('@')); at >= 0) {
            body.truncate(at);
        }
    } else {
        return std::nullopt;
    }
    // The id itself never holds a raw "-" (systemd escapes it), so the parts are [launcher-]id[-random].
    QStringList parts = body.split(QLatin1Char('-'));
    if (isScope) {
        if (parts.size() < 2) {
            return std::nullopt;
        }
        parts.removeLast(); // the random suffix
    }
    if (parts.isEmpty() || parts.size() > 2) {
        // In "app-gnome-org.gnome.Foo-123.scope" the body splits into gnome, org.gnome.Foo and
        // 123; dropping the suffix leaves two parts, the last being the id. With more than two
        // left it is unclear which part is the id, so none is given.
        return std::nullopt;
    }
    const QString id = unescapeUnitPart(parts.last());
    if (id.isEmpty()) {
        return std::nullopt;
    }
    return id;
}

std::optional<QString> appIdFromCgroup(const QString &cgroupFileText)
{
    for (const QString &line : cgroupFileText.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // "hierarchy:controllers:path"; the path may itself contain ':'.
        const qsizetype first = line.indexOf(QLatin1Char(':'));
        const qsizetype second = first < 0 ? -1 : line.indexOf(QLatin1Char(':'), first + 1);
        if (second < 0) {
            continue;
        }
        const QStringList components = line.sliced(second + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // The innermost unit counts: the components are read from the end.
        for (qsizetype component = components.size() - 1; component >= 0; --component) {
            if (auto id = appIdFromUnitName(components.at(component))) {
                return id;
            }
        }
    }
    return std::nullopt;
}

} // namespace ProcessFiles
