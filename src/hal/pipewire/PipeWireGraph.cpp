/*
 * Keeps the announced clients, nodes, links and ports in maps keyed by global id and derives
 * process objects and output devices from the nodes. Node properties are merged into the stored
 * node first; resolveNode then ties a playback stream to the process object of its client's PID
 * and sound class, and syncDevice mirrors a sink in the device map. A client event resolves that
 * client's nodes again, so either side may arrive first. Changes gather in m_changes until
 * takeChanges hands them over, which is also where a new default output is noticed.
 */
#include "PipeWireGraph.h"

#include <algorithm>
#include <utility>

namespace hal::pipewire {
namespace {

// Media classes are compared for equality: a node of a class other than these two becomes neither
// a process object nor an output device.
constexpr std::string_view kStreamOutputAudio = "Stream/Output/Audio";
constexpr std::string_view kAudioSink = "Audio/Sink";
constexpr std::string_view kPulseClientApi = "pipewire-pulse";

// Our nodes carry the marker, which arrives with a node's info; the registry's first announcement has only
// its name, so that counts as well.
bool isOwnNode(std::string_view name, const Properties &props)
{
    return !lookup(props, kOwnNodeKey).empty() || isOwnNodeName(name);
}

// The event test comes first, so it wins should a role pass both; an empty or unknown role counts
// as app. A stream whose role arrives late therefore starts as app and is moved by resolveNode.
SoundClass soundClassOf(std::string_view role)
{
    if (isEventRole(role)) {
        return SoundClass::event;
    }
    return isCallRole(role) ? SoundClass::call : SoundClass::app;
}

} // namespace

PipeWireGraph::PipeWireGraph(std::int32_t ownPid, std::function<AudioObjectID()> nextID)
    : m_ownPid(ownPid), m_nextID(std::move(nextID))
{
}

// With application.process.id 4242 and pipewire.sec.pid 900, a pipewire-pulse client yields 4242
// and a native one 900. The choice needs client.api in the same property set: an event without it
// takes the socket's PID, even for a client already known as pulse.
std::optional<std::int32_t> PipeWireGraph::pidOf(const Properties &props)
{
    // The daemon sets pipewire.sec.pid from the socket, so it cannot be faked, except that for every client
    // served by pipewire-pulse it is pipewire-pulse's own PID; there the application's claim is all we have.
    if (lookup(props, "client.api") == kPulseClientApi) {
        return parsePid(lookup(props, "application.process.id"));
    }
    return parsePid(lookup(props, "pipewire.sec.pid"));
}

void PipeWireGraph::addClient(std::uint32_t globalId, const Properties &props)
{
    // A fresh record, so that a reused id does not inherit the PID, portal app ID or pulse flag of
    // an earlier client.
    m_clients[globalId] = Client{};
    updateClient(globalId, props);
}

void PipeWireGraph::updateClient(std::uint32_t globalId, const Properties &props)
{
    const auto it = m_clients.find(globalId);
    if (it == m_clients.end()) {
        return; // info after removal
    }
    Client &client = it->second;
    const auto pid = pidOf(props);
    // The global event carries only a subset; keep what we know until the full info arrives.
    if (pid) {
        client.pid = pid;
    }
    if (const auto app = lookup(props, "pipewire.access.portal.app_id"); !app.empty()) {
        client.portalAppId = app;
    }
    // Once set it stays set: a later event without client.api must not turn a pulse client into a
    // native one.
    client.pulse = client.pulse || lookup(props, "client.api") == kPulseClientApi;
    // Nodes announced before their client's PID was known get their process object here, and nodes
    // filed under a PID that has since changed move to the right one. resolveNode changes only the
    // node's value, never the map, so the iteration stays valid.
    for (auto &[id, node] : m_nodes) {
        if (node.clientId == globalId) {
            resolveNode(id, node);
        }
    }
}

// Merges one event into the stored node. An empty lookup means the event did not carry the
// property, so the earlier value stays; a partial event can add or replace values but not clear
// them.
void PipeWireGraph::applyNodeProps(Node &node, const Properties &props)
{
    if (const auto v = lookup(props, "client.id"); !v.empty()) {
        // A client.id that does not parse becomes 0 rather than keeping the old client; the stream
        // then resolves only if a client with global id 0 is known.
        node.clientId = parseObjectId(v).value_or(0);
    }
    if (const auto v = lookup(props, "media.class"); !v.empty()) {
        node.mediaClass = v;
    }
    if (const auto v = lookup(props, "node.name"); !v.empty()) {
        node.name = v;
    }
    if (const auto v = lookup(props, "node.description"); !v.empty()) {
        node.description = v;
    }
    if (const auto v = lookup(props, "media.role"); !v.empty()) {
        node.role = v;
    }
    if (const auto v = lookup(props, "object.serial"); !v.empty()) {
        node.serial = v;
    }
    if (const auto v = lookup(props, "priority.session"); !v.empty()) {
        node.priority = parsePriority(v).value_or(-1);
    }
    // target.object replaces whatever is stored, including an earlier node.target; node.target
    // only fills an empty slot, so the order of the events does not decide between the two.
    if (const auto v = lookup(props, "target.object"); !v.empty()) {
        node.ownTarget = v;
    } else if (const auto legacy = lookup(props, "node.target"); !legacy.empty() && node.ownTarget.empty()) {
        node.ownTarget = legacy;
    }
    node.pulse = node.pulse || lookup(props, "client.api") == kPulseClientApi;
    // Has to come after the name was merged, since the name alone can mark the node as ours. The
    // flag is never taken back.
    node.ours = node.ours || isOwnNode(node.name, props);
}

void PipeWireGraph::addNode(std::uint32_t globalId, const Properties &props)
{
    removeGlobal(globalId); // a reused id whose removal we missed
    Node &node = m_nodes[globalId];
    // Merge first: both steps below read the stored node, not the event.
    applyNodeProps(node, props);
    resolveNode(globalId, node);
    syncDevice(globalId, node);
}

void PipeWireGraph::updateNode(std::uint32_t globalId, const Properties &props)
{
    const auto it = m_nodes.find(globalId);
    if (it == m_nodes.end()) {
        return;
    }
    applyNodeProps(it->second, props);
    resolveNode(globalId, it->second);
    syncDevice(globalId, it->second);
}

// Works out which process object the node should belong to and moves it there if that differs from
// the present one. Safe to repeat after every event: an unchanged answer leaves counts and change
// flags alone.
void PipeWireGraph::resolveNode(std::uint32_t globalId, Node &node)
{
    // Stays empty for a node that belongs to no process object: not a playback stream, one of
    // ours, a client not known yet or without a PID, or a stream of this very process.
    std::optional<ProcessKey> key;
    if (node.mediaClass == kStreamOutputAudio && !node.ours) {
        const auto client = m_clients.find(node.clientId);
        if (client != m_clients.end() && client->second.pid && *client->second.pid != m_ownPid) {
            key = ProcessKey{*client->second.pid, soundClassOf(node.role)};
        }
    }
    const auto current = node.process;
    if (key) {
        auto found = m_processes.find(*key);
        if (found != m_processes.end() && current == found->second.id) {
            // The lookup by operator[] cannot insert a client here, because a key exists only when
            // the client was found above.
            if (const auto &portal = m_clients[node.clientId].portalAppId; !portal.empty()) {
                found->second.portalAppId = portal;
            }
            return;
        }
    } else if (!current) {
        return;
    }
    // The old membership ends before the new one begins. If the only stream of PID 500 changes its
    // role to a call, the app object of 500 goes away here and a call object with a new ID appears
    // below.
    unlinkNode(node);
    if (!key) {
        return;
    }
    // The first stream of a PID and class creates the object; later ones join it and leave the
    // process list unchanged.
    auto [it, inserted] = m_processes.try_emplace(*key);
    if (inserted) {
        it->second = ProcessObject{m_nextID(), key->pid, key->soundClass, {}};
        m_processOrder.push_back(it->second.id);
        m_changes.processList = true;
    }
    if (const auto &portal = m_clients[node.clientId].portalAppId; !portal.empty()) {
        it->second.portalAppId = portal;
    }
    ++m_processNodeCount[*key];
    node.process = it->second.id;
    // Reached only when the node joined an object it was not in before, so an info event that
    // changes nothing does not report the stream again.
    m_changes.resolvedNodes.push_back(globalId);
}

// Ends the node's membership and removes the process object with its last node. Every path that
// drops a single node or its client must come through here, or the count would keep a dead object
// alive.
void PipeWireGraph::unlinkNode(Node &node)
{
    if (!node.process) {
        return;
    }
    const AudioObjectID id = *node.process;
    node.process.reset();
    // The node stores only the object's ID while the map is keyed by PID and class, hence the
    // search.
    for (auto it = m_processes.begin(); it != m_processes.end(); ++it) {
        if (it->second.id != id) {
            continue;
        }
        // With two streams the first unlink leaves 1 and the object stays; the second reaches 0
        // and removes it.
        if (--m_processNodeCount[it->first] <= 0) {
            // The count goes first: its key is read from the map entry that the next line
            // destroys.
            m_processNodeCount.erase(it->first);
            m_processes.erase(it);
            std::erase(m_processOrder, id);
            m_changes.processList = true;
        }
        return;
    }
}

// Brings the device map in line with the node after each merge: adds, updates or withdraws its
// output.
void PipeWireGraph::syncDevice(std::uint32_t globalId, const Node &node)
{
    const bool isDevice = node.mediaClass == kAudioSink && !node.name.empty() && !node.ours;
    const auto it = m_devicesByGlobal.find(globalId);
    // A known output can stop being one, for instance when the node's info brings our marker after
    // the announcement looked like a foreign sink.
    if (!isDevice) {
        if (it != m_devicesByGlobal.end()) {
            m_devicesByGlobal.erase(it);
            m_changes.outputDevices = true;
        }
        return;
    }
    OutputDevice &device = m_devicesByGlobal[globalId];
    // An unknown ID means that the lookup above has just created the entry. An existing device
    // keeps its ID through renames and property changes.
    if (device.id == kAudioObjectUnknown) {
        device.id = m_nextID();
        device.globalId = globalId;
        m_changes.outputDevices = true;
    }
    std::string name = node.description.empty() ? node.name : node.description;
    if (device.uid != node.name || device.name != name) {
        m_changes.outputDevices = true;
    }
    device.uid = node.name;
    device.name = std::move(name);
    // Serial and priority are stored without raising outputDevices; a priority that shifts the
    // default output is caught by the comparison in takeChanges.
    device.serial = node.serial;
    device.priority = node.priority;
}

std::optional<std::uint32_t> PipeWireGraph::addLink(std::uint32_t globalId, const Properties &props)
{
    const auto outPort = parseObjectId(lookup(props, "link.output.port"));
    const auto inPort = parseObjectId(lookup(props, "link.input.port"));
    // Recorded apart from the node pair, so a link announced with only one of the two pairs still
    // answers the queries for that one.
    if (outPort && inPort) {
        m_portLinks[globalId] = {*outPort, *inPort};
    }
    const auto out = parseObjectId(lookup(props, "link.output.node"));
    const auto in = parseObjectId(lookup(props, "link.input.node"));
    if (!out || !in) {
        return std::nullopt;
    }
    m_links[globalId] = {*out, *in};
    const auto stream = m_nodes.find(*out);
    if (stream == m_nodes.end() || stream->second.mediaClass != kStreamOutputAudio || stream->second.ours) {
        return std::nullopt;
    }
    // Stays true after the link is gone, which is what lets pulseStreamNeverAtDevice say "never"
    // and not just "not now".
    stream->second.reachedSink = stream->second.reachedSink || m_devicesByGlobal.contains(*in);
    return *out;
}

// Names need not be unique; the map's order makes the lowest global id win.
std::optional<std::uint32_t> PipeWireGraph::nodeNamed(std::string_view nodeName) const
{
    for (const auto &[id, node] : m_nodes) {
        if (node.name == nodeName) {
            return id;
        }
    }
    return std::nullopt;
}

bool PipeWireGraph::isPulseStream(std::uint32_t globalId) const
{
    const auto it = m_nodes.find(globalId);
    if (it == m_nodes.end()) {
        return false;
    }
    const auto client = m_clients.find(it->second.clientId);
    // Either flag is enough: the node may carry client.api itself, or only its client may, and the
    // client may not be known yet.
    return it->second.pulse || (client != m_clients.end() && client->second.pulse);
}

bool PipeWireGraph::pulseStreamNeverAtDevice(std::uint32_t globalId) const
{
    const auto it = m_nodes.find(globalId);
    return it != m_nodes.end() && !it->second.reachedSink && isPulseStream(globalId);
}

void PipeWireGraph::addPort(std::uint32_t globalId, const Properties &props)
{
    const auto node = parseObjectId(lookup(props, "node.id"));
    const auto direction = lookup(props, "port.direction");
    // Without a node or a recognised direction the port could not be matched by portsOf, so it is
    // not stored.
    if (!node || (direction != "in" && direction != "out")) {
        return;
    }
    Port port;
    port.node = *node;
    const bool monitor = lookup(props, "port.monitor") == "true";
    // The monitor flag counts only for outgoing ports: direction "in" gives input even with
    // port.monitor set.
    port.kind = direction == "in" ? PortKind::input : monitor ? PortKind::monitor : PortKind::output;
    port.portId = parseObjectId(lookup(props, "port.id")).value_or(0);
    port.channel = lookup(props, "audio.channel");
    m_ports[globalId] = std::move(port);
}

std::vector<GraphPort> PipeWireGraph::portsOf(std::uint32_t node, PortKind kind) const
{
    std::vector<GraphPort> ports;
    for (const auto &[id, port] : m_ports) {
        if (port.node == node && port.kind == kind) {
            ports.push_back({id, port.portId, port.channel});
        }
    }
    // The map runs in the order of global ids, which need not follow the channels: global 71 with
    // port id 1 and global 74 with port id 0 come out as 74, 71.
    std::sort(ports.begin(), ports.end(),
              [](const GraphPort &a, const GraphPort &b) { return a.portId < b.portId; });
    return ports;
}

bool PipeWireGraph::hasLink(std::uint32_t from, std::uint32_t to) const
{
    return std::any_of(m_links.begin(), m_links.end(), [&](const auto &link) {
        return link.second.first == from && link.second.second == to;
    });
}

// PipeWire makes one link object per pair of ports, so a fully linked stereo stream counts 2 here
// where hasLink just says true.
std::size_t PipeWireGraph::linksBetween(std::uint32_t from, std::uint32_t to) const
{
    return static_cast<std::size_t>(std::count_if(m_links.begin(), m_links.end(), [&](const auto &link) {
        return link.second.first == from && link.second.second == to;
    }));
}

bool PipeWireGraph::hasPortLink(std::uint32_t fromPort, std::uint32_t toPort) const
{
    return std::any_of(m_portLinks.begin(), m_portLinks.end(), [&](const auto &link) {
        return link.second.first == fromPort && link.second.second == toPort;
    });
}

const OutputDevice *PipeWireGraph::deviceNamed(std::string_view target) const
{
    if (target.empty()) {
        return nullptr;
    }
    for (const auto &[global, device] : m_devicesByGlobal) {
        // The serial is compared as text. Our own sinks cannot match, because syncDevice never
        // lets them into this map.
        if (device.uid == target || (!device.serial.empty() && device.serial == target)) {
            return &device;
        }
    }
    return nullptr;
}

std::string PipeWireGraph::ownTargetOf(std::uint32_t globalId) const
{
    const auto it = m_nodes.find(globalId);
    return it == m_nodes.end() ? std::string() : it->second.ownTarget;
}

// Two steps: from the stream to the global id in its entry, then to the device of that id. The
// entry may outlive the device or name something else, and both give null.
const OutputDevice *PipeWireGraph::legacyTargetOf(std::uint32_t globalId) const
{
    const auto target = m_legacyTargets.find(globalId);
    if (target == m_legacyTargets.end()) {
        return nullptr;
    }
    const auto device = m_devicesByGlobal.find(target->second);
    return device == m_devicesByGlobal.end() ? nullptr : &device->second;
}

bool PipeWireGraph::hasLinkFrom(std::uint32_t node) const
{
    return std::any_of(m_links.begin(), m_links.end(),
                       [&](const auto &link) { return link.second.first == node; });
}

bool PipeWireGraph::hasLinkInto(std::uint32_t node) const
{
    return std::any_of(m_links.begin(), m_links.end(),
                       [&](const auto &link) { return link.second.second == node; });
}

// A removal carries only the id, not the kind of object, so each map is tried; an unknown id
// changes nothing.
void PipeWireGraph::removeGlobal(std::uint32_t globalId)
{
    m_links.erase(globalId);
    m_portLinks.erase(globalId);
    m_ports.erase(globalId);
    if (m_clients.erase(globalId) > 0) {
        // The client's nodes stay in the graph until their own removal, but without a client they
        // have no PID and leave their process object at once.
        for (auto &[id, node] : m_nodes) {
            if (node.clientId == globalId) {
                unlinkNode(node);
            }
        }
    }
    const auto node = m_nodes.find(globalId);
    if (node != m_nodes.end()) {
        // Unlink before erasing: the node holds the only record of which process object it counts
        // towards.
        unlinkNode(node->second);
        m_nodes.erase(node);
    }
    if (m_devicesByGlobal.erase(globalId) > 0) {
        m_changes.outputDevices = true;
    }
}

void PipeWireGraph::setMetadata(std::uint32_t subject, std::string_view key, std::string_view value)
{
    if (subject == 0 && key == "default.audio.sink") {
        // A value that names no node resets the default just like a removal, and defaultOutput
        // moves on to its next candidate.
        m_defaultSinkName = value.empty() ? std::nullopt : parseNodeNameValue(value);
    } else if (subject == 0 && key.starts_with("default.configured.")) {
        if (value.empty()) {
            m_configuredDefaults.erase(std::string(key));
        } else {
            // An unreadable value is kept as an empty name, so the key still counts as configured;
            // defaultOutput skips empty names.
            m_configuredDefaults[sanitizeText(key)] = parseNodeNameValue(value).value_or(std::string());
        }
    } else if (key == "target.object") {
        if (value.empty()) {
            m_targets.erase(subject);
        } else {
            m_targets[subject] = sanitizeText(value);
        }
    } else if (key == "target.node") {
        // Whatever does not parse as an object id removes the entry, so a stale target cannot
        // linger behind a bad value.
        if (const auto id = parseObjectId(value)) {
            m_legacyTargets[subject] = *id;
        } else {
            m_legacyTargets.erase(subject);
        }
    }
}

void PipeWireGraph::clearMetadata()
{
    m_defaultSinkName.reset();
    m_configuredDefaults.clear();
    m_targets.clear();
    m_legacyTargets.clear();
}

void PipeWireGraph::clear()
{
    // Checked before the maps are emptied, so that clearing a graph without process objects
    // reports no change of the list.
    if (!m_processes.empty()) {
        m_changes.processList = true;
    }
    m_clients.clear();
    m_nodes.clear();
    m_processes.clear();
    m_processNodeCount.clear();
    m_processOrder.clear();
    m_devicesByGlobal.clear();
    m_links.clear();
    m_portLinks.clear();
    m_ports.clear();
    // m_reportedDefault is left as it was, so the next takeChanges sees the default output go from
    // a device to none and reports it.
    clearMetadata();
}

std::vector<AudioObjectID> PipeWireGraph::processObjectIDs() const
{
    return m_processOrder;
}

const ProcessObject *PipeWireGraph::process(AudioObjectID id) const
{
    for (const auto &[key, object] : m_processes) {
        if (object.id == id) {
            return &object;
        }
    }
    return nullptr;
}

HardwareSnapshot PipeWireGraph::snapshot() const
{
    HardwareSnapshot snapshot;
    // Index by ID, since the process map is keyed by PID and class; it saves a search of the whole
    // map for each entry of the order list.
    std::map<AudioObjectID, const ProcessObject *> byID;
    for (const auto &[key, object] : m_processes) {
        byID.emplace(object.id, &object);
    }
    snapshot.processes.reserve(m_processOrder.size());
    for (const AudioObjectID id : m_processOrder) {
        const auto found = byID.find(id);
        // Does not happen while m_processes and m_processOrder are changed together, as
        // resolveNode, unlinkNode and clear do.
        if (found == byID.end()) {
            continue;
        }
        const ProcessObject &object = *found->second;
        ProcessSnapshot process{id, object.pid, std::nullopt, object.soundClass == SoundClass::call};
        // The class decides before the portal: an event sound of a sandboxed application gets the
        // system sound identifier, not the application's own. With neither, the app ID stays
        // absent.
        if (object.soundClass == SoundClass::event) {
            process.appId = std::string(kSystemSoundBundleID);
        } else if (!object.portalAppId.empty()) {
            process.appId = object.portalAppId;
        }
        snapshot.processes.push_back(std::move(process));
    }
    snapshot.outputs.reserve(m_devicesByGlobal.size());
    for (const auto &[global, device] : m_devicesByGlobal) {
        snapshot.outputs.push_back({device.id, device.uid, device.name});
    }
    std::sort(snapshot.outputs.begin(), snapshot.outputs.end(),
              [](const OutputSnapshot &a, const OutputSnapshot &b) { return a.id < b.id; });
    snapshot.defaultOutput = defaultOutput().value_or(kAudioObjectUnknown);
    return snapshot;
}

std::vector<AudioObjectID> PipeWireGraph::deviceIDs() const
{
    std::vector<AudioObjectID> ids;
    ids.reserve(m_devicesByGlobal.size());
    for (const auto &[global, device] : m_devicesByGlobal) {
        ids.push_back(device.id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

const OutputDevice *PipeWireGraph::device(AudioObjectID id) const
{
    for (const auto &[global, device] : m_devicesByGlobal) {
        if (device.id == id) {
            return &device;
        }
    }
    return nullptr;
}

std::optional<AudioObjectID> PipeWireGraph::defaultOutput() const
{
    // Only real outputs are devices: a name of one of our nodes finds none and falls through.
    const auto configured = m_configuredDefaults.find("default.configured.audio.sink");
    // In order of precedence. The views borrow from the members, so they are valid only while the
    // metadata is left alone, as it is within this const call.
    const std::string_view names[] = {
        m_defaultSinkName ? std::string_view(*m_defaultSinkName) : std::string_view(),
        configured != m_configuredDefaults.end() ? std::string_view(configured->second) : std::string_view(),
    };
    for (const std::string_view name : names) {
        for (const auto &[global, device] : m_devicesByGlobal) {
            // The empty check skips a candidate that is absent or was stored without a name.
            if (!name.empty() && device.uid == name) {
                return device.id;
            }
        }
    }
    const OutputDevice *best = nullptr;
    for (const auto &[global, device] : m_devicesByGlobal) {
        // Equal priorities go to the lower ID, the device seen first. With ID 12 at 1000, ID 9 at
        // 1000 and ID 4 at -1 the result is 9.
        if (best == nullptr || device.priority > best->priority ||
            (device.priority == best->priority && device.id < best->id)) {
            best = &device;
        }
    }
    return best != nullptr ? std::optional(best->id) : std::nullopt;
}

std::vector<std::uint32_t> PipeWireGraph::nodesOf(AudioObjectID process) const
{
    std::vector<std::uint32_t> nodes;
    for (const auto &[id, node] : m_nodes) {
        // An unresolved node holds no ID and so matches no process. The result is in ascending
        // order of global ids.
        if (node.process == process) {
            nodes.push_back(id);
        }
    }
    return nodes;
}

// Empty both for an unknown node and for one without a process object; callers cannot tell the two
// apart here.
std::optional<AudioObjectID> PipeWireGraph::processOfNode(std::uint32_t globalId) const
{
    const auto it = m_nodes.find(globalId);
    return it == m_nodes.end() ? std::nullopt : it->second.process;
}

bool PipeWireGraph::hasNodeNamed(std::string_view nodeName) const
{
    return std::any_of(m_nodes.begin(), m_nodes.end(),
                       [&](const auto &entry) { return entry.second.name == nodeName; });
}

PipeWireGraph::Changes PipeWireGraph::takeChanges()
{
    // Outputs come and go, get renamed or change their properties; the default output changes only when
    // the device it resolves to is another one.
    const auto current = defaultOutput();
    // Compared with the last reported value, not tracked event by event: a default that went from
    // 5 to 8 and back to 5 between two calls is no change.
    if (current != m_reportedDefault) {
        m_reportedDefault = current;
        m_changes.defaultOutput = true;
    }
    // Hands over the gathered changes and leaves an empty set, so each change is reported once and
    // a caller that drops the result loses it.
    return std::exchange(m_changes, Changes{});
}

} // namespace hal::pipewire
