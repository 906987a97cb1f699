// The audio-hardware interface on PipeWire: each call checks its arguments and translates onto the session
// (graph, listeners), the tap streams and the routing. What a refresh asks (the snapshot, string
// properties of devices and processes) comes from the published snapshot, without the loop lock; what it
// changes (held streams it lets go, the hold sink) is posted to the loop thread. The tap worker's calls take
// the lock.
#include "PipeWireHardware.h"

#include "PipeWireHoldSink.h"
#include "PipeWireNames.h"
#include "PipeWireRouting.h"
#include "PipeWireSession.h"
#include "PipeWireTapStreams.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

namespace hal {

std::vector<std::string> pipeWireOwnNodeNamePrefixes()
{
    std::vector<std::string> prefixes;
    for (const std::string_view prefix : pipewire::kOwnNodeNamePrefixes) {
        prefixes.emplace_back(prefix);
    }
    return prefixes;
}

// Released in reverse order of declaration: the routing first (the streams go back to where they were and
// held streams are let go, confirmed), then the hold sink and the tap streams, then the session with the
// connection and the loop thread.
struct PipeWireHardware::Impl {
    explicit Impl(PipeWireHardwareOptions options);
    // Nothing posted runs once the members it reaches begin to go.
    ~Impl();
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;
    Impl(Impl &&) = delete;
    Impl &operator=(Impl &&) = delete;

    // On the loop thread (posted when the listeners change, and run when a connection is ready), so the
    // main thread never waits for it. New streams are held back only while someone listens to the process
    // list: the listener is who decides about them (taps them or lets them go). The current connection has
    // its hold sink while there is one, and the routing knows it; without, held streams are let go and the
    // sink goes after them (on one connection the server takes the entries' removal first).
    void updateHoldSink();
    // Main thread: the listeners of the process list changed.
    void processListListenersChanged(int change);

    std::function<std::optional<std::string>(std::int32_t pid)> resolveAppId;
    pipewire::Session session;
    pipewire::TapStreams taps;
    pipewire::HoldSink hold;
    pipewire::Routing routing;
    // Written on the main thread, read on the loop thread: how many listeners of the process list there are.
    std::atomic<int> processListListeners{0};
    // Main thread only: bundle identifiers resolved per process object.
    std::map<AudioObjectID, std::optional<std::string>> bundleIDs;
};

PipeWireHardware::Impl::Impl(PipeWireHardwareOptions options)
    : resolveAppId(std::move(options.resolveAppId)),
      session({std::move(options.mainQueue), std::move(options.log), std::move(options.applicationName),
               options.ownPid}),
      taps(session), hold(session), routing(session)
{
    pipewire::Session::Lock lock(session);
    session.setReadyTask([this] { updateHoldSink(); });
}

PipeWireHardware::Impl::~Impl()
{
    pipewire::Session::Lock lock(session);
    session.setReadyTask({});
    session.dropPosted();
}

void PipeWireHardware::Impl::processListListenersChanged(int change)
{
    processListListeners.fetch_add(change, std::memory_order_relaxed);
    session.post([this] { updateHoldSink(); });
}

void PipeWireHardware::Impl::updateHoldSink()
{
    if (processListListeners.load(std::memory_order_relaxed) == 0) {
        if (hold.name().empty()) {
            return;
        }
        routing.releaseAllHeld();
        routing.setHoldSink({}, {});
        hold.drop();
        return;
    }
    const bool had = !hold.name().empty() && session.isCurrent(hold.connection());
    if (!had && hold.ensure()) {
        routing.setHoldSink(hold.name(), hold.connection());
    }
}

namespace {

using pipewire::Session;

bool isSystem(AudioObjectID object)
{
    return object == kAudioObjectSystemObject;
}

std::string lowerUuid(std::string_view text)
{
    if (text.size() != 36) {
        return {};
    }
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const auto c = static_cast<unsigned char>(out[i]);
        if (dash ? c != '-' : std::isxdigit(c) == 0) {
            return {};
        }
        out[i] = static_cast<char>(std::tolower(c));
    }
    return out;
}

// Publishes the snapshot again as a call that changed an aggregate's path ends, still under the lock: the
// registry announces links, not an aggregate that started, moved or went.
class RepublishOnExit {
public:
    explicit RepublishOnExit(Session &session) : m_session(session) {}
    ~RepublishOnExit() { m_session.republish(); }
    RepublishOnExit(const RepublishOnExit &) = delete;
    RepublishOnExit &operator=(const RepublishOnExit &) = delete;
    RepublishOnExit(RepublishOnExit &&) = delete;
    RepublishOnExit &operator=(RepublishOnExit &&) = delete;

private:
    Session &m_session;
};

bool knownSelector(PropertySelector s)
{
    return s == kAudioHardwarePropertyProcessObjectList || s == kAudioHardwarePropertyDefaultOutputDevice ||
           s == kAudioHardwarePropertyServiceRestarted || s == kAudioHardwarePropertyOutputDevices;
}

} // namespace

