#include "PipeWireRouting.h"

#include "PipeWireNames.h"

#include <algorithm>

namespace hal::pipewire {

Routing::Routing(Session &session) : m_session(session), m_anchors(session)
{
    Session::Lock lock(m_session);
    m_holdTimer = pw_loop_add_timer(
        m_session.loop(),
        [](void *data, std::uint64_t /*expirations*/) { static_cast<Routing *>(data)->onHoldTimer(); }, this);
    m_session.setObserver(this);
}

Routing::~Routing()
{
    Session::Lock lock(m_session);
    // Streams first go back to the default output, confirmed before the streams and the connection go.
    bool cleared = releaseAllHeld();
    for (auto &[id, tap] : m_taps) {
        if (tap.routing) {
            unrouteTap(tap);
            cleared = true;
        }
    }
    if (cleared) {
        m_session.sync();
    }
    m_anchors.clear();
    m_session.setObserver(nullptr);
    if (m_holdTimer != nullptr) {
        pw_loop_destroy_source(m_session.loop(), m_holdTimer);
    }
}

void Routing::addTap(AudioObjectID tap, std::string sinkName, std::vector<AudioObjectID> processes,
                     std::weak_ptr<Connection> connection)
{
    Entry entry;
    entry.id = tap;
    entry.sinkName = std::move(sinkName);
    entry.processes = std::move(processes);
    entry.connection = std::move(connection);
    m_taps.insert_or_assign(tap, std::move(entry));
}

void Routing::removeTap(AudioObjectID tap)
{
    m_taps.erase(tap);
}

void Routing::setProcesses(AudioObjectID tap, std::vector<AudioObjectID> processes)
{
    const auto it = m_taps.find(tap);
    if (it == m_taps.end()) {
        return;
    }
    it->second.processes = std::move(processes);
    if (it->second.routing && m_session.isCurrent(it->second.connection)) {
        routeTap(it->second);
    }
}

void Routing::start(AudioObjectID tap)
{
    const auto it = m_taps.find(tap);
    if (it == m_taps.end()) {
        return;
    }
    it->second.routing = true;
    routeTap(it->second);
}

bool Routing::stop(AudioObjectID tap)
{
    const auto it = m_taps.find(tap);
    if (it == m_taps.end()) {
        return false;
    }
    const bool wasRouting = it->second.routing;
    unrouteTap(it->second);
    return wasRouting;
}

void Routing::waitUntilLinked(AudioObjectID tap, std::uint32_t sinkNode)
{
    const auto it = m_taps.find(tap);
    if (it == m_taps.end()) {
        return;
    }
    // A stream given another target while it is still being moved keeps its old link as well (WirePlumber
    // 0.4): a rebuild that follows at once would leave the application heard twice. Streams it never links
    // (one that is going away) hold the main thread back only briefly.
    const Entry &entry = it->second;
    const PipeWireGraph &graph = m_session.graph();
    m_session.waitFor(
        [&] {
            return !m_session.connectedAndReady() ||
                   std::all_of(entry.routedNodes.begin(), entry.routedNodes.end(), [&](auto node) {
                       return graph.hasLink(node, sinkNode) || graph.processOfNode(node) == std::nullopt;
                   });
        },
        kRoutedLinkTimeout);
}

std::optional<std::string> Routing::chosenOutputOf(AudioObjectID tap) const
{
    const auto it = m_taps.find(tap);
    if (it == m_taps.end()) {
        return std::nullopt;
    }
    const PipeWireGraph &graph = m_session.graph();
    for (const AudioObjectID process : it->second.processes) {
        for (const std::uint32_t node : graph.nodesOf(process)) {
            // In the order the session manager obeys them: the metadata's target.object, its target.node,
            // then the stream's own.
            if (const auto *device = graph.deviceNamed(originalTarget(node).value_or(std::string()))) {
                return device->uid;
            }
            if (const auto *device = graph.legacyTargetOf(node)) {
                return device->uid;
            }
            if (const auto *device = graph.deviceNamed(graph.ownTargetOf(node))) {
                return device->uid;
            }
        }
    }
    return std::nullopt;
}

// --- What the session reports --------------------------------------------------------------------------

void Routing::connectionReady()
{
    // Node ids of an earlier connection mean nothing here; its hold entries, if the daemon kept them, are
    // cleared below with the tap entries of crashed instances.
    m_held.clear();
    m_wasHeld.clear();
    m_awaitingSince.clear();
    m_answeredAtOutput.clear();
    m_answered.clear();
    m_anchors.clear();
    clearStaleRouting();
    clearDefaultsNamingOurNodes();
}

void Routing::metadataReady()
{
    // A new "default" metadata has none of our hold entries: the streams were linked anew already.
    m_held.clear();
    clearStaleRouting();
    clearDefaultsNamingOurNodes();
    for (auto &[id, tap] : m_taps) {
        if (tap.routing && m_session.isCurrent(tap.connection)) {
            routeTap(tap);
        }
    }
}

void Routing::streamResolved(std::uint32_t node)
{
    // A new stream of a tapped process goes straight into its tap, on the registry event, before the
    // session manager's first link to the default output carries a sample.
    if (Entry *tap = tapCoveringNode(node); tap != nullptr) {
        routeNode(*tap, node);
        return;
    }
    holdNode(node);
}

void Routing::streamLinked(std::uint32_t node)
{
    // A PulseAudio stream on its way into a tap may have reached its next step: the hold sink, its anchor, or
    // an output device.
    Entry *tap = tapCoveringNode(node);
    if (tap != nullptr && tap->awaitingAnswer.contains(node)) {
        routeNode(*tap, node);
    }
}

void Routing::globalRemoved(std::uint32_t id)
{
    m_held.erase(id);
    m_wasHeld.erase(id);
    for (auto &[tapId, tap] : m_taps) {
        tap.routedNodes.erase(id);
        tap.awaitingAnswer.erase(id);
    }
    m_awaitingSince.erase(id);
    m_answeredAtOutput.erase(id);
    m_answered.erase(id);
    m_anchors.release(id);
}

// --- Routing entries -----------------------------------------------------------------------------------

Routing::Entry *Routing::tapCoveringNode(std::uint32_t node)
{
    const auto process = m_session.graph().processOfNode(node);
    if (!process) {
        return nullptr;
    }
    Entry *best = nullptr;
    for (auto &[id, tap] : m_taps) {
        if (!tap.routing || !m_session.isCurrent(tap.connection)) {
            continue;
        }
        if (std::find(tap.processes.begin(), tap.processes.end(), *process) == tap.processes.end()) {
            continue;
        }
        if (best == nullptr || tap.id > best->id) {
            best = &tap; // the newest tap wins during a rebuild
        }
    }
    return best;
}

void Routing::setTarget(std::uint32_t node, const char *sinkName)
{
    // By node.name, not serial: with a serial WirePlumber would remember the tap as the target of the
    // stream's media role and later route other applications into it.
    m_session.setMetadataProperty(node, "target.object", sinkName != nullptr ? "Spa:Id" : nullptr, sinkName);
}

std::optional<std::string> Routing::originalTarget(std::uint32_t node) const
{
    const auto &targets = m_session.graph().targetEntries();
    const auto entry = targets.find(node);
    if (entry == targets.end()) {
        return std::nullopt;
    }
    if (isHoldSinkName(entry->second)) {
        // A stream waiting there for its tap keeps what that tap saved; else only streams without an entry
        // of their own are held.
        for (const auto &[id, tap] : m_taps) {
            if (const auto saved = tap.priorTargets.find(node);
                tap.awaitingAnswer.contains(node) && saved != tap.priorTargets.end()) {
                return saved->second;
            }
        }
        return std::nullopt;
    }
    if (!isTapSinkName(entry->second)) {
        return entry->second;
    }
    for (const auto &[id, tap] : m_taps) {
        if (tap.sinkName != entry->second) {
            continue;
        }
        const auto saved = tap.priorTargets.find(node);
        return saved != tap.priorTargets.end() ? saved->second : std::nullopt;
    }
    return std::nullopt; // a tap sink of an earlier run: nothing of the user's to give back
}

void Routing::routeNode(Entry &tap, std::uint32_t node)
{
    if (!tap.priorTargets.contains(node)) {
        tap.priorTargets[node] = originalTarget(node);
    }
    tap.routedNodes.insert(node);
    m_held.erase(node);
    if (m_answeredAtOutput.contains(node)) {
        tap.awaitingAnswer.insert(node); // the hold timer routes it
        return;
    }
    // Every PulseAudio stream, not only a new one: a stream seen linked into an output device may have moved
    // on before PipeWire set that link up, and then it was never answered either.
    if (m_session.graph().isPulseStream(node) && !m_answered.contains(node) && !m_anchors.isAnchored(node)) {
        awaitAnswer(tap, node);
        return;
    }
    tap.awaitingAnswer.erase(node);
    m_awaitingSince.erase(node);
    setTarget(node, tap.sinkName.c_str());
}

void Routing::awaitAnswer(Entry &tap, std::uint32_t node)
{
    tap.awaitingAnswer.insert(node);
    // Without a hold sink the session manager links the stream to an output device, which answers it.
    if (!canHold()) {
        m_answeredAtOutput.emplace(node, std::chrono::steady_clock::now());
        armHoldTimer();
        return;
    }
    if (m_awaitingSince.try_emplace(node, std::chrono::steady_clock::now()).second) {
        armHoldTimer();
    }
    if (m_anchors.requested(node)) {
        return; // streamLinked routes it once the anchor is in the graph
    }
    const PipeWireGraph &graph = m_session.graph();
    const auto holdNode = graph.nodeNamed(m_holdSink);
    const auto entry = graph.targetEntries().find(node);
    const bool sentToHold = entry != graph.targetEntries().end() && entry->second == m_holdSink;
    // A stream sent to the hold sink is anchored once the session manager's links into it are there (they
    // show the ports it takes); one elsewhere with its ports known is anchored where it is, never moved.
    const bool ready = sentToHold ? holdNode && graph.hasLink(node, *holdNode)
                                  : holdNode && !graph.portsOf(node, PortKind::output).empty();
    if (ready && m_anchors.anchor(node, *holdNode)) {
        return;
    }
    if (ready && sentToHold) {
        m_session.log("Could not link a new PulseAudio stream into the hold sink; it waits there until " +
                      std::to_string(kHoldTimeout.count()) + " ms have passed");
        return;
    }
    if (!sentToHold) {
        setTarget(node, m_holdSink.c_str());
    }
}

void Routing::routeTap(Entry &tap)
{
    const auto &targets = m_session.graph().targetEntries();
    for (const AudioObjectID process : tap.processes) {
        for (const std::uint32_t node : m_session.graph().nodesOf(process)) {
            // A stream already in the sink is left alone: the same entry written again is a change the
            // session manager acts on.
            const auto entry = targets.find(node);
            const bool inSink =
                tap.routedNodes.contains(node) && entry != targets.end() && entry->second == tap.sinkName;
            if (!inSink && tapCoveringNode(node) == &tap) {
                routeNode(tap, node);
            }
        }
    }
}

void Routing::unrouteTap(Entry &tap)
{
    tap.routing = false;
    if (!m_session.isCurrent(tap.connection) || !m_session.hasMetadata()) {
        return;
    }
    std::set<std::uint32_t> nodes = tap.routedNodes;
    for (const AudioObjectID process : tap.processes) {
        for (const std::uint32_t node : m_session.graph().nodesOf(process)) {
            nodes.insert(node);
        }
    }
    const auto &targets = m_session.graph().targetEntries();
    for (const std::uint32_t node : nodes) {
        const auto entry = targets.find(node);
        // Entries that a newer tap took over stay as they are.
        const bool ours =
            entry != targets.end() && (entry->second == tap.sinkName ||
                                       (tap.awaitingAnswer.contains(node) && entry->second == m_holdSink));
        if (!ours) {
            continue;
        }
        if (Entry *successor = tapCoveringNode(node); successor != nullptr) {
            successor->priorTargets.try_emplace(node, tap.priorTargets[node]);
            routeNode(*successor, node);
            continue;
        }
        // Back to where the stream was before we tapped it: the default output, or the output another
        // mixer or the user had chosen for it.
        const auto prior = tap.priorTargets.find(node);
        const bool hadTarget = prior != tap.priorTargets.end() && prior->second.has_value();
        setTarget(node, hadTarget ? prior->second->c_str() : nullptr);
        m_awaitingSince.erase(node);
        m_anchors.release(node);
    }
    tap.routedNodes.clear();
    tap.awaitingAnswer.clear();
}

void Routing::clearStaleRouting()
{
    if (!m_session.hasMetadata()) {
        return;
    }
    const PipeWireGraph &graph = m_session.graph();
    int cleared = 0;
    for (const auto &entry : graph.targetEntries()) {
        const std::string &target = entry.second;
        if ((!isTapSinkName(target) && !isHoldSinkName(target)) || graph.hasNodeNamed(target)) {
            continue;
        }
        const bool ours = target == m_holdSink ||
                          std::any_of(m_taps.begin(), m_taps.end(),
                                      [&](const auto &tap) { return tap.second.sinkName == target; });
        if (ours) {
            continue;
        }
        setTarget(entry.first, nullptr);
        ++cleared;
    }
    if (cleared > 0) {
        m_session.log("Cleared " + std::to_string(cleared) + " routing entries left by an earlier run");
    }
}

void Routing::clearDefaultsNamingOurNodes()
{
    if (!m_session.hasMetadata()) {
        return;
    }
    std::vector<std::pair<std::string, std::string>> stale;
    for (const auto &[key, name] : m_session.graph().configuredDefaults()) {
        if (isOwnNodeName(name)) {
            stale.emplace_back(key, name);
        }
    }
    for (const auto &[key, name] : stale) {
        m_session.setMetadataProperty(0, key.c_str(), nullptr, nullptr);
        m_session.log("Removed the default " + key + " left by an earlier run: it named our node " + name);
    }
}

// --- Held streams --------------------------------------------------------------------------------------

void Routing::setHoldSink(std::string sinkName, std::weak_ptr<Connection> connection)
{
    m_holdSink = std::move(sinkName);
    m_holdConnection = std::move(connection);
}

bool Routing::canHold() const
{
    return !m_holdSink.empty() && m_session.isCurrent(m_holdConnection) && m_session.hasMetadata() &&
           m_session.graph().hasNodeNamed(m_holdSink);
}

void Routing::holdNode(std::uint32_t node)
{
    if (!canHold()) {
        return;
    }
    // The streams of a connection's first picture resolve before its hold sink exists: they were playing
    // before we came and are never held.
    if (m_held.contains(node) || m_wasHeld.contains(node)) {
        return;
    }
    // A stream sent somewhere by the user or another mixer goes there; a hold would only delay it.
    if (originalTarget(node).has_value()) {
        return;
    }
    setTarget(node, m_holdSink.c_str());
    m_held.emplace(node, std::chrono::steady_clock::now());
    m_wasHeld.insert(node);
    armHoldTimer();
}

void Routing::releaseHeld(std::uint32_t node)
{
    m_held.erase(node);
    const auto &targets = m_session.graph().targetEntries();
    // An entry someone else set meanwhile stays. Ours may not have come back from the server yet.
    if (const auto entry = targets.find(node); entry == targets.end() || isHoldSinkName(entry->second)) {
        setTarget(node, nullptr);
    }
}

bool Routing::releaseAllHeld()
{
    const bool any = !m_held.empty();
    while (!m_held.empty()) {
        releaseHeld(m_held.begin()->first);
    }
    return any;
}

void Routing::releaseUnclaimed(const std::vector<AudioObjectID> &processes)
{
    const PipeWireGraph &graph = m_session.graph();
    std::vector<std::uint32_t> unclaimed;
    for (const auto &[node, since] : m_held) {
        const auto process = graph.processOfNode(node);
        if (!process || std::find(processes.begin(), processes.end(), *process) != processes.end()) {
            unclaimed.push_back(node);
        }
    }
    for (const std::uint32_t node : unclaimed) {
        releaseHeld(node);
    }
}

void Routing::onHoldTimer()
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::uint32_t> expired;
    for (const auto &[node, since] : m_held) {
        if (now - since >= kHoldTimeout) {
            expired.push_back(node);
        }
    }
    if (!expired.empty()) {
        m_session.log("Released " + std::to_string(expired.size()) + " new streams no tap took within " +
                      std::to_string(kHoldTimeout.count()) + " ms");
    }
    for (const std::uint32_t node : expired) {
        releaseHeld(node);
    }
    std::vector<std::uint32_t> unanswered;
    for (const auto &[node, since] : m_awaitingSince) {
        if (now - since >= kHoldTimeout) {
            unanswered.push_back(node);
        }
    }
    if (!unanswered.empty()) {
        m_session.log("Let " + std::to_string(unanswered.size()) +
                      " PulseAudio streams go to the default output: not answered on the hold sink within " +
                      std::to_string(kHoldTimeout.count()) + " ms");
    }
    for (const std::uint32_t node : unanswered) {
        letUnansweredGo(node);
    }
    std::vector<std::uint32_t> answered;
    for (auto &[node, since] : m_answeredAtOutput) {
        if (now - since < kHoldTimeout) {
            continue;
        }
        if (m_session.graph().pulseStreamNeverAtDevice(node)) {
            since = now; // not linked into an output device yet: a while from when it is
        } else {
            answered.push_back(node);
        }
    }
    for (const std::uint32_t node : answered) {
        m_answeredAtOutput.erase(node);
        m_answered.insert(node);
        if (Entry *tap = tapCoveringNode(node); tap != nullptr) {
            routeNode(*tap, node);
        }
    }
    armHoldTimer();
}

