// The properties that keep a node of ours out of the session manager's remembered state. Every tap and hold
// sink has a fresh name, so each one WirePlumber remembered would be a line in its state files for good.
#pragma once

#include <pipewire/properties.h>

namespace hal::pipewire {

inline void keepOutOfSessionState(pw_properties *props)
{
    // WirePlumber 0.5 (node/state-stream.lua): neither restores nor stores the node's volumes and target;
    // skipping the restore also skips its default channel volumes, which read the node's Format.
    pw_properties_set(props, "state.restore-props", "false");
    pw_properties_set(props, "state.restore-target", "false");
    // WirePlumber 0.4 (restore-stream.lua) compares state.restore-props with a Lua boolean, which a node's
    // property (a string) never equals, so it stores our volumes anyway. Both versions leave alone a node
    // with device routes (their volumes belong to the device's route), as WirePlumber does for its own
    // loopbacks; nothing else in 0.4, 0.5 or PipeWire reads this key of a node.
    pw_properties_set(props, "device.routes", "1");
}

} // namespace hal::pipewire
