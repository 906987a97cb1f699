/*
 * Builds and runs the audio path of each tap: a virtual sink, whose monitor is linked into a
 * filter that runs the IO block, and the filter's links into an output device. Taps and aggregates
 * sit in two maps and know each other by id. The usual order is createTap, createAggregate,
 * createIOProc and start, then stop, destroyIOProc, destroyAggregate and destroyTap. Nodes, ports
 * and links appear asynchronously, so the methods ask for them and then wait until the graph shows
 * them, the connection is lost or time runs out.
 */
#include "PipeWireTapStreams.h"

#include "PipeWireNames.h"
#include "PipeWireProperties.h"
#include "PipeWireSession.h"
#include "PipeWireSessionState.h"

#include <pipewire/keys.h>

#include <cerrno>

namespace hal::pipewire {

// The registered callback captures this, so the destructor has to replace it with an empty one
// before the maps are emptied.
TapStreams::TapStreams(Session &session) : m_session(session)
{
    Session::Lock lock(m_session);
    m_session.setSnapshotExtras([this](HardwareSnapshot &snapshot) { describeAggregates(snapshot); });
}

TapStreams::~TapStreams()
{
    Session::Lock lock(m_session);
    m_session.setSnapshotExtras({});
    // Aggregates go before taps: releasing one clears the id kept in its tap, and its monitor
    // links start at the tap's sink.
    for (auto &[id, aggregate] : m_aggregates) {
        release(*aggregate);
    }
    m_aggregates.clear();
    for (auto &[id, tap] : m_taps) {
        release(*tap);
    }
    m_taps.clear();
}

void TapStreams::drain()
{
    drainDataLoop(m_session.dataLoop());
}

// Each call makes a new queue object, but all of them drain the same data loop.
std::unique_ptr<IOQueue> TapStreams::makeIOQueue() const
{
    return std::make_unique<DataLoopQueue>(m_session.dataLoop());
}

// --- Taps ------------------------------------------------------------------------------------------------

OSStatus TapStreams::createTap(const std::string &uuid, std::string_view displayName, AudioObjectID &outTapID)
{
    auto tap = std::make_unique<Tap>();
    tap->uuid = uuid;
    tap->sinkName = tapSinkName(uuid);
    tap->connection = m_session.connection();
    const std::string description = sanitizeText(displayName);
    // The sink and the tap's filter share one node group and one link group, both named after the
    // sink. The first has them scheduled together under one driver; the second tells the session
    // manager that they belong together, so that it does not route one into the other. The driver
    // priority of 0 keeps this virtual sink from being preferred as the graph's clock.
    pw_properties *props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_CLASS, kTapSinkMediaClass,
        PW_KEY_NODE_NAME, tap->sinkName.c_str(), PW_KEY_NODE_DESCRIPTION, description.c_str(),
        PW_KEY_NODE_VIRTUAL, "true", PW_KEY_NODE_GROUP, tap->sinkName.c_str(), PW_KEY_NODE_LINK_GROUP,
        tap->sinkName.c_str(), PW_KEY_PRIORITY_SESSION, kTapSinkSessionPriority, "priority.driver", "0",
        "audio.position", "[ FL FR ]",
        // WirePlumber 0.4.13 crashes when a sink is destroyed shortly before its suspend timer fires.
        "session.suspend-timeout-seconds", "0", kOwnNodeKey, "tap", nullptr);
    // This has to come before open(), which takes props over; they must not be touched afterwards.
    keepOutOfSessionState(props);
    OSStatus status = noErr;
    m_session.applyQuantumLimit();
    // Opened inactive, the sink is there to be found by name but waits for start() to activate it.
    tap->capture = Stream::open(m_session, tap->sinkName.c_str(), props,
                                PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                    PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_INACTIVE,
                                status);
    if (!tap->capture) {
        release(*tap);
        // The fallback makes sure that a missing stream is never reported as success.
        return status != noErr ? status : -EIO;
    }
    tap->id = m_session.nextID();
    outTapID = tap->id;
    // Only the pointer changes hands here. The Tap stays where it is on the heap, so reading its
    // id in the same argument list is valid.
    m_taps.emplace(tap->id, std::move(tap));
    return noErr;
}

