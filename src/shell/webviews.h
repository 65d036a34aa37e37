// Windows and web views of the shell, known by label. A window is a top-level web view; a child web view sits
// inside a window's client area at a logical rectangle. Positions in logical pixels equal physical ones here
// (scale factor 1: the browser draws without a display or at the display's own scale).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "webview/webview.h"

namespace vn::shell {

class AppHandle;
struct AppState;

using webview::Rect;

struct PhysicalPosition {
    int32_t x = 0;
    int32_t y = 0;
};

using InitScript = std::pair<std::string, webview::ScriptFrames>;

// The label of the program's main window: the one window whose page may call the program's own commands.
inline constexpr std::string_view kMainWindowLabel = "main";

// A top-level window with its web view.
struct WebviewWindowSettings {
    std::string label;
    // A full address, or a path of the program's own pages ("index.html").
    std::string url = "index.html";
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<std::pair<double, double>> min_inner_size;
    bool resizable = true;
    bool focused = true;
    std::vector<InitScript> init_scripts;
};

// A child web view of a window.
struct ChildWebviewSettings {
    std::string label;
    std::string url;
    std::vector<InitScript> init_scripts;
};

struct WebviewEntry;

// A handle to one web view (a window's or a child's). Copies share the web view. Every operation may be called
// from any thread: off the main thread it is carried out there and waited for (with_webview does not wait).
// Operations on a web view that is gone fail with "webview not found".
class WebviewHandle {
public:
    WebviewHandle() = default;
    WebviewHandle(std::shared_ptr<AppState> app, std::shared_ptr<WebviewEntry> entry)
        : app_(std::move(app)), entry_(std::move(entry)) {}

    const std::string& label() const;
    // True for a window's own web view, false for a child web view.
    bool is_window() const;
    // The label of the window a child web view belongs to; the own label for a window.
    std::string window_label() const;

    // Runs the closure on the main thread with the web view's platform handle (controller and environment):
    // at once when called there, else posted. Fails when the web view is gone.
    Result<void> with_webview(std::function<void(webview::PlatformWebView)> closure) const;
    // Evaluates a script in the top-level document; its outcome is not awaited.
    Result<void> eval(const std::string& script) const;
    Result<void> reload() const;
    // Logical placement: a child's rectangle in its window's client area, a window's position and inner size.
    Result<void> set_bounds(Rect logical) const;
    Rect bounds() const;
    // bounds(), a window's size first brought up to date with what the user may have made of it.
    Rect current_bounds() const;
    // A window's outer top-left corner in physical screen pixels (children: relative to their window).
    Result<void> set_position(PhysicalPosition position) const;
    // Moves the window to the centre of its screen.
    Result<void> center() const;
    Result<void> set_focus() const;
    // Whether the window has a task-bar button.
    Result<void> set_skip_taskbar(bool skip) const;
    bool skip_taskbar() const;
    // Iconifies the window (its task-bar button stays).
    Result<void> minimize() const;
    std::string title() const;
    std::string url() const;
    // Closes the web view (a window closes with its children).
    Result<void> close() const;

    explicit operator bool() const { return entry_ != nullptr; }

private:
    std::shared_ptr<AppState> app_;
    std::shared_ptr<WebviewEntry> entry_;
};

}  // namespace vn::shell
