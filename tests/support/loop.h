// Waiting in tests with a deadline, never a fixed sleep: on the GLib main loop, or beside it for what is
// watched from outside (processes, files).
#pragma once

#include <chrono>
#include <functional>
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

// Runs the loop for a while (to see that something does NOT happen).
inline void run_for(std::chrono::milliseconds span) {
    run_until([] { return false; }, span);
}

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