PipeWireHardware::PipeWireHardware(PipeWireHardwareOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options)))
{
    m_impl->session.start();
}

PipeWireHardware::~PipeWireHardware() = default;

bool PipeWireHardware::isConnected() const
{
    Session::Lock lock(m_impl->session);
    return m_impl->session.connectedAndReady();
}

std::size_t PipeWireHardware::cachedBundleIDCount() const
{
    return m_impl->bundleIDs.size();
}

std::shared_ptr<const HardwareSnapshot> PipeWireHardware::snapshot()
{
    if (auto published = m_impl->session.publishedSnapshot()) {
        return published;
    }
    // Before the first connection was ready there is nothing to know yet.
    static const auto kNothingYet = std::make_shared<const HardwareSnapshot>();
    return kNothingYet;
}

OSStatus PipeWireHardware::getPropertyDataSize(AudioObjectID object, const PropertyAddress &address,
                                               std::uint32_t &outSize)
{
    Session::Lock lock(m_impl->session);
    const auto &graph = m_impl->session.graph();
    if (isSystem(object)) {
        if (address.selector == kAudioHardwarePropertyProcessObjectList) {
            outSize = static_cast<std::uint32_t>(graph.processObjectIDs().size() * sizeof(AudioObjectID));
            return noErr;
        }
        if (address.selector == kAudioHardwarePropertyOutputDevices) {
            outSize = static_cast<std::uint32_t>(graph.deviceIDs().size() * sizeof(AudioObjectID));
            return noErr;
        }
        if (address.selector == kAudioHardwarePropertyDefaultOutputDevice) {
            outSize = sizeof(AudioObjectID);
            return noErr;
        }
        return -EINVAL;
    }
    if (graph.process(object) != nullptr && address.selector == kAudioProcessPropertyPID) {
        outSize = sizeof(std::int32_t);
        return noErr;
    }
    if (graph.process(object) != nullptr && address.selector == kAudioProcessPropertyIsCall) {
        outSize = sizeof(std::uint32_t);
        return noErr;
    }
    if (m_impl->taps.isAggregate(object)) {
        if (address.selector != kAudioAggregateDevicePropertyReachesOutput) {
            return -EINVAL;
        }
        outSize = sizeof(std::uint32_t);
        return noErr;
    }
    return graph.process(object) != nullptr || graph.device(object) != nullptr ? -EINVAL : -ENOENT;
}

