#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <system_error>
#include <thread>

#include "quality/guard.h"

namespace vn {

namespace {

// Events and the page reload go through the window shell; log lines to the log file.
class ShellEffects final : public MemWatchEffects {
public:
    ShellEffects(const shell::AppHandle& app, const LogSink& log) : app_(app), log_(log) {}

    void emit_mem_debug(const std::string& text) override { app_.emit("mem-debug", text); }
    void emit_mem_reload(std::uint64_t total_mb) override { app_.emit("mem-reload", total_mb); }
    void reload_main_page() override {
        if (auto main = app_.get_webview(std::string(shell::kMainWindowLabel)))
            (void)main->eval("window.location.reload()");
    }
    void log(const std::string& line) override { log_(line); }

private:
    const shell::AppHandle& app_;
    const LogSink& log_;
};

using Reply = std::promise<std::vector<ProcessEntry>>;

// Runs on the main thread with the main web view: its process list goes back over the one-pass channel once
// the browser has answered.
void send_webview_processes(const webview::PlatformWebView& platform, std::shared_ptr<Reply> reply) {
    auto send = [reply](std::vector<ProcessEntry> list) {
        try {
            reply->set_value(std::move(list));
        } catch (const std::future_error&) {}
    };
    const auto view = platform.controller ? platform.controller->webview() : nullptr;
    if (!view) return send({});
    webview_processes(*view, std::move(send));
}

}  // namespace

void mem_watch_pass(const shell::AppHandle& app, MemWatch& watch, ProcessSnapshot& snapshot, const LogSink& log) {
    auto sender = std::make_shared<Reply>();
    std::future<std::vector<ProcessEntry>> receiver = sender->get_future();
    if (auto main = app.get_webview(std::string(shell::kMainWindowLabel))) {
        // The closure takes the only sending end: should the shell drop it unrun, the wait ends at once.
        (void)main->with_webview([sender = std::move(sender)](webview::PlatformWebView platform) {
            send_webview_processes(platform, sender);
        });
    }

    std::vector<ProcessEntry> reply;
    if (receiver.wait_for(kMemWatchReplyWait) == std::future_status::ready) {
        try {
            reply = receiver.get();
        } catch (const std::future_error&) {}
    }
    ShellEffects effects(app, log);
    watch.pass(reply, snapshot, BROWSER_PID.load(std::memory_order_relaxed), effects);
}

void mem_watch_loop(shell::AppHandle app, LogSink log) {
    MemWatch watch(static_cast<std::uint32_t>(getpid()));
    log(watch.limit_line());
    const auto snapshot = new_process_snapshot();
    std::this_thread::sleep_for(kMemWatchFirstPause);
    for (;;) {
        mem_watch_pass(app, watch, *snapshot, log);
        std::this_thread::sleep_for(kMemWatchInterval);
    }
}

void mem_watch_thread_main(shell::AppHandle app, LogSink log) { mem_watch_loop(std::move(app), std::move(log)); }

void spawn_mem_watch_thread(shell::AppHandle app, LogSink log) {
    try {
        std::thread([app = std::move(app), log = std::move(log)]() mutable {
            mem_watch_thread_main(std::move(app), std::move(log));
        }).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
        std::abort();
    }
}

}  // namespace vn
