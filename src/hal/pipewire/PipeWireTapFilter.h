// The node that does a tap's audio work: a filter with two DSP input ports (fed from the tap sink's monitor)
// and two DSP output ports (linked to the output by us). Its process callback runs the tap's cycle. Unlike a
// stream it has no format converter of its own: its ports carry the graph's own float samples.
// Made and destroyed on the main thread with the loop lock held.
#pragma once

#include "AudioHardware.h"
#include "PipeWireTapIO.h"

#include <pipewire/filter.h>

#include <cstdint>
#include <memory>
#include <string>

namespace hal::pipewire {

class Session;

class TapFilter {
    struct Passkey {};

public:
    // Creates the filter on the session's current connection (which must exist), inactive, connects it and
    // waits until the server has set it up. props are taken; io receives the port handles and is what the
    // process callback works on. Null on failure, with status a negative errno.
    static std::unique_ptr<TapFilter> open(Session &session, const char *name, pw_properties *props,
                                           TapIO &io, OSStatus &status);

    TapFilter(Passkey /*only open()*/, Session &session, TapIO &io);
    ~TapFilter();
    TapFilter(const TapFilter &) = delete;
    TapFilter &operator=(const TapFilter &) = delete;
    TapFilter(TapFilter &&) = delete;
    TapFilter &operator=(TapFilter &&) = delete;

    void setActive(bool active);
    [[nodiscard]] std::uint32_t nodeId() const;

private:
    OSStatus waitUntilSetUp();
    static void onStateChanged(void *data, pw_filter_state old, pw_filter_state state, const char *error);
    static void onProcess(void *data, spa_io_position *position);
    static const pw_filter_events kEvents;

    Session &m_session;
    TapIO &m_io;
    pw_filter *m_filter = nullptr;
    spa_hook m_listener{};
    // Written on the loop thread, read by the main thread under the loop lock.
    pw_filter_state m_state = PW_FILTER_STATE_UNCONNECTED;
    std::string m_error;
};

} // namespace hal::pipewire
