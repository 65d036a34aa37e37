// Inside the shell: the registry of web views by label, the browser behind them and the page bridge's
// listeners. Not for use outside src/shell.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/webviews.h"
#include "webview/chromium_runtime.h"

namespace vn::shell {

struct WebviewEntry {
    std::string label;
    bool is_window = true;
    std::string parent_label;
    // Main thread only.
    std::shared_ptr<webview::ChromiumWebView> view;
    // Guarded by the registry's mutex.
    std::string title;
    bool skip_taskbar = false;
    bool resizable = true;
    std::optional<std::pair<double, double>> min_inner_size;
    Rect bounds;
    bool closed = false;
    // Main thread only: execution context -> event names the page listens to there.
    std::map<int, std::set<std::string>> listeners;
};

// How long a caller off the main thread waits for the main thread to do its part.
inline constexpr std::chrono::seconds kMainThreadWait{30};
inline constexpr const char* kMainThreadLate = "the main thread did not answer in time";

struct WebviewRegistry {
    std::mutex mu;
    std::vector<std::shared_ptr<WebviewEntry>> entries;  // in creation order
    // Main thread only.
    std::shared_ptr<webview::ChromiumRuntime> runtime;
    std::string data_dir;
    bool shutting_down = false;

    std::shared_ptr<WebviewEntry> find(const std::string& label) {
        std::lock_guard lock(mu);
        for (auto& e : entries)
            if (e->label == label && !e->closed) return e;
        return nullptr;
    }
};

// The browser behind every web view, started on first need. Main thread only.
Result<std::shared_ptr<webview::ChromiumRuntime>> ensure_runtime(const std::shared_ptr<AppState>& app);

// Ends the browser (before the program ends or starts again). Main thread only.
void stop_runtime(const std::shared_ptr<AppState>& app);

// Creates a top-level window with its web view. Main thread only.
Result<std::shared_ptr<WebviewEntry>> create_window_on_main(const std::shared_ptr<AppState>& app,
                                                            const WebviewWindowSettings& settings);

// Creates a child web view of a window at a logical rectangle. Main thread only.
Result<std::shared_ptr<WebviewEntry>> create_child_on_main(const std::shared_ptr<AppState>& app,
                                                           const std::string& window_label,
                                                           const ChildWebviewSettings& settings, Rect logical);

// Delivers a host event to every page of the local origin that listens to it. Main thread only.
void emit_on_main(const std::shared_ptr<AppState>& app, const std::string& event, const nlohmann::json& payload);

// The address a web view loads: full addresses stay, paths go to the program's own origin.
std::string resolve_page_url(const std::string& url);

}  // namespace vn::shell
