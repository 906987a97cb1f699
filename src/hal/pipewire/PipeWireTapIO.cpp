#include "PipeWireTapIO.h"

#include "PipeWireStream.h"

#include <algorithm>
#include <cstring>

namespace hal::pipewire {

void runTapCycle(TapIO &io) noexcept
{
    pw_buffer *in = pw_stream_dequeue_buffer(io.capture);
    const Stream *holder = io.playback.load(std::memory_order_acquire);
    pw_stream *playback = holder != nullptr ? holder->drivable() : nullptr;
    pw_buffer *out = playback != nullptr ? pw_stream_dequeue_buffer(playback) : nullptr;

    if (out != nullptr && out->buffer->n_datas > 0 && out->buffer->datas[0].data != nullptr) {
        spa_data &dst = out->buffer->datas[0];
        AudioBuffer input{kStreamChannels, 0, nullptr};
        if (in != nullptr && in->buffer->n_datas > 0 && in->buffer->datas[0].data != nullptr) {
            const spa_data &src = in->buffer->datas[0];
            const std::uint32_t offset = std::min(src.chunk->offset, src.maxsize);
            const std::uint32_t size = std::min(src.chunk->size, src.maxsize - offset);
            input.data = static_cast<std::uint8_t *>(src.data) + offset;
            input.byteSize = size - size % kStreamFrameBytes;
        }
        // The cycle's frame count is the tapped chunk's, not a buffer's capacity.
        const std::uint32_t frames = std::min(input.byteSize, dst.maxsize) / kStreamFrameBytes;
        AudioBuffer output{kStreamChannels, frames * kStreamFrameBytes, dst.data};
        const AudioBufferList inputList{1, &input};
        AudioBufferList outputList{1, &output};
        const IOBlock *block = io.block.load(std::memory_order_acquire);
        if (block != nullptr && *block) {
            (*block)(inputList, outputList);
        } else {
            std::memset(dst.data, 0, output.byteSize);
        }
        dst.chunk->offset = 0;
        dst.chunk->stride = static_cast<std::int32_t>(kStreamFrameBytes);
        dst.chunk->size = output.byteSize;
    }
    if (in != nullptr) {
        pw_stream_queue_buffer(io.capture, in);
    }
    if (out != nullptr) {
        pw_stream_queue_buffer(playback, out);
    }
    if (playback != nullptr) {
        pw_stream_trigger_process(playback);
    }
}

void drainDataLoop(pw_data_loop *loop)
{
    pw_data_loop_invoke(
        loop, [](spa_loop *, bool, std::uint32_t, const void *, std::size_t, void *) { return 0; }, 0,
        nullptr, 0, true, nullptr);
}

} // namespace hal::pipewire
