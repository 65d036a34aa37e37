#include "base/main_thread.h"

#include <atomic>
#include <thread>

#include <glib.h>

namespace vn {

namespace {

std::atomic<std::thread::id> main_thread_id{};

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void set_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

bool is_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void post(std::function<void()> closure) {
    auto* boxed = new std::function<void()>(std::move(closure));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, boxed, delete_posted);
}

}  // namespace vn
