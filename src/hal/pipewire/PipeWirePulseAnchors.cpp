/*
 * Requests one extra link per stream, from an output port to a hold node input of another channel.
 * The map records what was requested, while isAnchored() also needs the graph to show that very
 * port pair.
 */
#include "PipeWirePulseAnchors.h"

#include "PipeWireSession.h"

#include <optional>
#include <utility>

namespace hal::pipewire {

bool PulseAnchors::anchor(std::uint32_t stream, std::uint32_t holdNode)
{
    if (m_anchors.contains(stream)) {
        return true;
    }
    const PipeWireGraph &graph = m_session.graph();
    if (!m_session.connection()) {
        return false;
    }
    // Channels that differ: the session manager links each output port to the input of its own channel.
    std::optional<LinkEnds> ends;
    for (const GraphPort &out : graph.portsOf(stream, PortKind::output)) {
        for (const GraphPort &in : graph.portsOf(holdNode, PortKind::input)) {
            // The first match wins: outputs FL, FR against inputs FL, FR, in that order and
            // unlinked, give FL to FR.
            if (!ends && out.channel != in.channel && !graph.hasPortLink(out.globalId, in.globalId)) {
                ends = LinkEnds{stream, out.globalId, holdNode, in.globalId};
            }
        }
    }
    if (!ends) {
        return false;
    }
    auto anchor = std::make_unique<Anchor>();
    anchor->connection = m_session.connection();
    anchor->ends = *ends;
    // On failure nothing enters the map, so a later call can try again.
    if (!anchor->link.add(m_session.core(), *ends, [session = &m_session] { session->signal(); })) {
        return false;
    }
    m_anchors.emplace(stream, std::move(anchor));
    return true;
}

bool PulseAnchors::isAnchored(std::uint32_t stream) const
{
    const auto it = m_anchors.find(stream);
    return it != m_anchors.end() &&
           m_session.graph().hasPortLink(it->second->ends.outputPort, it->second->ends.inputPort);
}

} // namespace hal::pipewire
