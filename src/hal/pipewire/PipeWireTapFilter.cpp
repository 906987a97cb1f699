/*
 * Wraps the pw_filter that runs a tap's cycle. open() creates it, adds an input and an output port
 * for each channel, connects it inactive and waits for the server. State changes are stored by
 * onStateChanged, which signals the session so that waitUntilSetUp can check them. Once the filter
 * is active, each graph cycle enters through onProcess and goes to runTapCycle with the shared
 * TapIO.
 */
#include "PipeWireTapFilter.h"

#include "PipeWireProperties.h"
#include "PipeWireSession.h"

#include <pipewire/keys.h>

#include <array>
#include <cerrno>
#include <string_view>

namespace hal::pipewire {

namespace {

// The name joins direction and channel, so FL gives input_FL and output_FL. The result is the
// port's user data area, which PipeWire also takes as the port's handle; null means that the port
// could not be made.
void *addPort(pw_filter *filter, pw_direction direction, std::string_view channel)
{
    const std::string name =
        std::string(direction == PW_DIRECTION_INPUT ? "input_" : "output_") + std::string(channel);
    // A string_view need not end in a zero byte, so the channel is copied before its c_str() is
    // handed to PipeWire.
    const std::string channelName(channel);
    return pw_filter_add_port(filter, direction, PW_FILTER_PORT_FLAG_MAP_BUFFERS, sizeof(void *),
                              pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio",
                                                PW_KEY_PORT_NAME, name.c_str(), PW_KEY_AUDIO_CHANNEL,
                                                channelName.c_str(), nullptr),
                              nullptr, 0);
}

} // namespace

const pw_filter_events TapFilter::kEvents = [] {
    pw_filter_events e{};
    e.version = PW_VERSION_FILTER_EVENTS;
    e.state_changed = onStateChanged;
    e.process = onProcess;
    return e;
}();

std::unique_ptr<TapFilter> TapFilter::open(Session &session, const char *name, pw_properties *props,
                                           TapIO &io, OSStatus &status)
{
    auto filter = std::make_unique<TapFilter>(Passkey{}, session, io);
    filter->m_filter = pw_filter_new(session.core(), name, props); // takes props
    if (filter->m_filter == nullptr) {
        status = -errno;
        return nullptr;
    }
    pw_filter_add_listener(filter->m_filter, &filter->m_listener, &kEvents, filter.get());
    for (std::uint32_t channel = 0; channel < kTapChannels; ++channel) {
        io.inputs.at(channel) = addPort(filter->m_filter, PW_DIRECTION_INPUT, kTapChannelNames.at(channel));
        io.outputs.at(channel) = addPort(filter->m_filter, PW_DIRECTION_OUTPUT, kTapChannelNames.at(channel));
        if (io.inputs.at(channel) == nullptr || io.outputs.at(channel) == nullptr) {
            status = -ENOMEM;
            // The destructor runs on this return: it destroys the filter with the ports made so
            // far and empties the handles in io.
            return nullptr;
        }
    }
    // RT_PROCESS has the callback called directly on the data thread, and INACTIVE holds the
    // cycles back until setActive(true).
    const int rc = pw_filter_connect(
        filter->m_filter, static_cast<pw_filter_flags>(PW_FILTER_FLAG_RT_PROCESS | PW_FILTER_FLAG_INACTIVE),
        nullptr, 0);
    if (rc < 0) {
        status = rc;
        return nullptr;
    }
    status = filter->waitUntilSetUp();
    return status == noErr ? std::move(filter) : nullptr;
}

TapFilter::TapFilter(Passkey /*only open()*/, Session &session, TapIO &io) : m_session(session), m_io(io) {}

TapFilter::~TapFilter()
{
    if (m_filter != nullptr) {
        spa_hook_remove(&m_listener);
        pw_filter_destroy(m_filter); // its ports go with it
    }
    // The handles die with the filter, while the TapIO belongs to the caller and outlives it. Null
    // is a value that runTapCycle accepts as a port without a buffer.
    m_io.inputs.fill(nullptr);
    m_io.outputs.fill(nullptr);
}

void TapFilter::setActive(bool active)
{
    pw_filter_set_active(m_filter, active);
}

std::uint32_t TapFilter::nodeId() const
{
    return pw_filter_get_node_id(m_filter);
}

OSStatus TapFilter::waitUntilSetUp()
{
    const bool settled = m_session.waitFor([&] {
        return m_state == PW_FILTER_STATE_PAUSED || m_state == PW_FILTER_STATE_STREAMING ||
               m_state == PW_FILTER_STATE_ERROR || !m_session.connectedAndReady();
    });
    if (!m_session.connectedAndReady()) {
        return -ENOTCONN;
    }
    if (!settled) {
        return -ETIMEDOUT;
    }
    if (m_state == PW_FILTER_STATE_ERROR) {
        m_session.log("A tap filter failed: " + m_error);
        return -EIO;
    }
    return noErr;
}

void TapFilter::onStateChanged(void *data, pw_filter_state /*old*/, pw_filter_state state, const char *error)
{
    auto &filter = *static_cast<TapFilter *>(data);
    filter.m_state = state;
    if (error != nullptr) {
        filter.m_error = sanitizeText(error);
    }
    filter.m_session.signal();
}

void TapFilter::onProcess(void *data, spa_io_position *position)
{
    // The cycle's length in frames comes from the position's clock, for example 1024, so without a
    // position there is no length to work with and the cycle is skipped.
    if (position != nullptr) {
        runTapCycle(static_cast<TapFilter *>(data)->m_io,
                    static_cast<std::uint32_t>(position->clock.duration));
    }
}

} // namespace hal::pipewire
