// The hardware layer's main queue on the Qt event loop: each function runs later, on the thread of context
// (the main thread), through a queued call. Functions posted after context is gone are dropped.
#pragma once

#include "AudioHardware.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>

[[nodiscard]] inline hal::MainQueue qtMainQueue(QObject *context)
{
    return [guard = QPointer<QObject>(context)](std::function<void()> task) {
        if (!guard.isNull()) {
            QMetaObject::invokeMethod(guard.data(), std::move(task), Qt::QueuedConnection);
        }
    };
}
