// Anchors of PulseAudio streams in a tap. pipewire-pulse answers a client's request for a new playback
// stream when the stream's format is set, if the stream is linked into a node it counts as a sink at that
// moment (any such link in its registry, whether PipeWire has set it up or not); otherwise it answers at the
// next link into one that appears in its registry. A stream's format is set at its first link that PipeWire
// sets up, which needs both nodes active. For a stream held on the hold sink (never active), or one that the
// session manager moved on from an output device before that link was set up, that is its link into its
// tap, and a tap sink is an internal node, which pipewire-pulse does not count: the client would wait for
// good. So before a PulseAudio stream is routed into its tap, one of its ports is linked into the hold sink
// by us, on a pair of ports whose channels differ, which the session manager's links never use, and it stays
// while the stream is in our taps. PipeWire never sets that link up (the hold sink is not active), so it
// carries nothing; pipewire-pulse finds it when the format comes, or answers when it appears, whichever is
// later.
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

    // Asks for the stream's anchor into the hold sink node, on a pair of the graph's ports not linked yet.
    // Does nothing when one was asked for already. Returns false when the request could not be made (no
    // ports to pair, or no connection).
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
