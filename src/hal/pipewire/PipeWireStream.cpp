/*
 * Wraps one pw_stream from creation to destruction and turns PipeWire's asynchronous set-up into a
 * call that can block. open() creates the stream, adds the listener, offers one stereo float
 * format and connects. The server's answer reaches onStateChanged, which stores it and signals the
 * session, and that wakes waitUntilSetUp to look at the state again. The audio callback only hands
 * buffers back, so no samples are read here.
 */
#include "PipeWireStream.h"

#include "PipeWireProperties.h"
#include "PipeWireSession.h"
#include "PipeWireTapIO.h"

#include <spa/param/audio/format-utils.h>

#include <array>
#include <cerrno>

namespace hal::pipewire {

const pw_stream_events Stream::kEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = onStateChanged;
    e.process = onProcess;
    return e;
}();

std::unique_ptr<Stream> Stream::open(Session &session, const char *name, pw_properties *props,
                                     std::uint32_t flags, OSStatus &status, SetUp setUp)
{
    auto stream = std::make_unique<Stream>(Passkey{}, session);
    stream->m_stream = pw_stream_new(session.core(), name, props); // takes props
    if (stream->m_stream == nullptr) {
        status = -errno;
        return nullptr;
    }
    // Added before the connect so that no state change is missed. The listener keeps the stream's
    // raw address, so the object has to stay where it is until the hook is removed.
    pw_stream_add_listener(stream->m_stream, &stream->m_listener, &kEvents, stream.get());
    // The format pod is built inside this stack buffer and params only points into it, so the
    // buffer must live until the connect call has returned.
    std::array<std::uint8_t, 1024> buffer{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32P;
    info.channels = kTapChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    std::array<const spa_pod *, 1> params{spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const int rc = pw_stream_connect(stream->m_stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                                     static_cast<pw_stream_flags>(flags), params.data(),
                                     static_cast<std::uint32_t>(params.size()));
    if (rc < 0) {
        status = rc;
        return nullptr;
    }
    if (setUp == SetUp::notAwaited) {
        stream->m_logFailure = true;
        status = noErr;
        return stream;
    }
    status = stream->waitUntilSetUp();
    return status == noErr ? std::move(stream) : nullptr;
}

Stream::Stream(Passkey /*only open()*/, Session &session) : m_session(session) {}

Stream::~Stream()
{
    if (m_stream != nullptr) {
        // The hook goes first, so that destroying the stream cannot call back into an object that
        // is being torn down.
        spa_hook_remove(&m_listener);
        pw_stream_destroy(m_stream);
    }
}

void Stream::setActive(bool active)
{
    pw_stream_set_active(m_stream, active);
}

std::uint32_t Stream::nodeId() const
{
    return pw_stream_get_node_id(m_stream);
}

OSStatus Stream::waitUntilSetUp()
{
    // An error or a lost connection ends the wait too, as neither would lead to PAUSED. The checks
    // below tell the outcomes apart, the connection first, because the stored state means nothing
    // without it.
    const bool settled = m_session.waitFor([&] {
        return m_state == PW_STREAM_STATE_PAUSED || m_state == PW_STREAM_STATE_STREAMING ||
               m_state == PW_STREAM_STATE_ERROR || !m_session.connectedAndReady();
    });
    if (!m_session.connectedAndReady()) {
        return -ENOTCONN;
    }
    if (!settled) {
        return -ETIMEDOUT;
    }
    if (m_state == PW_STREAM_STATE_ERROR) {
        m_session.log("A tap stream failed: " + m_error);
        return -EIO;
    }
    return noErr;
}

void Stream::onStateChanged(void *data, pw_stream_state /*old*/, pw_stream_state state, const char *error)
{
    auto &stream = *static_cast<Stream *>(data);
    stream.m_state = state;
    if (error != nullptr) {
        stream.m_error = sanitizeText(error);
    }
    if (state == PW_STREAM_STATE_ERROR && stream.m_logFailure) {
        stream.m_session.log("A stream of ours failed: " + stream.m_error);
    }
    stream.m_session.signal();
}

// Real-time: the sink's buffer goes straight back (its audio was read from the monitor).
void Stream::onProcess(void *data)
{
    pw_stream *stream = static_cast<Stream *>(data)->m_stream;
    // Null means that no buffer is ready this cycle, and then there is nothing to give back.
    if (pw_buffer *buffer = pw_stream_dequeue_buffer(stream); buffer != nullptr) {
        pw_stream_queue_buffer(stream, buffer);
    }
}

} // namespace hal::pipewire