void Routing::letUnansweredGo(std::uint32_t node)
{
    // Linked to the default output it is answered there once that link is set up (within milliseconds, but
    // nothing tells us when), and the hold timer routes it into its tap a while later (onHoldTimer).
    m_awaitingSince.erase(node);
    m_anchors.release(node);
    m_answeredAtOutput.insert_or_assign(node, std::chrono::steady_clock::now());
    for (auto &[id, tap] : m_taps) {
        if (tap.awaitingAnswer.contains(node)) {
            const auto prior = tap.priorTargets.find(node);
            const bool hadTarget = prior != tap.priorTargets.end() && prior->second.has_value();
            setTarget(node, hadTarget ? prior->second->c_str() : nullptr);
        }
    }
}

void Routing::armHoldTimer()
{
    if (m_holdTimer == nullptr || (m_held.empty() && m_awaitingSince.empty() && m_answeredAtOutput.empty())) {
        return;
    }
    auto first = std::chrono::steady_clock::time_point::max();
    for (const auto &[node, since] : m_held) {
        first = std::min(first, since);
    }
    for (const auto &[node, since] : m_awaitingSince) {
        first = std::min(first, since);
    }
    for (const auto &[node, since] : m_answeredAtOutput) {
        first = std::min(first, since);
    }
    const auto wait =
        std::max(std::chrono::nanoseconds(1), first + kHoldTimeout - std::chrono::steady_clock::now());
    timespec value{};
    value.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
    value.tv_nsec = static_cast<long>(wait.count() % 1000000000);
    pw_loop_update_timer(m_session.loop(), m_holdTimer, &value, nullptr, false);
}

} // namespace hal::pipewire
