// One pw_stream of a tap (the capture stream that is the tap's sink, or the playback stream into the
// output) with its listener: the state the main thread waits for, and whether the data thread may drive it.
// Made and destroyed on the main thread with the loop lock held.
#pragma once

#include "AudioHardware.h"

#include <pipewire/stream.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace hal::pipewire {

class Session;
struct TapIO;

// Every tap stream carries interleaved 32-bit float stereo.
inline constexpr std::uint32_t kStreamChannels = 2;
inline constexpr std::uint32_t kStreamFrameBytes = kStreamChannels * sizeof(float);

class Stream {
    struct Passkey {};

public:
    // Creates a stream on the session's current connection (which must exist), connects it, and waits until
    // the server has set it up. props are taken. io: the tap whose cycle the stream's process callback runs
    // (capture streams); null for playback. Null on failure, with status a negative errno.
    static std::unique_ptr<Stream> open(Session &session, const char *name, pw_properties *props,
                                        pw_direction direction, std::uint32_t flags, TapIO *io,
                                        OSStatus &status);

    Stream(Passkey /*only open()*/, Session &session, TapIO *io);
    ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    Stream(Stream &&) = delete;
    Stream &operator=(Stream &&) = delete;

    void setActive(bool active);
    [[nodiscard]] std::uint32_t nodeId() const;

    // Data thread: the stream, while the server has it streaming. A playback stream is driven from the
    // capture's process callback only then: driving it while the server starts or pauses its node races
    // with that node's own reconfiguration on the loop thread (a crash in audioconvert).
    [[nodiscard]] pw_stream *drivable() const noexcept
    {
        return m_streaming.load(std::memory_order_acquire) ? m_stream : nullptr;
    }
    // No cycle drives the stream any more until the server reports it streaming again.
    void stopDriving() noexcept { m_streaming.store(false, std::memory_order_release); }

private:
    OSStatus waitUntilSetUp();
    static void onStateChanged(void *data, pw_stream_state old, pw_stream_state state, const char *error);
    static void onProcess(void *data);
    static const pw_stream_events kPlaybackEvents;
    static const pw_stream_events kCaptureEvents;

    Session &m_session;
    TapIO *m_io; // capture streams: what the process callback works on
    pw_stream *m_stream = nullptr;
    spa_hook m_listener{};
    // Written on the loop thread, read by the main thread under the loop lock.
    pw_stream_state m_state = PW_STREAM_STATE_UNCONNECTED;
    std::string m_error;
    // Written on the loop thread, read on the data thread.
    std::atomic<bool> m_streaming{false};
};

} // namespace hal::pipewire
