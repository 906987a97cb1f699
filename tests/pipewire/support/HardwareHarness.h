// PipeWireHardware in a test: a main queue that the test pumps on its own thread, a resolver for the test
// players' application ids, and a small gain tap driven through the hardware interface the way the mixer's
// ProcessTap drives it.
#pragma once

#include "AudioHardware.h"
#include "PipeWireHardware.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pwtest {

// A MainQueue that accepts tasks from any thread and runs them when the test pumps.
class PumpedQueue {
public:
    hal::MainQueue queue();
    int pump();

private:
    std::shared_ptr<std::mutex> m_mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::deque<std::function<void()>>> m_tasks =
        std::make_shared<std::deque<std::function<void()>>>();
};

// Polls cond, pumping the queue in between.
bool pumpUntil(PumpedQueue &queue, const std::function<bool()> &cond, std::chrono::milliseconds timeout);

struct ProcessInfo {
    hal::AudioObjectID id = 0;
    std::int32_t pid = 0;
    std::optional<std::string> bundleID;
};
std::vector<ProcessInfo> processes(hal::AudioHardware &hw);
std::vector<hal::AudioObjectID> processObjectsOfPid(hal::AudioHardware &hw, std::int32_t pid);
std::optional<hal::AudioObjectID> defaultOutput(hal::AudioHardware &hw);
std::optional<std::string> stringProperty(hal::AudioHardware &hw, hal::AudioObjectID object,
                                          hal::PropertySelector s);

// A tap whose IO block copies the input times a gain, and remembers the input's peak.
class GainTap {
public:
    // Throws std::runtime_error with the failing step and status. The tap plays to the default output, or to
    // the node named `output`.
    GainTap(hal::AudioHardware &hw, std::vector<hal::AudioObjectID> processes, float gain,
            const std::string &output = {});
    ~GainTap();
    GainTap(const GainTap &) = delete;
    GainTap &operator=(const GainTap &) = delete;
    void setGain(float gain) { m_state->gain.store(gain); }
    float takePeak() { return m_state->peak.exchange(0.0F); }
    [[nodiscard]] hal::AudioObjectID aggregate() const { return m_aggregate; }
    void invalidate();

private:
    struct State {
        std::atomic<float> gain{1.0F};
        std::atomic<float> peak{0.0F};
    };
    hal::AudioHardware &m_hw;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::unique_ptr<hal::IOQueue> m_queue;
    hal::AudioObjectID m_tap = 0;
    hal::AudioObjectID m_aggregate = 0;
    hal::IOProcID m_proc = 0;
};

std::string newUuid();

} // namespace pwtest
