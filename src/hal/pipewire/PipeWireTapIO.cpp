/*
 * Runs one audio cycle of a tap on the data thread. Each port's buffer is borrowed for the length
 * of the call by a PortBuffer, the IO block renders from the inputs to the outputs, and the
 * buffers return to PipeWire when the function ends. The main thread talks to the cycle only
 * through the atomics in TapIO, and uses drainDataLoop to wait until a running cycle is over.
 */
#include "PipeWireTapIO.h"

#include <pipewire/filter.h>

#include <algorithm>
#include <cstring>

namespace hal::pipewire {

namespace {

// A port's buffer for this cycle: none when the port has none (not linked yet) or it carries no memory.
struct PortBuffer {
    void *port = nullptr;
    pw_buffer *buffer = nullptr;
    spa_data *data = nullptr;

    explicit PortBuffer(void *p) noexcept : port(p)
    {
        buffer = port != nullptr ? pw_filter_dequeue_buffer(port) : nullptr;
        if (buffer != nullptr && buffer->buffer->n_datas > 0 && buffer->buffer->datas[0].data != nullptr) {
            data = &buffer->buffer->datas[0];
        }
    }
    // Queueing here returns the buffer on each way out of the cycle, the early return included. A
    // copy would queue the same buffer twice, which is why copying and moving are deleted.
    ~PortBuffer()
    {
        if (buffer != nullptr) {
            pw_filter_queue_buffer(port, buffer);
        }
    }
    PortBuffer(const PortBuffer &) = delete;
    PortBuffer &operator=(const PortBuffer &) = delete;
    PortBuffer(PortBuffer &&) = delete;
    PortBuffer &operator=(PortBuffer &&) = delete;

    // maxsize is in bytes: 4096 bytes hold 1024 float frames.
    [[nodiscard]] std::uint32_t capacity() const noexcept
    {
        return data != nullptr ? data->maxsize / static_cast<std::uint32_t>(sizeof(float)) : 0;
    }
    [[nodiscard]] AudioBuffer audio(std::uint32_t frames) const noexcept
    {
        if (data == nullptr) {
            return {1, 0, nullptr};
        }
        return {1, frames * static_cast<std::uint32_t>(sizeof(float)), data->data};
    }
    void markWritten(std::uint32_t frames) const noexcept
    {
        if (data != nullptr) {
            data->chunk->offset = 0;
            data->chunk->stride = sizeof(float);
            data->chunk->size = frames * static_cast<std::uint32_t>(sizeof(float));
            data->chunk->flags = 0;
        }
    }
};

} // namespace

void runTapCycle(TapIO &io, std::uint32_t frames) noexcept
{
    const PortBuffer inL(io.inputs[0]);
    const PortBuffer inR(io.inputs[1]);
    const PortBuffer outL(io.outputs[0]);
    const PortBuffer outR(io.outputs[1]);
    // With no output memory there is nothing to render into, so the block is not called; the input
    // buffers still go back.
    if (outL.data == nullptr && outR.data == nullptr) {
        return;
    }
    // The shortest buffer limits all channels: a cycle of 1024 frames with one port of 2048 bytes
    // runs 512 frames, so the block cannot write past the end of any of them.
    for (const PortBuffer *port : {&inL, &inR, &outL, &outR}) {
        if (port->data != nullptr) {
            frames = std::min(frames, port->capacity());
        }
    }
    std::array<AudioBuffer, kTapChannels> inputs{inL.audio(frames), inR.audio(frames)};
    std::array<AudioBuffer, kTapChannels> outputs{outL.audio(frames), outR.audio(frames)};
    const AudioBufferList inputList{kTapChannels, inputs.data()};
    AudioBufferList outputList{kTapChannels, outputs.data()};
    // The acquire pairs with the release store in TapStreams::start(), so the block is seen fully
    // built.
    const IOBlock *block = io.block.load(std::memory_order_acquire);
    if (block != nullptr && *block) {
        (*block)(inputList, outputList);
    } else {
        // Output buffers are reused and may hold old samples, so silence has to be written.
        for (const AudioBuffer &out : outputs) {
            if (out.data != nullptr) {
                std::memset(out.data, 0, out.byteSize);
            }
        }
    }
    // Samples of 0.8 and 0.6 become 0.4 and 0.3, and a mono port that sums them gets 0.7 rather
    // than 1.4.
    if (io.halveOutputs.load(std::memory_order_relaxed)) {
        for (const AudioBuffer &out : outputs) {
            auto *samples = static_cast<float *>(out.data);
            for (std::uint32_t i = 0; samples != nullptr && i < frames; ++i) {
                samples[i] *= 0.5F;
            }
        }
    }
    outL.markWritten(frames);
    outR.markWritten(frames);
}

void drainDataLoop(pw_data_loop *loop)
{
    pw_data_loop_invoke(
        loop, [](spa_loop *, bool, std::uint32_t, const void *, std::size_t, void *) { return 0; }, 0,
        nullptr, 0, true, nullptr);
}

} // namespace hal::pipewire
