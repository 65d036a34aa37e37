// The one hand-over of work to the main thread, the thread that runs GLib's default main loop.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace vn {

// How long a caller off the main thread waits for the main thread to do its part, and what it is told when the
// main thread did not.
inline constexpr std::chrono::seconds kMainThreadWait{30};
inline constexpr const char* kMainThreadLate = "the main thread did not answer in time";

// Records the calling thread as the main thread. The application calls it once, before its loop runs.
void set_main_thread();

// True on the thread recorded by set_main_thread.
bool is_main_thread();

// Queues the closure on the default main context; it runs there later, once, on the main thread. Safe from
// any thread, the main thread included (the closure then runs after the current work).
void post(std::function<void()> closure);

// Runs f on the main thread and returns its value: at once when called there, else posted and waited for at
// most `limit`. Nothing when the main thread did not run it in time (it may still run later).
template <typename F>
auto call_and_wait(F f, std::chrono::milliseconds limit) -> std::optional<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    if (is_main_thread()) return f();
    auto done = std::make_shared<std::promise<R>>();
    auto future = done->get_future();
    post([done, f = std::move(f)]() mutable { done->set_value(f()); });
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
}

// Runs f, which returns a Result, on the main thread and returns its Result: at once when called there, else
// posted and waited for at most `limit`. The error kMainThreadLate when the main thread did not run it in time
// (it may still run later).
template <typename F>
auto on_main(F f, std::chrono::milliseconds limit = kMainThreadWait) -> std::invoke_result_t<F&> {
    static_assert(is_result_v<std::invoke_result_t<F&>>, "on_main runs work that returns a Result");
    auto r = call_and_wait(std::move(f), limit);
    if (!r) return make_error(kMainThreadLate);
    return std::move(*r);
}

// Turns the main loop until done() is true or the deadline has passed; true when done. For the main thread,
// where a caller cannot go on without an answer: everything else the loop has to do (the page's commands, the
// tray, timers, other answers) goes on meanwhile, and done() is asked again after each of it.
bool run_loop_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);

// Turns the main loop for a while: the pause of a main-thread wait that polls for something no event tells.
inline void run_loop_for(std::chrono::milliseconds span) {
    run_loop_until([] { return false; }, std::chrono::steady_clock::now() + span);
}

}  // namespace vn
