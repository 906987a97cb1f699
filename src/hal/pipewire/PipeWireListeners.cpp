/*
 * Keeps callbacks by token and carries property changes to them through the main queue. post()
 * raises the selector's pending flag and queues a task, which lowers the flag and has deliver()
 * run the matching callbacks.
 */
#include "PipeWireListeners.h"

#include <vector>

namespace hal::pipewire {

Listeners::Listeners(MainQueue mainQueue) : m_mainQueue(std::move(mainQueue)) {}

ListenerToken Listeners::add(PropertySelector selector, ListenerCallback callback)
{
    const ListenerToken token = m_nextToken++;
    m_listeners.emplace(token, std::make_pair(selector, std::move(callback)));
    return token;
}

bool Listeners::remove(PropertySelector selector, ListenerToken token)
{
    const auto it = m_listeners.find(token);
    if (it == m_listeners.end() || it->second.first != selector) {
        return false;
    }
    m_listeners.erase(it);
    return true;
}

std::atomic<bool> &Listeners::pendingFlag(PropertySelector selector)
{
    if (selector == kAudioHardwarePropertyProcessObjectList) {
        return m_pendingProcessList;
    }
    if (selector == kAudioHardwarePropertyDefaultOutputDevice) {
        return m_pendingDefaultOutput;
    }
    if (selector == kAudioHardwarePropertyOutputDevices) {
        return m_pendingOutputDevices;
    }
    // Any selector not tested above shares this flag.
    return m_pendingRestart;
}

void Listeners::post(PropertySelector selector)
{
    std::atomic<bool> &pending = pendingFlag(selector);
    // Only the post that turns the flag from false to true queues a task: three posts before it
    // runs give one delivery.
    if (pending.exchange(true) || !m_mainQueue) {
        return;
    }
    m_mainQueue([weak = std::weak_ptr<int>(m_alive), this, selector, &pending] {
        // Checked before anything else, since both this and pending point into an object that may
        // be gone.
        if (weak.expired()) {
            return;
        }
        // Lowered before the callbacks run, so a change posted meanwhile queues another delivery
        // instead of being lost.
        pending.store(false);
        deliver(selector);
    });
}

void Listeners::deliver(PropertySelector selector)
{
    std::vector<ListenerToken> tokens;
    for (const auto &[token, listener] : m_listeners) {
        if (listener.first == selector) {
            tokens.push_back(token);
        }
    }
    const PropertyAddress address{selector};
    for (const ListenerToken token : tokens) {
        const auto it = m_listeners.find(token); // a callback may remove the others
        if (it == m_listeners.end()) {
            continue;
        }
        // A copy, so a callback that removes itself does not destroy the function being run.
        const ListenerCallback callback = it->second.second;
        callback(std::span<const PropertyAddress>(&address, 1));
    }
}

} // namespace hal::pipewire
