// How a tap's two channels (FL, FR) meet the ports of another node: the output's playback ports, or the tap
// sink's monitor ports. Pure values, so every layout can be tried without a daemon.
#pragma once

#include "PipeWireGraph.h"

#include <cstdint>
#include <vector>

namespace hal::pipewire {

struct ChannelRoute {
    std::uint32_t tapChannel = 0; // 0: FL, 1: FR
    std::uint32_t port = 0;       // the port's global id
};

struct ChannelRoutes {
    std::vector<ChannelRoute> routes;
    // Both channels meet in one port, which sums them: each must carry half for the downmix.
    bool halve = false;
};

// FL and FR to the ports of the same channels; a mono port (or a single port) takes both, halved; ports with
// no stereo pair (AUX0, AUX1, ...) take the channels in port order. No ports: no routes.
ChannelRoutes routeChannels(const std::vector<GraphPort> &ports);

} // namespace hal::pipewire
