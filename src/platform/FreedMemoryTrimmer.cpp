/*
 * Runs trims on a worker thread steered by two flags under the mutex: trimSoon() starts a thread
 * or sets m_again, and run() repeats until it finds m_again unset.
 */
#include "FreedMemoryTrimmer.h"

#include "AllocatorSettings.h"

FreedMemoryTrimmer::FreedMemoryTrimmer(std::function<void()> trim)
    : m_trim(trim ? std::move(trim) : std::function<void()>(returnFreedMemory))
{
}

FreedMemoryTrimmer::~FreedMemoryTrimmer()
{
    {
        const std::lock_guard lock(m_mutex);
        m_again = false;
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void FreedMemoryTrimmer::trimSoon()
{
    std::thread finished;
    {
        const std::lock_guard lock(m_mutex);
        if (m_running) {
            m_again = true;
            return;
        }
        m_running = true;
        finished = std::move(m_thread); // its trim has ended: joined at once
    }
    // Assigning to a std::thread that is still joinable would terminate the program.
    if (finished.joinable()) {
        finished.join();
    }
    m_thread = std::thread([this] { run(); });
}

bool FreedMemoryTrimmer::isBusy() const
{
    const std::lock_guard lock(m_mutex);
    return m_running;
}

void FreedMemoryTrimmer::run()
{
    for (;;) {
        m_trim();
        const std::lock_guard lock(m_mutex);
        // Checked and cleared under one lock, so no request slips in between unnoticed.
        if (!m_again) {
            m_running = false;
            return;
        }
        m_again = false;
    }
}
