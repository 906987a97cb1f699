// Records the Qt log lines written while it lives, for assertions on exact log texts.
#pragma once

#include <QString>
#include <QtGlobal>

#include <mutex>
#include <vector>

struct LogLine {
    QString category;
    QtMsgType type;
    QString message;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    [[nodiscard]] std::vector<LogLine> lines() const;
    // Messages of one category (full name, e.g. "com.zelgrove.Brisvel.ProcessTap"), in order.
    [[nodiscard]] std::vector<QString> messages(const QString &category) const;
    [[nodiscard]] int count(const QString &category, const QString &message) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    mutable std::mutex m_mutex;
    std::vector<LogLine> m_lines;
    QtMessageHandler m_previous = nullptr;
};
