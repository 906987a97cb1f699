/*
 * Collects the Qt messages logged during an object's life by installing a process-wide message
 * handler. Qt takes a plain function there, so the static handler finds the current object through
 * an atomic pointer. Messages are stored and not passed on to the previous handler. They may come
 * from several threads, so a mutex guards the list and readers get copies.
 */
#include "LogCapture.h"

#include <atomic>

namespace {
std::atomic<LogCapture *> activeCapture{nullptr};
}

LogCapture::LogCapture()
{
    // Stored before the handler is installed, so the first message already finds its capture.
    activeCapture.store(this);
    m_previous = qInstallMessageHandler(
        &LogCapture::handler); // NOLINT(cppcoreguidelines-prefer-member-initializer): after the store
}

LogCapture::~LogCapture()
{
    // The previous handler returns first, so new messages no longer come here when the pointer is
    // cleared.
    qInstallMessageHandler(m_previous);
    activeCapture.store(nullptr);
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LogCapture *capture = activeCapture.load();
    if (capture == nullptr) {
        return;
    }
    const std::lock_guard lock(capture->m_mutex);
    capture->m_lines.push_back(
        {QString::fromUtf8(context.category != nullptr ? context.category : ""), type, message});
}

std::vector<LogLine> LogCapture::lines() const
{
    const std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<QString> LogCapture::messages(const QString &category) const
{
    const std::lock_guard lock(m_mutex);
    std::vector<QString> out;
    for (const auto &line : m_lines) {
        if (line.category == category) {
            out.push_back(line.message);
        }
    }
    return out;
}

int LogCapture::count(const QString &category, const QString &message) const
{
    const std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto &line : m_lines) {
        if (line.category == category && line.message == message) {
            ++n;
        }
    }
    return n;
}

void LogCapture::clear()
{
    const std::lock_guard lock(m_mutex);
    m_lines.clear();
}
