// The application's key-value preferences: one JSON object in one file ($XDG_CONFIG_HOME/brisvel/
// defaults.json), mode 0600. Values are JSON (numbers as double, strings, arrays, objects).
//
// The in-memory dictionary is authoritative while the app runs. Writes are coalesced: a change schedules
// one atomic file write (temporary file, fsync, rename) at most every 250 ms, and flush() — run on
// application quit and on destruction — writes whatever is pending, so a slider drag does not rewrite the
// file per movement and nothing that was set is lost at a normal quit.
//
// A file that cannot be parsed, or is larger than maxFileSize, is moved aside (defaults.json.corrupt-<time>)
// and logged, never silently overwritten. A path that cannot be read, or holds anything but a regular file
// (a FIFO, a directory), is left as it is: the store runs on defaults in memory and writes nothing, and
// says so once in the log. Only finite numbers are stored: JSON cannot hold NaN or infinity.
//
// Main thread only.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <optional>

class UserDefaults : public QObject {
public:
    static constexpr std::chrono::milliseconds defaultWriteInterval{250};
    // Far above any real preferences file; a larger one is not read into memory.
    static constexpr qsizetype maxFileSize = qsizetype{4} * 1024 * 1024;

    // Loads path (a missing file is an empty store). writeInterval is the shortest time between two writes.
    explicit UserDefaults(QString path, std::chrono::milliseconds writeInterval = defaultWriteInterval,
                          QObject *parent = nullptr);
    ~UserDefaults() override;
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;
    UserDefaults(UserDefaults &&) = delete;
    UserDefaults &operator=(UserDefaults &&) = delete;

    // $XDG_CONFIG_HOME/brisvel/defaults.json ($HOME/.config when XDG_CONFIG_HOME is unset or relative).
    [[nodiscard]] static QString standardPath();

    [[nodiscard]] const QString &path() const { return m_path; }
    [[nodiscard]] bool contains(const QString &key) const { return m_values.contains(key); }
    // Undefined when the key is absent.
    [[nodiscard]] QJsonValue value(const QString &key) const { return m_values.value(key); }
    // The object stored under key; absent when the key is absent or holds anything else.
    [[nodiscard]] std::optional<QJsonObject> dictionary(const QString &key) const;
    // The array of strings stored under key; absent when the key is absent, holds no array, or the array
    // holds anything but strings.
    [[nodiscard]] std::optional<QStringList> stringArray(const QString &key) const;

    // Replaces the value of key and schedules a write. Non-finite numbers inside value are dropped (with a
    // warning), so the file always parses again.
    void setValue(const QString &key, const QJsonValue &value);

    // Writes pending changes now. Returns false when the write failed (the changes stay pending).
    bool flush();
    [[nodiscard]] bool hasPendingChanges() const { return m_dirty; }
    // Completed file writes since construction.
    [[nodiscard]] int writeCount() const { return m_writeCount; }

private:
    void load();
    void moveAside(const QString &reason);
    void scheduleWrite();

    QString m_path;
    std::chrono::milliseconds m_writeInterval;
    QJsonObject m_values;
    QTimer m_writeTimer;
    bool m_dirty = false;
    // False when the file could not be read, or an unparsable one could not be moved aside: it is then
    // never overwritten.
    bool m_writable = true;
    bool m_refusalLogged = false;
    int m_writeCount = 0;
};
