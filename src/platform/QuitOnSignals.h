// Ends the application's event loop on SIGTERM, SIGINT and SIGHUP (the end of a login session, Ctrl+C, a
// closed terminal), so that everything that runs on quit still runs: the mixer releases its taps and returns
// the apps to their output, and the defaults store writes its pending changes. A second signal of the same
// kind ends the process at once, in case the orderly quit hangs.
#pragma once

#include <QSocketNotifier>

#include <array>
#include <memory>

class QuitOnSignals {
public:
    // Installs the handlers; QCoreApplication must exist.
    QuitOnSignals();
    // Restores the default handlers.
    ~QuitOnSignals();
    QuitOnSignals(const QuitOnSignals &) = delete;
    QuitOnSignals &operator=(const QuitOnSignals &) = delete;
    QuitOnSignals(QuitOnSignals &&) = delete;
    QuitOnSignals &operator=(QuitOnSignals &&) = delete;

    // False when the pipe or a handler could not be set up (the signals then keep their default action).
    [[nodiscard]] bool installed() const { return m_installed; }

private:
    std::array<int, 2> m_pipe{-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_installed = false;
};