// An unknown id is ignored. An aggregate made on this tap stays in its own map, and start() and
// moveAggregate() then answer -ENOENT for it.
void TapStreams::destroyTap(AudioObjectID tap)
{
    const auto it = m_taps.find(tap);
    if (it == m_taps.end()) {
        return;
    }
    release(*it->second);
    m_taps.erase(it);
}

// Deactivating and draining come first, so that no cycle is inside the stream's callback when it
// is destroyed. The tap's hold on the connection goes last, because the stream was made on it.
// This also runs for a tap whose stream never opened, hence the check.
void TapStreams::release(Tap &tap)
{
    if (tap.capture) {
        tap.capture->setActive(false);
    }
    drain();
    tap.capture.reset();
    tap.connection.reset();
}

std::optional<AudioObjectID> TapStreams::tapWithUuid(std::string_view uuid) const
{
    for (const auto &[id, tap] : m_taps) {
        if (tap->uuid == uuid) {
            return id;
        }
    }
    return std::nullopt;
}

// After a reconnect the session has another connection object, so a tap made before it answers
// false although it is still in the map.
bool TapStreams::isOnCurrentConnection(AudioObjectID tap) const
{
    const auto it = m_taps.find(tap);
    return it != m_taps.end() && it->second->connection == m_session.connection();
}

std::string TapStreams::sinkNameOf(AudioObjectID tap) const
{
    const auto it = m_taps.find(tap);
    return it != m_taps.end() ? it->second->sinkName : std::string();
}

// An unknown tap gives PW_ID_ANY, which is not the id of a node, so callers must check for it.
std::uint32_t TapStreams::sinkNodeOf(AudioObjectID tap) const
{
    const auto it = m_taps.find(tap);
    return it != m_taps.end() && it->second->capture ? it->second->capture->nodeId() : PW_ID_ANY;
}

// A weak pointer lets the caller see whether the tap's connection still exists without keeping it
// alive.
std::weak_ptr<Connection> TapStreams::connectionOf(AudioObjectID tap) const
{
    const auto it = m_taps.find(tap);
    if (it == m_taps.end()) {
        return {};
    }
    return it->second->connection;
}

// --- Aggregate devices -----------------------------------------------------------------------------------

bool TapStreams::hasAggregate(AudioObjectID tap) const
{
    const auto it = m_taps.find(tap);
    return it != m_taps.end() && it->second->aggregate != kAudioObjectUnknown;
}

// Makes the filter node and only notes the output's name. Nothing is linked yet: that is left to
// start(), or to moveAggregate() on a started device.
OSStatus TapStreams::createAggregate(AudioObjectID tapID, std::string_view displayName,
                                     const std::string &output, AudioObjectID &outDeviceID)
{
    const auto tapIt = m_taps.find(tapID);
    if (tapIt == m_taps.end()) {
        return -ENOENT;
    }
    Tap &tap = *tapIt->second;
    auto aggregate = std::make_unique<Aggregate>();
    aggregate->connection = m_session.connection();
    aggregate->output = output;
    const std::string name = tapOutputName(tap.uuid);
    const std::string description = sanitizeText(displayName);
    pw_properties *props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_NODE_NAME, name.c_str(), PW_KEY_NODE_DESCRIPTION,
                          description.c_str(), PW_KEY_NODE_GROUP, tap.sinkName.c_str(),
                          PW_KEY_NODE_LINK_GROUP, tap.sinkName.c_str(),
                          // Passive: the output may suspend while the application is paused (an active node
                          // would keep the whole graph running for nothing).
                          PW_KEY_NODE_PASSIVE, "true", kOwnNodeKey, "output", nullptr);
    keepOutOfSessionState(props);
    OSStatus status = noErr;
    aggregate->filter = TapFilter::open(m_session, name.c_str(), props, *aggregate->io, status);
    if (!aggregate->filter) {
        release(*aggregate);
        return status != noErr ? status : -EIO;
    }
    aggregate->id = m_session.nextID();
    // The two are tied together only once the filter is open, so a failed open cannot leave the
    // tap with the id of a device that does not exist.
    aggregate->tap = tap.id;
    tap.aggregate = aggregate->id;
    outDeviceID = aggregate->id;
    m_aggregates.emplace(aggregate->id, std::move(aggregate));
    return noErr;
}

