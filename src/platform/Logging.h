// The application's log categories: "<app id>.<component>", written to stderr (and so to the journal when
// the app runs under systemd). Normal events log at info level, failures at warning/critical level.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcAudioMixer)
Q_DECLARE_LOGGING_CATEGORY(lcProcessTap)
Q_DECLARE_LOGGING_CATEGORY(lcLaunchAtLogin)
Q_DECLARE_LOGGING_CATEGORY(lcPipeWire)
Q_DECLARE_LOGGING_CATEGORY(lcDefaults)

// Routes every log message through terminalSafe() before the handler that was installed (Qt's own: stderr):
// names that other processes chose appear in log lines, and stderr is often a terminal. Returns the previous
// handler.
QtMessageHandler installTerminalSafeLogging();