OSStatus PipeWireHardware::getPropertyData(AudioObjectID object, const PropertyAddress &address,
                                           std::uint32_t &ioSize, void *data)
{
    Session::Lock lock(m_impl->session);
    const auto &graph = m_impl->session.graph();
    if (data == nullptr && ioSize > 0) {
        return -EINVAL;
    }
    if (isSystem(object) && address.selector == kAudioHardwarePropertyProcessObjectList) {
        const auto ids = graph.processObjectIDs();
        // Bundle identifiers are cached per process object; the ones that went are forgotten here. The list
        // is in creation order, and IDs only grow, so it is sorted.
        std::erase_if(m_impl->bundleIDs, [&](const auto &cached) {
            return !std::binary_search(ids.begin(), ids.end(), cached.first);
        });
        const std::size_t n = std::min<std::size_t>(ids.size(), ioSize / sizeof(AudioObjectID));
        if (n > 0) {
            std::memcpy(data, ids.data(), n * sizeof(AudioObjectID));
        }
        ioSize = static_cast<std::uint32_t>(n * sizeof(AudioObjectID));
        return noErr;
    }
    if (isSystem(object) && address.selector == kAudioHardwarePropertyOutputDevices) {
        const auto ids = graph.deviceIDs();
        const std::size_t n = std::min<std::size_t>(ids.size(), ioSize / sizeof(AudioObjectID));
        if (n > 0) {
            std::memcpy(data, ids.data(), n * sizeof(AudioObjectID));
        }
        ioSize = static_cast<std::uint32_t>(n * sizeof(AudioObjectID));
        return noErr;
    }
    if (isSystem(object) && address.selector == kAudioHardwarePropertyDefaultOutputDevice) {
        if (ioSize < sizeof(AudioObjectID)) {
            return -EINVAL;
        }
        const AudioObjectID device = graph.defaultOutput().value_or(kAudioObjectUnknown);
        std::memcpy(data, &device, sizeof device);
        ioSize = sizeof(AudioObjectID);
        return noErr;
    }
    if (isSystem(object)) {
        return -EINVAL;
    }
    const auto *process = graph.process(object);
    if (process != nullptr && address.selector == kAudioProcessPropertyPID) {
        if (ioSize < sizeof(std::int32_t)) {
            return -EINVAL;
        }
        std::memcpy(data, &process->pid, sizeof(std::int32_t));
        ioSize = sizeof(std::int32_t);
        return noErr;
    }
    if (process != nullptr && address.selector == kAudioProcessPropertyIsCall) {
        if (ioSize < sizeof(std::uint32_t)) {
            return -EINVAL;
        }
        const std::uint32_t isCall = process->soundClass == pipewire::SoundClass::call ? 1 : 0;
        std::memcpy(data, &isCall, sizeof isCall);
        ioSize = sizeof isCall;
        return noErr;
    }
    if (m_impl->taps.isAggregate(object)) {
        if (address.selector != kAudioAggregateDevicePropertyReachesOutput ||
            ioSize < sizeof(std::uint32_t)) {
            return -EINVAL;
        }
        const std::uint32_t reaches =
            m_impl->session.connectedAndReady() && m_impl->taps.reachesOutput(object) ? 1 : 0;
        std::memcpy(data, &reaches, sizeof reaches);
        ioSize = sizeof reaches;
        return noErr;
    }
    return process != nullptr || graph.device(object) != nullptr ? -EINVAL : -ENOENT;
}

namespace {

// A string property of an output device or a process object as the snapshot has it: noErr (out set),
// -EINVAL for a property the object does not have, or -ENOENT when the snapshot does not know the object.
// A process whose application id the server does not know gives noErr, out absent, and its PID to resolve.
OSStatus snapshotStringProperty(const HardwareSnapshot &snapshot, AudioObjectID object,
                                PropertySelector selector, std::optional<std::string> &out,
                                std::optional<std::int32_t> &pidToResolve)
{
    for (const OutputSnapshot &device : snapshot.outputs) {
        if (device.id != object) {
            continue;
        }
        if (selector == kAudioObjectPropertyName) {
            out = device.name;
            return noErr;
        }
        if (selector == kAudioDevicePropertyDeviceUID) {
            out = device.uid;
            return noErr;
        }
        return -EINVAL;
    }
    for (const ProcessSnapshot &process : snapshot.processes) {
        if (process.id != object) {
            continue;
        }
        if (selector != kAudioProcessPropertyBundleID) {
            return -EINVAL;
        }
        out = process.appId; // the event sounds' id, or a portal's
        if (!out) {
            pidToResolve = process.pid;
        }
        return noErr;
    }
    return -ENOENT;
}

} // namespace

