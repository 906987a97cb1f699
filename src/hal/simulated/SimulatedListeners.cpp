// Property listeners: registered on the main thread, called later through the main queue, and only while
// they are still registered.
#include "SimulatedHardware.h"

#include "SimulatedObjects.h"

#include <algorithm>
#include <string>

namespace hal {
namespace {

// Reads the selector as four characters, highest byte first: 0x61626364 becomes "abcd".
std::string selectorText(PropertySelector selector)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        text[static_cast<std::size_t>(i)] =
            static_cast<char>((selector >> (8U * static_cast<unsigned>(3 - i))) & 0xFFU);
    }
    return text;
}

} // namespace

// Posts one task for each listener whose object and selector both match; without a main queue
// nothing is sent. The task holds the shared state weakly, so it does nothing if the hardware is
// gone when it runs.
void SimulatedHardware::notify(AudioObjectID object, PropertySelector selector)
{
    for (const auto &entry : m_shared->listeners) {
        const ListenerToken token = entry.first;
        const Listener &listener = entry.second;
        if (listener.object != object || listener.address.selector != selector || !m_mainQueue) {
            continue;
        }
        // Delivered later on the main queue, and only if the listener is still registered by then.
        m_mainQueue([weak = std::weak_ptr<Shared>(m_shared), token, address = listener.address] {
            const auto shared = weak.lock();
            if (!shared) {
                return;
            }
            // Looked up again by token, since the listener may have been removed between posting
            // and delivery.
            const auto it = shared->listeners.find(token);
            if (it == shared->listeners.end()) {
                return;
            }
            const ListenerCallback callback = it->second.callback; // it may remove itself while running
            // The span points at the address held in this task, so a callback that needs it later
            // must copy it.
            callback(std::span<const PropertyAddress>(&address, 1));
        });
    }
}

OSStatus SimulatedHardware::addPropertyListener(AudioObjectID object, const PropertyAddress &address,
                                                ListenerCallback callback, ListenerToken &outToken)
{
    CallRecord entry{Call::addPropertyListener, object, 0, address.selector, noErr};
    if (const auto failure = takeFailure(entry.call, object, address.selector);
        failure && failure->status != noErr) {
        entry.status = failure->status;
        return record(entry);
    }
    // Refused before a token is taken; outToken is written only on success.
    if (!callback) {
        entry.status = kSimulatedIllegalOperation;
        return record(entry);
    }
    const ListenerToken token = m_nextToken++;
    m_shared->listeners[token] = {object, address, std::move(callback)};
    addObject(ObjectKind::listener, token, selectorText(address.selector));
    outToken = token;
    return record(entry);
}

OSStatus SimulatedHardware::removePropertyListener(AudioObjectID object, const PropertyAddress &address,
                                                   ListenerToken token)
{
    CallRecord entry{Call::removePropertyListener, token, 0, address.selector, noErr};
    if (const auto failure = takeFailure(entry.call, object, address.selector);
        failure && failure->status != noErr) {
        entry.status = failure->status;
        return record(entry);
    }
    const auto it = m_shared->listeners.find(token);
    // Token, object and selector address must all fit the registration. A token registered for
    // object 5 but removed with object 6 gives kSimulatedBadObject, and the listener stays
    // registered.
    if (it == m_shared->listeners.end() || it->second.object != object || !(it->second.address == address)) {
        entry.status = kSimulatedBadObject;
        return record(entry);
    }
    // Erasing the entry also silences notifications already posted for it, because the task no
    // longer finds the token.
    m_shared->listeners.erase(it);
    markDestroyed(ObjectKind::listener, token);
    return record(entry);
}

std::size_t SimulatedHardware::listenerCount(PropertySelector selector) const
{
    return static_cast<std::size_t>(
        std::count_if(m_shared->listeners.begin(), m_shared->listeners.end(),
                      [selector](const auto &entry) { return entry.second.address.selector == selector; }));
}

} // namespace hal