namespace {

// The port of a node that carries one of the tap's channels, by its channel name.
std::optional<std::uint32_t> tapChannelPort(const std::vector<GraphPort> &ports, std::uint32_t channel)
{
    // The match is by channel name and not by position, so the order in which the ports were
    // announced does not matter. No match is a normal answer while ports are still missing.
    for (const GraphPort &port : ports) {
        if (port.channel == kTapChannelNames.at(channel)) {
            return port.globalId;
        }
    }
    return std::nullopt;
}

} // namespace

std::function<void()> TapStreams::wakeWaiters() const
{
    // The callback captures the session pointer and not this, so it depends on the session's
    // lifetime alone.
    return [session = &m_session] { session->signal(); };
}

// Adds the links to the set it is given and not to the aggregate's own, so that a move can build
// the new path while the old one still plays. It returns noErr only after the graph has shown as
// many links as there are routes.
OSStatus TapStreams::linkOutput(Aggregate &aggregate, const std::string &output, LinkSet &links)
{
    const PipeWireGraph &graph = m_session.graph();
    const std::uint32_t filterNode = aggregate.filter->nodeId();
    std::optional<std::uint32_t> node;
    ChannelRoutes routes;
    std::vector<GraphPort> filterOutputs;
    // Device, routes and ports are looked up afresh on each wake, as they can come and go
    // meanwhile. A missing device ends the wait at once and becomes -ENOENT below; waiting for its
    // ports would only use up the timeout.
    const OSStatus found = waitWhileConnected([&] {
        const OutputDevice *device = graph.deviceNamed(output);
        node = device != nullptr ? std::optional(device->globalId) : std::nullopt;
        routes = node ? routeChannels(graph.portsOf(*node, PortKind::input)) : ChannelRoutes{};
        filterOutputs = graph.portsOf(filterNode, PortKind::output);
        return !node || (!routes.routes.empty() && filterOutputs.size() >= kTapChannels);
    });
    if (found != noErr) {
        return found;
    }
    if (!node) {
        return -ENOENT;
    }
    // A mono output sums both channels: they are halved before the links exist, never after.
    if (routes.halve) {
        aggregate.io->halveOutputs.store(true, std::memory_order_relaxed);
    }
    for (const ChannelRoute &route : routes.routes) {
        const auto from = tapChannelPort(filterOutputs, route.tapChannel);
        if (!from || !links.add(m_session.core(), {filterNode, *from, *node, route.port}, wakeWaiters())) {
            return -EIO;
        }
    }
    // Adding a link only requests it. A refused one would never be counted in the graph, so
    // failed() has to end the wait as well.
    if (const OSStatus linked = waitWhileConnected(
            [&] { return links.failed() || graph.linksBetween(filterNode, *node) >= routes.routes.size(); });
        linked != noErr) {
        return linked;
    }
    if (links.failed()) {
        m_session.log("PipeWire refused a link from a tap into its output");
        return -EIO;
    }
    // Full level returns only now that the new links stand. In a move from a mono to a stereo
    // output the old links are still in place, and two samples of 0.8 at full level would meet in
    // the mono port as 1.6.
    if (!routes.halve) {
        aggregate.io->halveOutputs.store(false, std::memory_order_relaxed);
    }
    return noErr;
}

// Compares the links a playing tap needs with those in the graph. False means that it cannot be
// told, because a node, device or port is absent; true means that the comparison is complete, and
// empty lists then mean that nothing is missing. Entries are appended, also before a false return,
// so the caller must pass a fresh MissingLinks for each try.
bool TapStreams::missingLinks(const Aggregate &aggregate, MissingLinks &missing) const
{
    const auto tap = m_taps.find(aggregate.tap);
    if (tap == m_taps.end() || !tap->second->capture || !aggregate.filter || aggregate.output.empty()) {
        return false;
    }
    const PipeWireGraph &graph = m_session.graph();
    const OutputDevice *device = graph.deviceNamed(aggregate.output);
    if (device == nullptr) {
        return false;
    }
    const std::uint32_t sinkNode = tap->second->capture->nodeId();
    const std::uint32_t filterNode = aggregate.filter->nodeId();
    const auto monitors = graph.portsOf(sinkNode, PortKind::monitor);
    const auto filterInputs = graph.portsOf(filterNode, PortKind::input);
    const auto filterOutputs = graph.portsOf(filterNode, PortKind::output);
    for (std::uint32_t channel = 0; channel < kTapChannels; ++channel) {
        const auto from = tapChannelPort(monitors, channel);
        const auto to = tapChannelPort(filterInputs, channel);
        if (!from || !to) {
            return false;
        }
        if (!graph.hasPortLink(*from, *to)) {
            missing.monitor.push_back({sinkNode, *from, filterNode, *to});
        }
    }
    const ChannelRoutes routes = routeChannels(graph.portsOf(device->globalId, PortKind::input));
    // Without this check, an output that has not announced its ports yet would look fully linked,
    // as there would be no route to find missing.
    if (routes.routes.empty()) {
        return false;
    }
    missing.halve = routes.halve;
    for (const ChannelRoute &route : routes.routes) {
        const auto from = tapChannelPort(filterOutputs, route.tapChannel);
        if (!from) {
            return false;
        }
        if (!graph.hasPortLink(*from, route.port)) {
            missing.output.push_back({filterNode, *from, device->globalId, route.port});
        }
    }
    return true;
}

