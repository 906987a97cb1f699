/*
 * Makes and removes a capture stream that presents itself as a virtual stereo sink. ensure() keeps
 * the stream while the connection it was made on is still the session's current one, and otherwise
 * drops it and tries to open another. drop() clears stream, connection and name together.
 */
#include "PipeWireHoldSink.h"

#include "PipeWireNames.h"
#include "PipeWireSession.h"
#include "PipeWireSessionState.h"

#include <pipewire/keys.h>

#include <unistd.h>

namespace hal::pipewire {

HoldSink::HoldSink(Session &session) : m_session(session) {}

HoldSink::~HoldSink()
{
    Session::Lock lock(m_session);
    drop();
}

bool HoldSink::ensure()
{
    if (m_stream && m_session.isCurrent(m_connection)) {
        return true;
    }
    drop();
    if (!m_session.connectedAndReady()) {
        return false;
    }
    // The counter rises on failed attempts too, so a retry gets a fresh name: process 4242 first
    // tries brisvel.hold.4242.1, then brisvel.hold.4242.2.
    std::string name = holdSinkName(static_cast<std::int32_t>(getpid()), ++m_made);
    pw_properties *props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_CLASS, kHoldSinkMediaClass,
        PW_KEY_NODE_NAME, name.c_str(), PW_KEY_NODE_DESCRIPTION, "Brisvel hold", PW_KEY_NODE_VIRTUAL, "true",
        PW_KEY_PRIORITY_SESSION, kHoldSinkSessionPriority, "priority.driver", "0", "audio.position",
        "[ FL FR ]",
        // WirePlumber 0.4.13 crashes when a sink is destroyed shortly before its suspend timer fires.
        "session.suspend-timeout-seconds", "0", kOwnNodeKey, "hold", nullptr);
    keepOutOfSessionState(props);
    OSStatus status = noErr;
    m_session.applyQuantumLimit();
    // Inactive for good: nothing linked only to it is ever scheduled.
    m_stream =
        Stream::open(m_session, name.c_str(), props, PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_INACTIVE,
                     status, Stream::SetUp::notAwaited);
    if (!m_stream) {
        m_session.log("The hold sink could not be made (" + std::to_string(status) +
                      "): new streams play before their tap");
        return false;
    }
    // Set only once the stream is open; after a failure both stay empty from the drop() above.
    m_connection = m_session.connection();
    m_name = std::move(name);
    return true;
}

void HoldSink::drop()
{
    // The stream goes first, while m_connection still holds the connection it was made on.
    m_stream.reset();
    m_connection.reset();
    m_name.clear();
}

} // namespace hal::pipewire
