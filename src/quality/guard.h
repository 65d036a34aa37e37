// The playback guard on web views: hooks installed once per web view, the HLS master-playlist rewrite on the
// wire, the process list, the recovery from process failures and the memory watch thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quality/mem_watch.h"
#include "quality/process_list.h"
#include "quality/recovery.h"
#include "shell/app.h"
#include "sysinfo/process_info.h"
#include "webview/webview.h"

namespace vn {

// The host of the player's HLS media playlists and the host of its master-playlist endpoint: the two
// "Fetch.enable" patterns pause every response of the first that names "m3u8" and every response of the
// second's "/api/channel/hls/".
inline constexpr std::string_view kMediaPlaylistHost = "ttvnw.net";
inline constexpr std::string_view kMasterPlaylistHost = "usher.ttvnw.net";

// The "Fetch.enable" parameters built from the two hosts.
std::string fetch_enable_params();

// The browser process id of the last hooked web view that reported one; 0 until then.
extern std::atomic<std::uint32_t> BROWSER_PID;

// Where the guard writes its lines and keeps its restart marker; the program hands in its own log.
struct GuardLog {
    LogSink line;
    std::filesystem::path folder;
};

// What the ProcessFailed handler of one web view holds. `restart` is the window shell's restart; `stopping`
// tells whether the program is ending its browser itself (exit, restart), which is no browser failure.
struct ProcessFailedState {
    std::function<void()> restart;
    std::weak_ptr<webview::WebView> webview;
    std::function<bool()> stopping;
    GuardLog log;
};

// Installs the hooks on a new web view: low memory target, BROWSER_PID, the ProcessFailed handler, the
// "Fetch.requestPaused" handler, then "Network.enable", the cache switched off and "Fetch.enable".
// Reports nothing; a failed step only leaves its hook out. Main thread only.
void install_webview_hooks(const webview::PlatformWebView& platform, const shell::AppHandle& app, GuardLog log);

// As above with the restart and the stopping test given, so that tests can stand in for the window shell.
void install_webview_hooks(const webview::PlatformWebView& platform, std::function<void()> restart,
                           std::function<bool()> stopping, GuardLog log);

// The closure the window shell runs with a new web view's platform handle; holds its own application handle.
std::function<void(webview::PlatformWebView)> hook_webview_closure(shell::AppHandle app, GuardLog log);

// The handler of "Fetch.requestPaused": asks for the body; rewrite_master_playlist answers the request.
void on_fetch_request_paused(const std::shared_ptr<webview::WebView>& view, const std::string& params_json);

// Answers one paused response from the "Fetch.getResponseBody" outcome: fulfilled with the rewritten master
// playlist, or continued unchanged.
void rewrite_master_playlist(const std::string& request_id, webview::WebView& view, const webview::CallResult& body);

// The browser process and every process of the web view's environment, sorted by id, each id once. The list
// comes later, on the main thread, once the browser has answered (or has not within its time: then it holds
// at most the browser process).
void webview_processes(webview::WebView& view, std::function<void(std::vector<ProcessEntry>)> done);

// The handler of process failures; `args` may be absent (handled as a renderer that exited).
void on_process_failed(const ProcessFailedState& state, const webview::ProcessFailedArgs* args);

// The memory watch thread's body; never returns. Its lines go to `log`.
[[noreturn]] void mem_watch_loop(shell::AppHandle app, LogSink log);
[[noreturn]] void mem_watch_thread_main(shell::AppHandle app, LogSink log);

// Starts the memory watch thread, detached. A thread that cannot start ends the program at once with
// "failed to spawn thread: <system error>".
void spawn_mem_watch_thread(shell::AppHandle app, LogSink log);

// One pass of the memory watch, off the main thread: asks the main thread for the main web view's process
// list (waiting at most 10 seconds), measures, reports and acts.
void mem_watch_pass(const shell::AppHandle& app, MemWatch& watch, ProcessSnapshot& snapshot, const LogSink& log);

}  // namespace vn