// A set block pointer is the sign that start() has run. stop() leaves it in place, so a stopped
// device whose links are all there still answers true.
bool TapStreams::reachesOutput(AudioObjectID device) const
{
    const auto it = m_aggregates.find(device);
    if (it == m_aggregates.end() || it->second->io->block.load(std::memory_order_acquire) == nullptr) {
        return false;
    }
    MissingLinks missing;
    return missingLinks(*it->second, missing) && missing.monitor.empty() && missing.output.empty();
}

void TapStreams::describeAggregates(HardwareSnapshot &snapshot) const
{
    snapshot.aggregates.reserve(m_aggregates.size());
    // Without a ready connection each aggregate is reported as not reaching its output, whatever
    // the graph still holds.
    const bool connected = m_session.connectedAndReady();
    for (const auto &[id, aggregate] : m_aggregates) {
        snapshot.aggregates.push_back({id, connected && reachesOutput(id)});
    }
}

// Restores the path to the output the aggregate already has, requesting only the links that are
// absent.
OSStatus TapStreams::relink(Aggregate &aggregate)
{
    // An output that came back under its name announces its ports after its node.
    MissingLinks missing;
    bool gone = false;
    // missingLinks() stays false as long as the device is absent, so gone is needed to end the
    // wait early. The reset drops what an earlier try had collected.
    if (const OSStatus found = waitWhileConnected([&] {
            missing = {};
            gone = m_session.graph().deviceNamed(aggregate.output) == nullptr;
            return gone || missingLinks(aggregate, missing);
        });
        found != noErr) {
        return found;
    }
    if (gone) {
        return -ENOENT;
    }
    // A mono output sums both channels: they are halved before the links exist, never after.
    aggregate.io->halveOutputs.store(missing.halve, std::memory_order_relaxed);
    for (const LinkEnds &ends : missing.monitor) {
        if (!aggregate.monitorLinks.add(m_session.core(), ends, wakeWaiters())) {
            return -EIO;
        }
    }
    for (const LinkEnds &ends : missing.output) {
        if (!aggregate.outputLinks.add(m_session.core(), ends, wakeWaiters())) {
            return -EIO;
        }
    }
    // A false answer from missingLinks() ends this wait too, since a node or port that went away
    // cannot be linked. The result is then still noErr, which is why moveAggregate() asks
    // reachesOutput() before it reports success.
    const OSStatus linked = waitWhileConnected([&] {
        MissingLinks left;
        return aggregate.monitorLinks.failed() || aggregate.outputLinks.failed() ||
               !missingLinks(aggregate, left) || (left.monitor.empty() && left.output.empty());
    });
    if (linked == noErr && (aggregate.monitorLinks.failed() || aggregate.outputLinks.failed())) {
        m_session.log("PipeWire refused a link of a tap's path");
        return -EIO;
    }
    return linked;
}

