// Inside the shell: the state every application handle shares, and the windows and web views known by
// label. Not for use outside src/shell.
#pragma once

#include <glib.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/single_instance.h"
#include "shell/task_runtime.h"
#include "shell/tray.h"
#include "webview/webview.h"

namespace vn::shell {

// One window or child web view.
struct WebviewEntry {
    std::string label;
    bool is_window = true;
    std::string parent_label;
    // Main thread only.
    std::shared_ptr<webview::ShellWebView> view;
    // Guarded by the registry's mutex.
    std::string title;
    bool skip_taskbar = false;
    bool resizable = true;
    std::optional<std::pair<double, double>> min_inner_size;
    bool closed = false;
    // Main thread only: execution context -> event names the page listens to there.
    std::map<int, std::set<std::string>> listeners;

    // The label of the window this web view belongs to: its own for a window.
    const std::string& window_label() const { return is_window ? label : parent_label; }
};

struct WebviewRegistry {
    std::mutex mu;
    std::vector<std::shared_ptr<WebviewEntry>> entries;  // in creation order
    // Main thread only.
    std::shared_ptr<webview::ShellRuntime> runtime;
    std::string data_dir;
    std::function<void(std::string_view)> log;
    // 0: the runtime's own.
    unsigned renderer_unresponsive_ms = 0;
    // Labels whose web view is being set up (under mu): the loop turns while the browser sets one up, and a
    // second request for the same label must not make a second web view meanwhile.
    std::set<std::string> being_created;
    bool shutting_down = false;

    std::shared_ptr<WebviewEntry> find(const std::string& label) {
        std::lock_guard lock(mu);
        for (auto& e : entries)
            if (e->label == label && !e->closed) return e;
        return nullptr;
    }
};

// Application state shared by every handle.
struct AppState {
    Context context;
    std::vector<Plugin> plugins;
    CommandHandler invoke_handler;
    SetupHook setup;
    GMainLoop* loop = nullptr;
    std::atomic<int> exit_code{0};
    // Windows and web views by label, and the browser behind them.
    std::shared_ptr<WebviewRegistry> webviews;
    std::once_flag tasks_once;
    std::unique_ptr<TaskRuntime> tasks;
    // The tray icon, kept until the program ends.
    std::unique_ptr<TrayIcon> tray;
    bool plugins_stopped = false;
    // Main thread only: the claim on the session bus, what a later start of the program does here, and
    // whether one came before that was set.
    std::unique_ptr<SingleInstance> instance;
    std::function<void(const AppHandle&)> on_second_start;
    bool second_start_waiting = false;

    // The plugins' work ends before the task runtime that may run it goes.
    ~AppState() { stop_plugins(*this); }

    friend void stop_plugins(AppState& state) {
        if (std::exchange(state.plugins_stopped, true)) return;
        for (auto& p : state.plugins)
            if (p.stop) p.stop();
    }
};

}  // namespace vn::shell
