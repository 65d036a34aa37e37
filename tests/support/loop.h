// Waiting in tests with a deadline, never a fixed sleep: on the GLib main loop, or beside it for what is
// watched from outside (processes, files).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <glib.h>

namespace vn::test {

// Runs the default main context until cond() holds or the time is up; returns cond(). It sleeps in the loop,
// not beside it, so that what the loop delivers is handled the moment it arrives; a tick wakes it to look at
// the condition and the clock.
inline bool run_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!cond() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return cond();
}

// Starts an asynchronous call that hands its value to a completion, and runs the loop until the value is
// there; none when it did not come in time. The value is shared with the completion, which may still run late.
template <typename T, typename Start>
std::optional<T> await_value(Start start, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto got = std::make_shared<std::optional<T>>();
    start([got](T value) { *got = std::move(value); });
    run_until([&] { return got->has_value(); }, limit);
    return *got;
}

// Runs the loop for a while (to see that something does NOT happen).
inline void run_for(std::chrono::milliseconds span) {
    run_until([] { return false; }, span);
}

// Calls check() every 5 ms on the loop for as long as it lives: what a test watches while the code under test
// waits by turning the loop itself.
class Watch {
public:
    explicit Watch(std::function<void()> check) : check_(std::move(check)) {
        id_ = g_timeout_add(
            5,
            [](gpointer p) -> gboolean {
                static_cast<Watch*>(p)->check_();
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    ~Watch() { g_source_remove(id_); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    std::function<void()> check_;
    guint id_ = 0;
};

// Checks cond() every 50 ms, without running any loop, until it holds or the time is up; returns cond().
inline bool poll_until(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace vn::test
