// What the backend knows of the PipeWire graph, as plain values: clients, audio stream nodes, sinks and the
// "default" metadata, folded into the objects of the audio-hardware layer (process objects and output
// devices with our own never-reused IDs). Fed from registry and info events in whatever order they come
// (a node before its client's info, a removal before any info); no libpipewire type appears here.
//
// Not thread-safe: the backend calls it under its loop lock.
#pragma once

#include "AudioHardware.h"
#include "PipeWireNames.h"
#include "PipeWireProperties.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace hal::pipewire {

// The bundle identifier of desktop event sounds.
inline constexpr std::string_view kSystemSoundBundleID = "org.freedesktop.SystemSound";

// A process's streams fall into classes by media role: desktop event sounds, calls, and everything else.
// Each class of a process is a process object of its own, so a call stream that starts or ends changes the
// process list.
enum class SoundClass { app, event, call };

struct ProcessObject {
    AudioObjectID id = kAudioObjectUnknown;
    std::int32_t pid = 0;
    SoundClass soundClass = SoundClass::app;
    std::string portalAppId; // pipewire.access.portal.app_id of a client of this PID, if any
};

// A port of a node, as the registry announces it.
struct GraphPort {
    std::uint32_t globalId = 0;
    std::uint32_t portId = 0; // the node's own index, the order of its channels
    std::string channel;      // audio.channel (FL, FR, MONO, AUX0, ...)
};

enum class PortKind { input, output, monitor };

struct OutputDevice {
    AudioObjectID id = kAudioObjectUnknown;
    std::uint32_t globalId = 0;
    std::string name;   // node.description (node.name when it has none)
    std::string uid;    // node.name
    std::string serial; // object.serial (another way to name it as a routing target)
    int priority = -1;  // priority.session (-1 when it has none), the session manager's order of outputs
};

class PipeWireGraph {
public:
    // nextID hands out object IDs shared with the backend's taps and aggregates (never reused in a run).
    PipeWireGraph(std::int32_t ownPid, std::function<AudioObjectID()> nextID);

    // Registry and info events. Properties are the sanitised values of the object.
    void addClient(std::uint32_t globalId, const Properties &props);
    void updateClient(std::uint32_t globalId, const Properties &props);
    void addNode(std::uint32_t globalId, const Properties &props);
    void updateNode(std::uint32_t globalId, const Properties &props);
    // A link between two nodes (registry props link.output.node / link.input.node, and the ports
    // link.output.port / link.input.port). Returns the application stream node it links out of, if it does.
    std::optional<std::uint32_t> addLink(std::uint32_t globalId, const Properties &props);
    // A port (registry props node.id / port.direction / port.monitor / port.id / audio.channel).
    void addPort(std::uint32_t globalId, const Properties &props);
    void removeGlobal(std::uint32_t globalId);
    // A property of the "default" metadata changed (value empty: removed). Subject 0 carries the defaults.
    void setMetadata(std::uint32_t subject, std::string_view key, std::string_view value);
    void clearMetadata();
    // Everything forgotten (connection lost). Process objects and devices get new IDs when they return.
    void clear();