// There are three cases. A started device that is already on this output has its path repaired by
// relink(); a started one going elsewhere is linked there before its old links are dropped; one
// that is not started just loses its links and gets the new name, and start() links it later.
OSStatus TapStreams::moveAggregate(AudioObjectID device, const std::string &output)
{
    const auto it = m_aggregates.find(device);
    if (it == m_aggregates.end() || !m_taps.contains(it->second->tap)) {
        return -ENOENT;
    }
    Aggregate &aggregate = *it->second;
    const bool started = aggregate.io->block.load(std::memory_order_acquire) != nullptr;
    const PipeWireGraph &graph = m_session.graph();
    const OutputDevice *current = aggregate.output.empty() ? nullptr : graph.deviceNamed(aggregate.output);
    // Compares the devices found in the graph rather than the names. When the present output is
    // gone from the graph, current is null and the call is treated as a move.
    if (started && current != nullptr && current == graph.deviceNamed(output)) {
        // The output it plays to: what is linked stays, what went is made again.
        if (const OSStatus status = relink(aggregate); status != noErr) {
            return status;
        }
        return reachesOutput(device) ? noErr : -EIO;
    }
    if (started) {
        // The new links first; the old ones (to an output that may already be gone) go after.
        LinkSet links;
        // A failure returns before the old links and the stored name are touched, so both stay as
        // they were.
        if (const OSStatus status = linkOutput(aggregate, output, links); status != noErr) {
            return status;
        }
        aggregate.outputLinks = std::move(links);
    } else {
        aggregate.outputLinks.clear();
    }
    aggregate.output = output;
    return noErr;
}

OSStatus TapStreams::destroyAggregate(AudioObjectID device)
{
    const auto it = m_aggregates.find(device);
    if (it == m_aggregates.end()) {
        return -ENOENT;
    }
    release(*it->second);
    m_aggregates.erase(it);
    return noErr;
}

// The order matters: withdraw the block, stop the filter, wait out the running cycle, and only
// then take down links, filter and block. The links go before the filter because they end at its
// ports. An aggregate whose filter never opened comes through here as well.
void TapStreams::release(Aggregate &aggregate)
{
    // The tap may already be gone. If it is still there, clearing its id makes hasAggregate()
    // false again.
    const auto tap = m_taps.find(aggregate.tap);
    if (tap != m_taps.end()) {
        tap->second->aggregate = kAudioObjectUnknown;
    }
    aggregate.io->block.store(nullptr, std::memory_order_release);
    if (aggregate.filter) {
        aggregate.filter->setActive(false);
    }
    drain(); // no cycle runs the block
    aggregate.outputLinks.clear();
    aggregate.monitorLinks.clear();
    aggregate.filter.reset();
    drain(); // the process callback is gone before its TapIO is freed with the aggregate
    aggregate.block.reset();
    aggregate.connection.reset();
}

// --- IO procs --------------------------------------------------------------------------------------------

TapStreams::Aggregate *TapStreams::aggregateWithProc(AudioObjectID device, IOProcID proc) const
{
    const auto it = m_aggregates.find(device);
    // 0 stands for no proc, so it is refused as an argument; otherwise it would match an aggregate
    // that has none.
    if (it == m_aggregates.end() || it->second->proc != proc || proc == 0) {
        return nullptr;
    }
    return it->second.get();
}

// An aggregate holds one proc at a time, and a second gets -EBUSY until the first is destroyed.
// The block is kept on the heap at a fixed address, because the data thread will read it through a
// plain pointer; it is not visible there before start().
OSStatus TapStreams::createIOProc(AudioObjectID device, IOBlock block, IOProcID &outProcID)
{
    const auto it = m_aggregates.find(device);
    if (it == m_aggregates.end()) {
        return -ENOENT;
    }
    Aggregate &aggregate = *it->second;
    if (aggregate.proc != 0) {
        return -EBUSY;
    }
    aggregate.block = std::make_unique<IOBlock>(std::move(block));
    // Counting up gives a new proc another id, so an id kept from a destroyed proc does not match
    // its successor.
    aggregate.proc = m_nextProc++;
    outProcID = aggregate.proc;
    return noErr;
}

OSStatus TapStreams::destroyIOProc(AudioObjectID device, IOProcID proc)
{
    Aggregate *aggregate = aggregateWithProc(device, proc);
    if (aggregate == nullptr) {
        return -ENOENT;
    }
    // From this store on, new cycles write silence. The block may be freed only after the drain,
    // as a cycle that began earlier can still be running it.
    aggregate->io->block.store(nullptr, std::memory_order_release);
    drain(); // no cycle still runs the block
    aggregate->block.reset();
    aggregate->proc = 0;
    return noErr;
}

std::optional<AudioObjectID> TapStreams::tapOfIOProc(AudioObjectID device, IOProcID proc) const
{
    const Aggregate *aggregate = aggregateWithProc(device, proc);
    if (aggregate == nullptr || !m_taps.contains(aggregate->tap)) {
        return std::nullopt;
    }
    return aggregate->tap;
}

