/*
 * Pairs a tap's two channels with a node's ports by trying stereo names first, then mono, then
 * plain port order, and returns at the first layout that fits.
 */
#include "PipeWireChannelRoutes.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace hal::pipewire {

ChannelRoutes routeChannels(const std::vector<GraphPort> &ports)
{
    ChannelRoutes result;
    if (ports.empty()) {
        return result;
    }
    const auto named = [&](std::string_view channel) {
        return std::find_if(ports.begin(), ports.end(),
                            [&](const GraphPort &p) { return p.channel == channel; });
    };
    const auto left = named("FL");
    const auto right = named("FR");
    // The named pair wins over everything else: with FL, FR and LFE, the LFE port gets no route.
    if (left != ports.end() && right != ports.end()) {
        result.routes = {{0, left->globalId}, {1, right->globalId}};
        return result;
    }
    const auto mono = named("MONO");
    // A lone port counts as mono whatever its name. Past this test there are at least two ports,
    // which the ports[1] below needs.
    if (mono != ports.end() || ports.size() == 1) {
        const std::uint32_t port = mono != ports.end() ? mono->globalId : ports.front().globalId;
        result.routes = {{0, port}, {1, port}};
        result.halve = true;
        return result;
    }
    // Ports are in port order: the first two take the pair.
    result.routes = {{0, ports[0].globalId}, {1, ports[1].globalId}};
    return result;
}

} // namespace hal::pipewire
