#pragma once

#include <chrono>
#include <mutex>

#include "quality/recovery.h"

namespace vn::test {

// Stands a clock that moves only when the test says so in for the hung-renderer guard, with no kill
// remembered, so that "within 30 seconds" never depends on how fast the machine is.
class ManualKillClock {
public:
    ManualKillClock() {
        std::lock_guard lock(LAST_RENDERER_KILL.mutex);
        LAST_RENDERER_KILL.last.reset();
        LAST_RENDERER_KILL.clock = [this] { return now_; };
    }
    ~ManualKillClock() {
        std::lock_guard lock(LAST_RENDERER_KILL.mutex);
        LAST_RENDERER_KILL.last.reset();
        LAST_RENDERER_KILL.clock = std::chrono::steady_clock::now;
    }
    ManualKillClock(const ManualKillClock&) = delete;
    ManualKillClock& operator=(const ManualKillClock&) = delete;

    void advance(std::chrono::steady_clock::duration d) {
        std::lock_guard lock(LAST_RENDERER_KILL.mutex);
        now_ += d;
    }

private:
    // Read by the guard with its lock held.
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
};

}  // namespace vn::test