    // Queries.
    [[nodiscard]] std::vector<AudioObjectID> processObjectIDs() const; // in creation order
    // The process objects (in creation order), the output devices (in the order of their IDs) and the
    // default output in one copy: what the main thread reads without coming back here per object.
    [[nodiscard]] HardwareSnapshot snapshot() const;
    [[nodiscard]] const ProcessObject *process(AudioObjectID id) const;
    [[nodiscard]] const OutputDevice *device(AudioObjectID id) const;
    // The output devices, in the order of their IDs.
    [[nodiscard]] std::vector<AudioObjectID> deviceIDs() const;
    // The default output, never one of our own nodes (a tap fed into itself, or into a sink that never
    // plays): the output default.audio.sink names, when it is a real output; else the one
    // default.configured.audio.sink (the user's choice) names; else the real output of the highest
    // priority.session, the earliest of equals. Absent only when there is no real output at all.
    // The session manager's own choice can lag behind the outputs (it is made after a node came or went)
    // or name one of our nodes (while no real output was there); the resolution is ours so that a tap
    // never waits for it.
    [[nodiscard]] std::optional<AudioObjectID> defaultOutput() const;
    // Global ids of the stream nodes that make up a process object.
    [[nodiscard]] std::vector<std::uint32_t> nodesOf(AudioObjectID process) const;
    // The process object a stream node belongs to, if it is resolved.
    [[nodiscard]] std::optional<AudioObjectID> processOfNode(std::uint32_t globalId) const;
    [[nodiscard]] bool hasNodeNamed(std::string_view nodeName) const;
    // Whether any link feeds the node (e.g. an application stream still linked into a tap sink).
    [[nodiscard]] bool hasLinkInto(std::uint32_t node) const;
    [[nodiscard]] bool hasLinkFrom(std::uint32_t node) const;
    // Whether a link runs from one node into another, and how many do.
    [[nodiscard]] bool hasLink(std::uint32_t from, std::uint32_t to) const;
    [[nodiscard]] std::size_t linksBetween(std::uint32_t from, std::uint32_t to) const;
    // Whether a link runs from one port (global id) into another.
    [[nodiscard]] bool hasPortLink(std::uint32_t fromPort, std::uint32_t toPort) const;
    // Whether the stream node belongs to a PulseAudio client (through pipewire-pulse).
    [[nodiscard]] bool isPulseStream(std::uint32_t globalId) const;
    // Whether it is a PulseAudio stream that has never been linked into an output device. A link seen there
    // does not tell that pipewire-pulse answered the client: only one that PipeWire set up before the stream
    // moved on did (see PipeWirePulseAnchors.h).
    [[nodiscard]] bool pulseStreamNeverAtDevice(std::uint32_t globalId) const;
    // The global id of the node of that name, if the graph knows it.
    [[nodiscard]] std::optional<std::uint32_t> nodeNamed(std::string_view nodeName) const;
    // The output device a routing target names: by node.name or by object.serial (what PulseAudio clients
    // write); none for our tap sinks or an unknown target.
    [[nodiscard]] const OutputDevice *deviceNamed(std::string_view target) const;
    // The target a stream node asked for itself when it was created (its own target.object or node.target).
    [[nodiscard]] std::string ownTargetOf(std::uint32_t globalId) const;
    // The output a "target.node" entry of the metadata names by global id (what PulseAudio clients write when
    // they move a stream), if it is an output device.
    [[nodiscard]] const OutputDevice *legacyTargetOf(std::uint32_t globalId) const;
    // The ports of one kind a node has, in the order of their port ids (output: not monitors).
    [[nodiscard]] std::vector<GraphPort> portsOf(std::uint32_t node, PortKind kind) const;
    // The "target.object" entries of the metadata: subject -> value.
    [[nodiscard]] const std::map<std::uint32_t, std::string> &targetEntries() const { return m_targets; }
    // The defaults the user configured (subject 0, "default.configured.*" keys): key -> the node name it
    // names (empty when the value names none).
    [[nodiscard]] const std::map<std::string, std::string> &configuredDefaults() const
    {
        return m_configuredDefaults;
    }

    // What changed since the last call; reading resets the flags.
    struct Changes {
        bool processList = false;
        bool defaultOutput = false;
        bool outputDevices = false;               // an output added, removed or renamed
        std::vector<std::uint32_t> resolvedNodes; // stream nodes that now belong to a process object
    };
    Changes takeChanges();

private:
    struct Client {
        std::optional<std::int32_t> pid;
        std::string portalAppId;
        bool pulse = false; // served by pipewire-pulse
        bool infoSeen = false;
    };
    struct Node {
        std::uint32_t clientId = 0;
        std::string mediaClass;
        std::string name;
        std::string description;
        std::string role;
        std::string serial;
        std::string ownTarget;
        int priority = -1;
        bool pulse = false;                   // a stream of a PulseAudio client
        bool reachedSink = false;             // linked into an output device at least once
        bool ours = false;                    // made by a Brisvel instance
        std::optional<AudioObjectID> process; // for stream nodes
    };
    struct ProcessKey {
        std::int32_t pid;
        SoundClass soundClass;
        auto operator<=>(const ProcessKey &) const = default; // NOLINT(modernize-use-nullptr): a false alarm
    };

    static void applyNodeProps(Node &node, const Properties &props);
    void resolveNode(std::uint32_t globalId, Node &node);
    void unlinkNode(Node &node);
    void syncDevice(std::uint32_t globalId, const Node &node);
    [[nodiscard]] static std::optional<std::int32_t> pidOf(const Properties &clientProps);

    std::int32_t m_ownPid;
    std::function<AudioObjectID()> m_nextID;
    std::map<std::uint32_t, Client> m_clients;
    std::map<std::uint32_t, Node> m_nodes;
    std::map<ProcessKey, ProcessObject> m_processes;
    std::map<ProcessKey, int> m_processNodeCount;
    std::vector<AudioObjectID> m_processOrder;
    std::map<std::uint32_t, OutputDevice> m_devicesByGlobal;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>>
        m_links; // id -> (output node, input node)
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>>
        m_portLinks; // id -> (output port, input port), for the links whose ports were announced
    struct Port {
        std::uint32_t node = 0;
        PortKind kind = PortKind::input;
        std::uint32_t portId = 0;
        std::string channel;
    };
    std::map<std::uint32_t, Port> m_ports;        // id -> port
    std::optional<std::string> m_defaultSinkName; // default.audio.sink: the session manager's choice
    std::map<std::uint32_t, std::string> m_targets;
    std::map<std::uint32_t, std::uint32_t> m_legacyTargets; // subject -> global id ("target.node")
    std::map<std::string, std::string> m_configuredDefaults;
    Changes m_changes;
    // The default output as last reported: only a change of the device it resolves to is a change.
    std::optional<AudioObjectID> m_reportedDefault;
};

} // namespace hal::pipewire
