// The audio-hardware interface on PipeWire: each call checks its arguments and translates onto the session
// (graph, listeners), the tap streams and the routing. What a refresh asks (the snapshot, string
// properties of devices and processes) comes from the published snapshot, without the loop lock; what it
// changes (held streams it lets go, the hold sink) is posted to the loop thread. The tap worker's calls take
// the lock.
#include "PipeWireHardwareImpl.h"

#include "PipeWireNames.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace hal {

std::vector<std::string> pipeWireOwnNodeNamePrefixes()
{
    std::vector<std::string> prefixes;
    for (const std::string_view prefix : pipewire::kOwnNodeNamePrefixes) {
        prefixes.emplace_back(prefix);
    }
    return prefixes;
}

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

using pipewire::isSystem;

namespace {

using pipewire::Session;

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
