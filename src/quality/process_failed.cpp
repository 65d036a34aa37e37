/*
 * Reacts to web view process failures and lists a web view's processes. on_process_failed picks an
 * action by failure kind. A browser exit goes through restart_guard, which checks the stopping
 * test and the on-disk restart marker. A renderer exit reloads the view. A hung renderer must pass
 * the shared LAST_RENDERER_KILL clock, then gets its process list from webview_processes and has
 * its renderers killed once the browser answers.
 */
#include <chrono>
#include <thread>

#include "quality/guard.h"
#include "quality/recovery.h"

namespace vn {

void webview_processes(webview::WebView& view, std::function<void(std::vector<ProcessEntry>)> done) {
    const std::uint32_t browser = view.browser_process_id();
    const auto env = view.environment();
    // Without an environment, the list holds at most the browser process, and `done` runs
    // immediately.
    if (!env) {
        done(make_process_list(browser, {}));
        return;
    }
    // `done` runs later, inside the environment's callback. The browser id is captured now because
    // it was read before the wait.
    env->process_infos([browser, done = std::move(done)](std::vector<webview::ProcessInfo> listed) {
        std::vector<RawProcessInfo> infos;
        for (const webview::ProcessInfo& info : listed)
            infos.push_back({static_cast<std::int32_t>(info.pid), info.kind});
        done(make_process_list(browser, infos));
    });
}

namespace {

void restart_guard(const ProcessFailedState& state) {
    // A program that ends its browser itself also reports a browser exit; the stopping test
    // filters it out before the marker is touched.
    if (state.stopping && state.stopping()) return;
    state.log.line("!!! BROWSER morreu (kind=0) \xe2\x80\x94 WebView2 morta");
    if (!accept_restart(state.log.folder, unix_seconds_now())) {
        state.log.line(">>> restart SUPRIMIDO (loop? <5min do \xc3\xbaltimo)");
        return;
    }
    state.log.line(">>> reiniciando o app");
    // Blocks the handler's thread for 3 seconds before calling the restart.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    if (state.restart) state.restart();
}

void kill_hung_renderer(const ProcessFailedState& state) {
    {
        std::lock_guard lock(LAST_RENDERER_KILL.mutex);
        // The clock is tested and set under its mutex, so two hang reports at the same moment let
        // only one kill through.
        if (!LAST_RENDERER_KILL.accept(LAST_RENDERER_KILL.clock())) return;
    }
    state.log.line("!!! renderer TRAVADO (kind=2) -> kill do processo");
    // The list comes when the browser answers; the loop goes on meanwhile. The time of this kill is taken
    // already, so a second hang within the guard's 30 seconds waits for nothing.
    auto kill = [log = state.log.line](std::vector<ProcessEntry> entries) {
        const auto snapshot = new_process_snapshot();
        kill_hung_renderers(entries, *snapshot, log);
    };
    if (const auto view = state.webview.lock()) {
        webview_processes(*view, std::move(kill));
    } else {
        // With the view gone, the kill runs at once on an empty list, which only logs that no
        // renderer was found.
        kill({});
    }
}

}  // namespace

void on_process_failed(const ProcessFailedState& state, const webview::ProcessFailedArgs* args) {
    using Kind = webview::ProcessFailedKind;
    // A kind the runtime does not name passes through as its number.
    const std::int32_t kind = args ? args->kind : static_cast<std::int32_t>(Kind::renderer_exited);
    switch (static_cast<Kind>(kind)) {
        case Kind::browser_exited: restart_guard(state); break;
        case Kind::renderer_exited:
            state.log.line("!!! renderer caiu (kind=1) -> Reload()");
            if (const auto view = state.webview.lock()) (void)view->reload();
            break;
        case Kind::renderer_unresponsive: kill_hung_renderer(state); break;
        default: state.log.line("!!! ProcessFailed kind=" + std::to_string(kind) + " (auto-recupera)"); break;
    }
}

}  // namespace vn
