// The data thread's side of a tap: what its process callback reads (atomics and its own stream buffers
// only), the cycle itself, and the drain that waits for the data thread.
#pragma once

#include "AudioHardware.h"

#include <pipewire/data-loop.h>
#include <pipewire/stream.h>

#include <atomic>

namespace hal::pipewire {

class Stream;

// Lives at a stable address until both streams of the tap are gone and the data loop has been drained.
struct TapIO {
    std::atomic<const IOBlock *> block{nullptr};   // the IO proc while the device is started
    std::atomic<const Stream *> playback{nullptr}; // the aggregate's output stream, while it exists
    pw_stream *capture = nullptr;                  // the tap's own stream, set before it is connected
};

// One graph cycle, called from the capture stream's process callback: one buffer of tapped audio in, one
// buffer out to the output, then the playback stream is triggered, so the audio leaves in the same cycle.
// Real-time: no allocation, lock, log or system call.
void runTapCycle(TapIO &io) noexcept;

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
