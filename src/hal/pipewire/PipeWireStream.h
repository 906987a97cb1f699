// A pw_stream that is one of our private virtual sinks (a tap's sink, which the application's streams
// are routed into, or the hold sink), with its listener: the state the main thread waits for. A tap's audio
// leaves through the sink's monitor ports; the stream's own buffers are only handed back each cycle.
// Made and destroyed with the loop lock held: a tap's on the tap worker, the hold sink on the loop thread.
#pragma once

#include "AudioHardware.h"

#include <pipewire/stream.h>

#include <cstdint>
#include <memory>
#include <string>

namespace hal::pipewire {

class Session;

class Stream {
    struct Passkey {};

public:
    // Whether open() waits until the server has set the stream up. The loop thread cannot wait (only it
    // hears the answer): a stream made there is returned at once, and a failure later is logged.
    enum class SetUp { awaited, notAwaited };

    // Creates a capture stream on the session's current connection (which must exist), connects it, and
    // (awaited) waits until the server has set it up. props are taken. Null on failure, with status a
    // negative errno.
    static std::unique_ptr<Stream> open(Session &session, const char *name, pw_properties *props,
                                        std::uint32_t flags, OSStatus &status, SetUp setUp = SetUp::awaited);

    Stream(Passkey /*only open()*/, Session &session);
    ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    Stream(Stream &&) = delete;
    Stream &operator=(Stream &&) = delete;

    void setActive(bool active);
    [[nodiscard]] std::uint32_t nodeId() const;

private:
    OSStatus waitUntilSetUp();
    static void onStateChanged(void *data, pw_stream_state old, pw_stream_state state, const char *error);
    static void onProcess(void *data);
    static const pw_stream_events kEvents;

    Session &m_session;
    pw_stream *m_stream = nullptr;
    spa_hook m_listener{};
    // Written on the loop thread, read by the main thread under the loop lock.
    pw_stream_state m_state = PW_STREAM_STATE_UNCONNECTED;
    std::string m_error;
    bool m_logFailure = false; // nobody waits for the set-up: a failure is logged when it comes
};

} // namespace hal::pipewire
