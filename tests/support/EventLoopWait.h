// Waits for a condition while the Qt event loop turns (bus replies, timers, window-system events). QtTest's
// QTRY_ macros report a timeout to QtTest only, which a gtest test would not notice: tests wait with this
// and assert on its result.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

// True as soon as the condition holds; false when it still does not after patienceMs.
inline bool waitFor(const std::function<bool()> &condition, int patienceMs)
{
    const QDeadlineTimer deadline(patienceMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}