// Publishes the block, activates both nodes and then completes the path link by link. After a
// stop() the links are still there, so a second start skips both linking steps and only confirms
// that the monitor links are in the graph. Errors return at the step that failed, with the block
// published and the nodes active.
OSStatus TapStreams::start(AudioObjectID device)
{
    const auto it = m_aggregates.find(device);
    if (it == m_aggregates.end() || !m_taps.contains(it->second->tap)) {
        return -ENOENT;
    }
    Aggregate &aggregate = *it->second;
    Tap &tap = *m_taps.at(aggregate.tap);
    // Published before the filter is activated, so that its first cycle already finds the block.
    aggregate.io->block.store(aggregate.block.get(), std::memory_order_release);
    aggregate.filter->setActive(true);
    tap.capture->setActive(true);
    // The session manager must have taken the sink in before anything is routed there: a target it does not
    // know yet makes it fall back to the default output for a cycle, unmuted. It configures the sink's
    // ports (inputs and monitors) once the stream is active; they are our sign.
    const std::uint32_t sinkNode = tap.capture->nodeId();
    const std::uint32_t filterNode = aggregate.filter->nodeId();
    const PipeWireGraph &graph = m_session.graph();
    if (aggregate.monitorLinks.empty()) {
        std::vector<GraphPort> monitors;
        std::vector<GraphPort> filterInputs;
        // The ports are fetched inside the condition, so the two lists hold what was there at the
        // moment it was met.
        if (const OSStatus ready = waitWhileConnected([&] {
                monitors = graph.portsOf(sinkNode, PortKind::monitor);
                filterInputs = graph.portsOf(filterNode, PortKind::input);
                return graph.portsOf(sinkNode, PortKind::input).size() >= kTapChannels &&
                       monitors.size() >= kTapChannels && filterInputs.size() >= kTapChannels;
            });
            ready != noErr) {
            return ready;
        }
        for (std::uint32_t channel = 0; channel < kTapChannels; ++channel) {
            const auto from = tapChannelPort(monitors, channel);
            const auto to = tapChannelPort(filterInputs, channel);
            if (!from || !to ||
                !aggregate.monitorLinks.add(m_session.core(), {sinkNode, *from, filterNode, *to},
                                            wakeWaiters())) {
                return -EIO;
            }
        }
    }
    // Nor is anything routed before the filter is linked to the output: the application would be silent,
    // or heard nowhere, until the next rebuild.
    if (aggregate.outputLinks.empty() && !aggregate.output.empty()) {
        // Here the links go straight into the aggregate's own set, as there are no old ones to
        // keep playing.
        if (const OSStatus linked = linkOutput(aggregate, aggregate.output, aggregate.outputLinks);
            linked != noErr) {
            return linked;
        }
    }
    // The monitor links were only requested above; this is where their arrival is awaited.
    const OSStatus linked = waitWhileConnected([&] {
        return aggregate.monitorLinks.failed() || graph.linksBetween(sinkNode, filterNode) >= kTapChannels;
    });
    if (linked == noErr && aggregate.monitorLinks.failed()) {
        m_session.log("PipeWire refused a link from a tap's sink into its filter");
        return -EIO;
    }
    return linked;
}

// The wait ends when done() holds or the connection is lost. The connection is tested first, so
// done() does not look at the graph of a lost connection, and it is tested again afterwards, so
// that a loss is not taken for success. done() can run many times and must give a fresh answer
// each time.
OSStatus TapStreams::waitWhileConnected(const std::function<bool()> &done)
{
    if (!m_session.waitFor([&] { return !m_session.connectedAndReady() || done(); })) {
        return -ETIMEDOUT;
    }
    return m_session.connectedAndReady() ? noErr : -ENOTCONN;
}

// The block also stays published, so only the inactive nodes keep it from running. The drain waits
// out a cycle that was under way when they were told to stop.
OSStatus TapStreams::stop(AudioObjectID device, IOProcID proc)
{
    Aggregate *aggregate = aggregateWithProc(device, proc);
    if (aggregate == nullptr) {
        return -ENOENT;
    }
    // The routing and the links stay: a tap keeps its application silent until it is destroyed.
    if (const auto tap = m_taps.find(aggregate->tap); tap != m_taps.end() && tap->second->capture) {
        tap->second->capture->setActive(false);
    }
    aggregate->filter->setActive(false);
    drain();
    return noErr;
}

} // namespace hal::pipewire
