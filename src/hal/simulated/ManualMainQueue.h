// A main queue that runs nothing until it is pumped: tests decide exactly when listener callbacks run.
#pragma once

#include "AudioHardware.h"

#include <deque>
#include <functional>
#include <memory>
#include <utility>

namespace hal {

class ManualMainQueue {
public:
    // The queue to hand to a hardware implementation. It may outlive this object; tasks posted after it
    // died are dropped.
    [[nodiscard]] MainQueue queue()
    {
        return
            [weak = std::weak_ptr<std::deque<std::function<void()>>>(m_tasks)](std::function<void()> task) {
                if (auto tasks = weak.lock()) {
                    tasks->push_back(std::move(task));
                }
            };
    }

    // Runs the posted tasks, including those posted while pumping, and returns how many ran.
    int pump()
    {
        int ran = 0;
        while (!m_tasks->empty()) {
            auto task = std::move(m_tasks->front());
            m_tasks->pop_front();
            task();
            ++ran;
        }
        return ran;
    }

    [[nodiscard]] std::size_t pending() const { return m_tasks->size(); }

private:
    std::shared_ptr<std::deque<std::function<void()>>> m_tasks =
        std::make_shared<std::deque<std::function<void()>>>();
};

} // namespace hal