OSStatus PipeWireHardware::getStringProperty(AudioObjectID object, const PropertyAddress &address,
                                             std::optional<std::string> &out)
{
    std::optional<std::int32_t> pid;
    std::optional<std::string> known;
    // Devices and processes from the published snapshot, without the lock; only a tap's property takes it.
    const auto published = m_impl->session.publishedSnapshot();
    const OSStatus fromSnapshot =
        published ? snapshotStringProperty(*published, object, address.selector, known, pid) : -ENOENT;
    if (fromSnapshot == -EINVAL || (fromSnapshot == noErr && !pid)) {
        out = std::move(known);
        return fromSnapshot;
    }
    if (fromSnapshot == -ENOENT) {
        Session::Lock lock(m_impl->session);
        if (!m_impl->taps.hasTap(object)) {
            // Before the first connection was ready nothing is published yet.
            if (const auto *device = m_impl->session.graph().device(object); device != nullptr) {
                HardwareSnapshot early;
                early.outputs.push_back({device->id, device->uid, device->name});
                return snapshotStringProperty(early, object, address.selector, out, pid);
            }
            return -ENOENT;
        }
        if (address.selector != kAudioTapPropertyOwnOutputUID) {
            return -EINVAL;
        }
        out = m_impl->routing.chosenOutputOf(object);
        return noErr;
    }
    // The resolver reads /proc and desktop entries: outside the lock, once per process object.
    auto &cache = m_impl->bundleIDs;
    if (const auto cached = cache.find(object); cached != cache.end()) {
        out = cached->second;
        return noErr;
    }
    std::optional<std::string> id;
    if (m_impl->resolveAppId) {
        id = m_impl->resolveAppId(*pid);
    }
    if (id) {
        id = pipewire::sanitizeText(*id);
    }
    cache[object] = id;
    out = id;
    return noErr;
}

OSStatus PipeWireHardware::addPropertyListener(AudioObjectID object, const PropertyAddress &address,
                                               ListenerCallback callback, ListenerToken &outToken)
{
    if (!isSystem(object)) {
        return -ENOENT;
    }
    if (!knownSelector(address.selector) || !callback) {
        return -EINVAL;
    }
    outToken = m_impl->session.listeners().add(address.selector, std::move(callback));
    if (address.selector == kAudioHardwarePropertyProcessObjectList) {
        m_impl->processListListenersChanged(1);
    }
    return noErr;
}

OSStatus PipeWireHardware::removePropertyListener(AudioObjectID object, const PropertyAddress &address,
                                                  ListenerToken token)
{
    if (!isSystem(object)) {
        return -ENOENT;
    }
    if (!m_impl->session.listeners().remove(address.selector, token)) {
        return -ENOENT;
    }
    if (address.selector == kAudioHardwarePropertyProcessObjectList) {
        m_impl->processListListenersChanged(-1);
    }
    return noErr;
}

OSStatus PipeWireHardware::createProcessTap(const TapDescription &description, AudioObjectID &outTapID)
{
    outTapID = kAudioObjectUnknown;
    const std::string uuid = lowerUuid(description.uuid);
    if (uuid.empty() || description.processes.empty()) {
        return -EINVAL;
    }
    auto &session = m_impl->session;
    auto &taps = m_impl->taps;
    auto &routing = m_impl->routing;
    Session::Lock lock(session);
    if (!session.connectedAndReady()) {
        return -ENOTCONN;
    }
    for (const AudioObjectID process : description.processes) {
        if (session.graph().process(process) == nullptr) {
            return -ENOENT;
        }
    }
    if (taps.tapWithUuid(uuid)) {
        return -EEXIST;
    }
    AudioObjectID tap = kAudioObjectUnknown;
    if (const OSStatus status = taps.createTap(uuid, description.name, tap); status != noErr) {
        return status;
    }
    routing.addTap(tap, taps.sinkNameOf(tap), description.processes, taps.connectionOf(tap));
    outTapID = tap;
    return noErr;
}

