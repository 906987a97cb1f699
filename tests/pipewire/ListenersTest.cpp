// The backend's listeners on their own: one delivery per burst of a property's changes, and a burst of one
// property never covers another's (the restart after a lost connection comes right behind the output
// devices of the new one).
#include "PipeWireListeners.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace {

using hal::PropertySelector;

TEST(PipeWireListeners, EachPropertyIsDeliveredOncePerBurstAndNoneCoversAnother)
{
    std::vector<std::function<void()>> queue;
    hal::pipewire::Listeners listeners(
        [&queue](std::function<void()> task) { queue.push_back(std::move(task)); });
    const std::vector<PropertySelector> selectors{
        hal::kAudioHardwarePropertyProcessObjectList, hal::kAudioHardwarePropertyDefaultOutputDevice,
        hal::kAudioHardwarePropertyOutputDevices, hal::kAudioHardwarePropertyServiceRestarted};
    std::vector<PropertySelector> heard;
    for (const PropertySelector selector : selectors) {
        listeners.add(selector, [&heard, selector](std::span<const hal::PropertyAddress> addresses) {
            ASSERT_EQ(addresses.size(), 1U);
            EXPECT_EQ(addresses.front().selector, selector);
            heard.push_back(selector);
        });
    }
    // Each property twice in a row, in the order a new connection reports them.
    for (const PropertySelector selector : selectors) {
        listeners.post(selector);
        listeners.post(selector);
    }
    for (auto &task : std::exchange(queue, {})) {
        task();
    }
    EXPECT_EQ(heard, selectors);

    // Once delivered, the next change is heard again.
    heard.clear();
    listeners.post(hal::kAudioHardwarePropertyServiceRestarted);
    for (auto &task : std::exchange(queue, {})) {
        task();
    }
    EXPECT_EQ(heard, std::vector<PropertySelector>{hal::kAudioHardwarePropertyServiceRestarted});
}

} // namespace
