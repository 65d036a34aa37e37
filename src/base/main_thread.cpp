/*
 * Records the main thread's id and hands closures to GLib's default main context, where an idle
 * source runs each heap-boxed closure once and its destroy notify deletes the box. run_loop_until
 * turns that context itself, with a one-shot timer so a blocking iteration cannot sleep past the
 * deadline.
 */
#include "base/main_thread.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#include <glib.h>

#include "base/glib_ptr.h"

namespace vn {

namespace {

// A default id matches no running thread, so is_main_thread is false until set_main_thread runs.
std::atomic<std::thread::id> main_thread_id{};

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

// Runs when the source goes, so the box is freed whether or not the closure ever ran.
void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void set_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

bool is_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void post(std::function<void()> closure) {
    auto* boxed = new std::function<void()>(std::move(closure));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, boxed, delete_posted);
}

bool run_loop_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
    if (done()) return true;
    // Rounding up keeps a deadline 0.4 ms away at 1 ms rather than 0, which would return false
    // early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The timer only wakes the loop at the deadline; the clock decides.
    bool expired = false;
    const GSourcePtr timer(g_timeout_source_new(static_cast<guint>(std::min<int64_t>(left.count(), G_MAXUINT))));
    g_source_set_callback(
        timer.get(),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(timer.get(), nullptr);
    bool ok = done();
    while (!ok && !expired && std::chrono::steady_clock::now() < deadline) {
        // Blocks until some source fires; the timer above guarantees one does by the deadline.
        g_main_context_iteration(nullptr, TRUE);
        ok = done();
    }
    return ok;
}

}  // namespace vn
