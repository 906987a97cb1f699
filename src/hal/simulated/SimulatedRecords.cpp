// The failure switches and the record of calls and created objects.
#include "SimulatedHardware.h"

#include "SimulatedObjects.h"

#include <algorithm>
#include <iterator>

namespace hal {

void SimulatedHardware::addFailure(Call call, Failure failure)
{
    m_failures.emplace_back(call, failure);
}

void SimulatedHardware::clearFailures()
{
    m_failures.clear();
}

// The first entry that fits wins, in the order of addFailure(); an unset selector or object fits
// any. A positive times counts down to 0, after which the entry is passed over: with times 2 the
// third call gets through. A negative times does not run out.
std::optional<SimulatedHardware::Failure> SimulatedHardware::takeFailure(Call call, std::uint64_t object,
                                                                         PropertySelector selector)
{
    for (auto &[failingCall, failure] : m_failures) {
        if (failingCall != call || failure.times == 0 ||
            (failure.selector && *failure.selector != selector) ||
            (failure.object && *failure.object != object)) {
            continue;
        }
        if (failure.times > 0) {
            --failure.times;
        }
        return failure;
    }
    return std::nullopt;
}

// Returns the entry's status even when recording is off, so callers can finish with it. The entry
// is copied, so its status and object must be set before.
OSStatus SimulatedHardware::record(CallRecord entry)
{
    if (m_options.recordCalls) {
        m_calls.push_back(entry);
    }
    return entry.status;
}

std::vector<SimulatedHardware::CallRecord> SimulatedHardware::calls(Call call) const
{
    std::vector<CallRecord> matching;
    std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(matching),
                 [call](const CallRecord &r) { return r.call == call; });
    return matching;
}

void SimulatedHardware::addObject(ObjectKind kind, std::uint64_t id, std::string name)
{
    m_objects.push_back({kind, id, std::move(name), true});
}

// The record is marked rather than erased, so m_objects keeps what was created while liveObjects()
// filters it.
void SimulatedHardware::markDestroyed(ObjectKind kind, std::uint64_t id)
{
    for (auto &object : m_objects) {
        if (object.kind == kind && object.id == id && object.live) {
            object.live = false;
        }
    }
}

std::vector<SimulatedHardware::ObjectRecord> SimulatedHardware::liveObjects() const
{
    std::vector<ObjectRecord> live;
    std::copy_if(m_objects.begin(), m_objects.end(), std::back_inserter(live),
                 [](const ObjectRecord &r) { return r.live; });
    return live;
}

} // namespace hal
