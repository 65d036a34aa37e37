// Inside the shell: the browser behind every web view, and the one way windows and child web views are
// made and forgotten. Not for use outside src/shell.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/app_state.h"

namespace vn::shell {

// The browser behind every web view, started on first need. Main thread only.
Result<std::shared_ptr<webview::ShellRuntime>> ensure_runtime(const std::shared_ptr<AppState>& app);

// Ends the browser (before the program ends or starts again). Main thread only.
void stop_runtime(const std::shared_ptr<AppState>& app);

// What a new web view is: a window (no parent) or a child of the window `parent_label` at `bounds`.
struct NewWebview {
    std::string label;
    std::string url;
    std::string parent_label;  // empty: a top-level window
    Rect bounds;
    std::vector<InitScript> init_scripts;
    // Windows only.
    std::string title;
    bool resizable = true;
    bool focused = false;
    std::optional<std::pair<double, double>> min_inner_size;
};

// The new web view of a window's settings: its inner size at least its minimum.
NewWebview new_window(const WebviewWindowSettings& settings);
// The new child web view of a window at a logical rectangle of its client area.
NewWebview new_child(const std::string& window_label, const ChildWebviewSettings& settings, Rect logical);

// Creates the web view and registers it under its label; it is forgotten when it closes. Main thread only.
Result<std::shared_ptr<WebviewEntry>> create_and_register(const std::shared_ptr<AppState>& app, NewWebview wanted);

// The registry entry of a web view, or null.
std::shared_ptr<WebviewEntry> entry_of(const std::shared_ptr<AppState>& app, const webview::ShellWebView* view);

// The open child web views of a window: they sit over its client area, move and close with it.
std::vector<std::shared_ptr<WebviewEntry>> children_of(const std::shared_ptr<AppState>& app,
                                                       const WebviewEntry& window);

// The labels of the open web views (windows only, or all), in order of creation.
enum class Which { windows, all };
std::vector<std::string> labels(const std::shared_ptr<AppState>& app, Which which);

// The address a web view loads: full addresses stay, paths go to the program's own origin.
std::string resolve_page_url(const std::string& url);

}  // namespace vn::shell
