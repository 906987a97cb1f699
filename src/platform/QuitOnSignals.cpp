#include "QuitOnSignals.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// The handler may only make async-signal-safe calls: it writes one byte that the event loop picks up.
volatile sig_atomic_t g_writeEnd = -1; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void onSignal(int /*signal*/)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(g_writeEnd, &byte, 1);
    errno = saved;
}

} // namespace

QuitOnSignals::QuitOnSignals()
{
    if (pipe2(m_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        m_pipe = {-1, -1};
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        std::array<char, 16> bytes{};
        while (read(m_pipe[0], bytes.data(), bytes.size()) > 0) {
        }
        QCoreApplication::quit();
    });
    g_writeEnd = m_pipe[1];

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // One orderly attempt per signal: the next one of the same kind takes its default action.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    m_installed = true;
    for (const int sig : kSignals) {
        if (sigaction(sig, &action, nullptr) != 0) {
            m_installed = false;
        }
    }
}

QuitOnSignals::~QuitOnSignals()
{
    for (const int sig : kSignals) {
        std::signal(sig, SIG_DFL);
    }
    g_writeEnd = -1;
    m_notifier.reset();
    for (const int fd : m_pipe) {
        if (fd >= 0) {
            close(fd);
        }
    }
}
