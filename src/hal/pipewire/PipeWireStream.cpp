#include "PipeWireStream.h"

#include "PipeWireProperties.h"
#include "PipeWireSession.h"
#include "PipeWireTapIO.h"

#include <spa/param/audio/format-utils.h>

#include <array>
#include <cerrno>

namespace hal::pipewire {

const pw_stream_events Stream::kPlaybackEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = onStateChanged;
    return e;
}();

const pw_stream_events Stream::kCaptureEvents = [] {
    pw_stream_events e = kPlaybackEvents;
    e.process = onProcess;
    return e;
}();

std::unique_ptr<Stream> Stream::open(Session &session, const char *name, pw_properties *props,
                                     pw_direction direction, std::uint32_t flags, TapIO *io, OSStatus &status)
{
    auto stream = std::make_unique<Stream>(Passkey{}, session, io);
    stream->m_stream = pw_stream_new(session.core(), name, props); // takes props
    if (stream->m_stream == nullptr) {
        status = -errno;
        return nullptr;
    }
    pw_stream_add_listener(stream->m_stream, &stream->m_listener,
                           io != nullptr ? &kCaptureEvents : &kPlaybackEvents, stream.get());
    if (io != nullptr) {
        io->capture = stream->m_stream;
    }
    std::array<std::uint8_t, 1024> buffer{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.channels = kStreamChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    std::array<const spa_pod *, 1> params{spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const int rc =
        pw_stream_connect(stream->m_stream, direction, PW_ID_ANY, static_cast<pw_stream_flags>(flags),
                          params.data(), static_cast<std::uint32_t>(params.size()));
    if (rc < 0) {
        status = rc;
        return nullptr;
    }
    status = stream->waitUntilSetUp();
    return status == noErr ? std::move(stream) : nullptr;
}

Stream::Stream(Passkey /*only open()*/, Session &session, TapIO *io) : m_session(session), m_io(io) {}

Stream::~Stream()
{
    if (m_stream != nullptr) {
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
    stream.m_streaming.store(state == PW_STREAM_STATE_STREAMING, std::memory_order_release);
    if (error != nullptr) {
        stream.m_error = sanitizeText(error);
    }
    stream.m_session.signal();
}

void Stream::onProcess(void *data)
{
    runTapCycle(*static_cast<Stream *>(data)->m_io);
}

} // namespace hal::pipewire
