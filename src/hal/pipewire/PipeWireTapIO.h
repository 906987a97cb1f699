// The data thread's side of a tap: what its filter's process callback reads (atomics and the filter's own
// port buffers only), the cycle itself, and the drain that waits for the data thread.
#pragma once

#include "AudioHardware.h"

#include <pipewire/data-loop.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace hal::pipewire {

// Every tap carries stereo: the tap sink's monitor (FL, FR) in, the same two channels out.
inline constexpr std::uint32_t kTapChannels = 2;
inline constexpr std::array<std::string_view, kTapChannels> kTapChannelNames{"FL", "FR"};

// Lives at a stable address until the tap's filter is gone and the data loop has been drained.
struct TapIO {
    std::atomic<const IOBlock *> block{nullptr}; // the IO proc while the device is started
    // Both output channels feed one output port (a mono output): each carries half, so the port's sum is
    // the downmix.
    std::atomic<bool> halveOutputs{false};
    // The filter's port handles, set before the filter is connected.
    std::array<void *, kTapChannels> inputs{};
    std::array<void *, kTapChannels> outputs{};
};

// One graph cycle, called from the filter's process callback: the tapped audio of this cycle in (the tap
// sink's monitor, linked into the filter so it runs after the sink), the rendered audio out to the output,
// in the same cycle. Real-time: no allocation, lock, log or system call.
void runTapCycle(TapIO &io, std::uint32_t frames) noexcept;

// Returns once the data thread has run a no-op (a blocking invoke), so every cycle that was running or
// queued before has finished. Never call it on the data thread.
void drainDataLoop(pw_data_loop *loop);

// The IO queue of every IO proc: all of them run on PipeWire's one data thread.
class DataLoopQueue final : public IOQueue {
public:
    explicit DataLoopQueue(pw_data_loop *loop) : m_loop(loop) {}
    void drain() override { drainDataLoop(m_loop); }

private:
    pw_data_loop *m_loop;
};

} // namespace hal::pipewire