OSStatus PipeWireHardware::destroyProcessTap(AudioObjectID tapID)
{
    auto &session = m_impl->session;
    auto &taps = m_impl->taps;
    auto &routing = m_impl->routing;
    Session::Lock lock(session);
    const RepublishOnExit republish(session);
    if (!taps.hasTap(tapID)) {
        return -ENOENT;
    }
    const bool wasRouting = routing.stop(tapID);
    if (wasRouting && taps.isOnCurrentConnection(tapID) && session.sync() == noErr) {
        // The sink goes only once the session manager has moved every stream out of it (back to the default
        // output, or into a newer tap): a stream whose sink vanished under it would be linked anew.
        const std::uint32_t sinkNode = taps.sinkNodeOf(tapID);
        session.waitFor(
            [&] { return !session.connectedAndReady() || !session.graph().hasLinkInto(sinkNode); });
    }
    taps.destroyTap(tapID);
    routing.removeTap(tapID);
    return noErr;
}

OSStatus PipeWireHardware::setTapProcesses(AudioObjectID tapID, const std::vector<AudioObjectID> &processes)
{
    // Asked by a refresh: checked against the published snapshot, and the routing follows on the loop thread,
    // so the main thread never waits for the lock.
    if (processes.empty()) {
        return -EINVAL;
    }
    const auto published = m_impl->session.publishedSnapshot();
    for (const AudioObjectID process : processes) {
        if (!published ||
            std::none_of(published->processes.begin(), published->processes.end(),
                         [process](const ProcessSnapshot &known) { return known.id == process; })) {
            return -ENOENT;
        }
    }
    m_impl->session.post([impl = m_impl.get(), tapID, processes] {
        if (impl->taps.hasTap(tapID)) { // a tap destroyed meanwhile takes nothing
            impl->routing.setProcesses(tapID, processes);
        }
    });
    return noErr;
}

OSStatus PipeWireHardware::createAggregateDevice(const AggregateDeviceDescription &description,
                                                 AudioObjectID &outDeviceID)
{
    outDeviceID = kAudioObjectUnknown;
    if (description.taps.size() != 1) {
        return -EINVAL;
    }
    const std::string tapUuid = lowerUuid(description.taps.front().uid);
    auto &session = m_impl->session;
    auto &taps = m_impl->taps;
    auto &routing = m_impl->routing;
    Session::Lock lock(session);
    const RepublishOnExit republish(session);
    if (!session.connectedAndReady()) {
        return -ENOTCONN;
    }
    const auto tap = taps.tapWithUuid(tapUuid);
    if (!tap || !taps.isOnCurrentConnection(*tap)) {
        return -ENOENT;
    }
    if (taps.hasAggregate(*tap)) {
        return -EBUSY;
    }
    const auto &graph = session.graph();
    // No master: no output is there yet, and the aggregate plays nowhere until it is moved to one.
    if (!description.master.empty()) {
        bool outputExists = false;
        if (const auto def = graph.defaultOutput()) {
            const auto *device = graph.device(*def);
            outputExists = device != nullptr && device->uid == description.master;
        }
        if (!outputExists && !graph.hasNodeNamed(description.master)) {
            return -ENOENT;
        }
        if (pipewire::isTapSinkName(description.master)) {
            return -EINVAL;
        }
    }
    // A stream that was sent to an output of its own before we tapped it goes on playing there, unless the
    // user chose the output for the application.
    const std::string output = description.masterChosen
                                   ? description.master
                                   : routing.chosenOutputOf(*tap).value_or(description.master);
    return taps.createAggregate(*tap, description.name, output, outDeviceID);
}

