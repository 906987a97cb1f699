// Names and markers of the nodes Brisvel makes. The tap sink's node.name is the routing key: the "default"
// metadata's target.object entries name it, so it is built and recognised from this one prefix only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hal::pipewire {

// Node names of the virtual sinks our taps create; never devices, never routing targets of others.
inline constexpr std::string_view kTapSinkPrefix = "brisvel.tap.";
// Node names of the hold sinks: one inactive sink per connection that new streams wait on until their tap
// takes them (never scheduled, so their audio waits in their own buffers).
inline constexpr std::string_view kHoldSinkPrefix = "brisvel.hold.";
// Node names of the filters that carry a tap's audio from its sink's monitor to its output.
inline constexpr std::string_view kTapOutputPrefix = "brisvel.out.";
// Set on every node Brisvel makes, whatever its build or instance: such a node is never an application's
// stream and never an output device (another instance tapping ours would feed it back).
inline constexpr const char *kOwnNodeKey = "brisvel.node";
// The media classes of our sinks. A tap sink is internal, as the session manager's own internal nodes: it
// links a stream into it by target.object, but pipewire-pulse never lists it and no default is ever one.
// The hold sink stays a plain sink: pipewire-pulse answers a new PulseAudio stream only once the stream is
// linked to a node of that class (or Audio/Duplex), so such a stream goes there before it enters its tap.
inline constexpr const char *kTapSinkMediaClass = "Audio/Sink/Internal";
inline constexpr const char *kHoldSinkMediaClass = "Audio/Sink";
// The session priorities of our sinks: below every real node (WirePlumber counts one without a priority as
// -1 or 0), so the session manager makes the hold sink the default output or input only when no other sink
// exists.
inline constexpr const char *kHoldSinkSessionPriority = "-1000";
inline constexpr const char *kTapSinkSessionPriority = "-2000";

// Every prefix above: the session manager's state files are cleaned of lines about nodes that carry one.
inline constexpr std::string_view kOwnNodeNamePrefixes[] = {kTapSinkPrefix, kHoldSinkPrefix,
                                                            kTapOutputPrefix};

// The node.name of a tap's sink: brisvel.tap.<uuid> (app names never go there).
inline std::string tapSinkName(std::string_view uuid)
{
    return std::string(kTapSinkPrefix).append(uuid);
}

// The node.name of a tap's filter.
inline std::string tapOutputName(std::string_view uuid)
{
    return std::string(kTapOutputPrefix).append(uuid);
}

// The node.name of a hold sink: brisvel.hold.<pid>.<connection number>.
inline std::string holdSinkName(std::int32_t pid, unsigned connection)
{
    return std::string(kHoldSinkPrefix)
        .append(std::to_string(pid))
        .append(".")
        .append(std::to_string(connection));
}

// Whether a routing target is a hold sink of any Brisvel instance.
inline bool isHoldSinkName(std::string_view name)
{
    return name.starts_with(kHoldSinkPrefix);
}

// Whether a node name is one of the names any Brisvel instance gives its nodes.
inline bool isOwnNodeName(std::string_view name)
{
    for (const std::string_view prefix : kOwnNodeNamePrefixes) {
        if (name.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// Whether a node name (or a routing target) is a tap sink of any Brisvel instance.
inline bool isTapSinkName(std::string_view name)
{
    return name.starts_with(kTapSinkPrefix);
}

} // namespace hal::pipewire
