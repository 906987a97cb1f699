// The listeners of the hardware interface, and the events for them: posted from PipeWire's loop thread,
// delivered on the main thread. A change that comes while a delivery of the same property is pending is
// covered by it (one delivery per burst); the mixer itself never coalesces.
#pragma once

#include "AudioHardware.h"

#include <atomic>
#include <map>
#include <memory>
#include <utility>

namespace hal::pipewire {

class Listeners {
public:
    // mainQueue runs a task on the main thread later; it must accept tasks from any thread. May be empty:
    // nothing is delivered then.
    explicit Listeners(MainQueue mainQueue);
    ~Listeners() = default; // tasks still queued find the listeners gone and do nothing
    Listeners(const Listeners &) = delete;
    Listeners &operator=(const Listeners &) = delete;
    Listeners(Listeners &&) = delete;
    Listeners &operator=(Listeners &&) = delete;

    // Main thread.
    ListenerToken add(PropertySelector selector, ListenerCallback callback);
    // False when no listener of that selector has the token.
    bool remove(PropertySelector selector, ListenerToken token);

    // Any thread: the listeners of one of the four system properties hear of a change. Each property has a
    // pending flag of its own: a burst of one never covers another's change.
    void post(PropertySelector selector);

private:
    void deliver(PropertySelector selector);
    std::atomic<bool> &pendingFlag(PropertySelector selector);

    MainQueue m_mainQueue;
    // Main thread only.
    std::map<ListenerToken, std::pair<PropertySelector, ListenerCallback>> m_listeners;
    ListenerToken m_nextToken = 1;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::atomic<bool> m_pendingProcessList{false};
    std::atomic<bool> m_pendingDefaultOutput{false};
    std::atomic<bool> m_pendingOutputDevices{false};
    std::atomic<bool> m_pendingRestart{false};
};

} // namespace hal::pipewire