OSStatus PipeWireHardware::destroyAggregateDevice(AudioObjectID deviceID)
{
    Session::Lock lock(m_impl->session);
    const RepublishOnExit republish(m_impl->session);
    return m_impl->taps.destroyAggregate(deviceID);
}

OSStatus PipeWireHardware::moveAggregateDevice(AudioObjectID deviceID, const std::string &outputUID)
{
    auto &session = m_impl->session;
    Session::Lock lock(session);
    const RepublishOnExit republish(session);
    if (!session.connectedAndReady()) {
        return -ENOTCONN;
    }
    if (outputUID.empty() || pipewire::isTapSinkName(outputUID)) {
        return -EINVAL;
    }
    if (!session.graph().hasNodeNamed(outputUID)) {
        return -ENOENT;
    }
    return m_impl->taps.moveAggregate(deviceID, outputUID);
}

std::unique_ptr<IOQueue> PipeWireHardware::makeIOQueue(const std::string & /*label*/)
{
    // Every IO proc runs on PipeWire's one data thread; the queue's drain waits for that thread.
    return m_impl->taps.makeIOQueue();
}

OSStatus PipeWireHardware::createIOProcIDWithBlock(AudioObjectID deviceID, IOQueue & /*queue*/, IOBlock block,
                                                   IOProcID &outProcID)
{
    outProcID = 0;
    if (!block) {
        return -EINVAL;
    }
    Session::Lock lock(m_impl->session);
    const RepublishOnExit republish(m_impl->session);
    return m_impl->taps.createIOProc(deviceID, std::move(block), outProcID);
}

OSStatus PipeWireHardware::destroyIOProcID(AudioObjectID deviceID, IOProcID procID)
{
    Session::Lock lock(m_impl->session);
    const RepublishOnExit republish(m_impl->session);
    return m_impl->taps.destroyIOProc(deviceID, procID);
}

OSStatus PipeWireHardware::deviceStart(AudioObjectID deviceID, IOProcID procID)
{
    auto &session = m_impl->session;
    auto &taps = m_impl->taps;
    auto &routing = m_impl->routing;
    Session::Lock lock(session);
    const RepublishOnExit republish(session);
    const auto tap = taps.tapOfIOProc(deviceID, procID);
    if (!tap) {
        return -ENOENT;
    }
    if (!session.connectedAndReady() || !taps.isOnCurrentConnection(*tap)) {
        return -ENOTCONN;
    }
    // Without the "default" metadata nothing can be routed: the application would not be tapped at all.
    if (!session.hasMetadata()) {
        return -ENOENT;
    }
    if (const OSStatus status = taps.start(deviceID); status != noErr) {
        return status;
    }
    routing.start(*tap);
    if (const OSStatus status = session.sync(); status != noErr) {
        return status;
    }
    // The session manager has the new targets; wait until it has linked the streams into the tap.
    routing.waitUntilLinked(*tap, taps.sinkNodeOf(*tap));
    return noErr;
}

OSStatus PipeWireHardware::deviceStop(AudioObjectID deviceID, IOProcID procID)
{
    Session::Lock lock(m_impl->session);
    const RepublishOnExit republish(m_impl->session);
    return m_impl->taps.stop(deviceID, procID);
}

OSStatus PipeWireHardware::releaseUntappedStreams(const std::vector<AudioObjectID> &processes)
{
    // Called after every refresh: the loop thread lets them go, the main thread does not wait for it.
    m_impl->session.post([impl = m_impl.get(), processes] { impl->routing.releaseUnclaimed(processes); });
    return noErr;
}

std::unique_ptr<AudioHardware> makePipeWireHardware(PipeWireHardwareOptions options)
{
    return std::make_unique<PipeWireHardware>(std::move(options));
}

} // namespace hal
