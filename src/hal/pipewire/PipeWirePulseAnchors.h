// Anchors of PulseAudio streams on their way into a tap. pipewire-pulse answers a client's request for a new
// playback stream when the stream's format is set, and only if the stream is linked into a node it counts
// as a sink at that moment (any such link, whether PipeWire has set it up or not); otherwise it waits for a
// new link into one. A stream's format is set at its first link to an active node. For a stream held on the
// hold sink (never active) that is its link into its tap, and a tap sink is an internal node, which
// pipewire-pulse does not count: the client would wait for good. So before such a stream is routed into its
// tap, one of its ports is linked into the hold sink by us, on a pair of ports whose channels differ, which
// the session manager's links never use. PipeWire never sets that link up (the hold sink is not active), so
// it carries nothing; pipewire-pulse finds it when the format comes and answers.
//
// Every call with the session's lock held, on the loop thread or on the thread that holds the lock.
#pragma once

#include "PipeWireLinkSet.h"

#include <cstdint>
#include <map>
#include <memory>

namespace hal::pipewire {

class Connection;
class Session;

class PulseAnchors {
public:
    explicit PulseAnchors(Session &session) : m_session(session) {}
    ~PulseAnchors() = default;
    PulseAnchors(const PulseAnchors &) = delete;
    PulseAnchors &operator=(const PulseAnchors &) = delete;
    PulseAnchors(PulseAnchors &&) = delete;
    PulseAnchors &operator=(PulseAnchors &&) = delete;

    // Asks for the stream's anchor into the hold sink node once the stream has a link there (the session
    // manager's: its ports are then known). Does nothing when one was asked for already. Returns false when
    // the request could not be made (no ports to pair, or no connection).
    bool anchor(std::uint32_t stream, std::uint32_t holdNode);
    // Whether an anchor was asked for, and whether the graph shows it now.
    [[nodiscard]] bool requested(std::uint32_t stream) const { return m_anchors.contains(stream); }
    [[nodiscard]] bool isAnchored(std::uint32_t stream) const;
    // Destroys the stream's anchor, or every one.
    void release(std::uint32_t stream) { m_anchors.erase(stream); }
    void clear() { m_anchors.clear(); }

private:
    struct Anchor {
        std::shared_ptr<Connection> connection; // its core outlives the link's proxy
        LinkEnds ends;
        LinkSet link;
    };

    Session &m_session;
    std::map<std::uint32_t, std::unique_ptr<Anchor>> m_anchors;
};

} // namespace hal::pipewire
