/*
 * Puts a filter in front of Qt's message handler: each message is passed through terminalSafe(),
 * then goes with its type and context unchanged to the handler that installTerminalSafeLogging()
 * found and kept in g_nextHandler.
 */
#include "Logging.h"

#include "BuildConfig.h"
#include "TerminalText.h"

Q_LOGGING_CATEGORY(lcAudioMixer, BRISVEL_APP_ID ".AudioMixer", QtInfoMsg)
Q_LOGGING_CATEGORY(lcProcessTap, BRISVEL_APP_ID ".ProcessTap", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLaunchAtLogin, BRISVEL_APP_ID ".launch-at-login", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPipeWire, BRISVEL_APP_ID ".PipeWire", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDefaults, BRISVEL_APP_ID ".UserDefaults", QtInfoMsg)

namespace {
QtMessageHandler g_nextHandler = nullptr;

void terminalSafeHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString safe = terminalSafe(message);
    if (g_nextHandler != nullptr) {
        g_nextHandler(type, context, safe);
    }
}
} // namespace

QtMessageHandler installTerminalSafeLogging()
{
    // Qt returns its default handler when none was installed before.
    const QtMessageHandler previous = qInstallMessageHandler(terminalSafeHandler);
    // On a second call Qt returns this filter itself; storing it would make the handler call
    // itself without end.
    if (previous != terminalSafeHandler) {
        g_nextHandler = previous;
    }
    return previous;
}
