// Where one web view's window goes: a top-level window's place and page area, a child web view's rectangle inside
// its parent's window (or over it, where the display cannot put one window into another), the window manager's
// frame around it, and the curtain over a first window until its page has drawn. Each web view owns one.
#pragma once

#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview/webview.h"
#include "webview/x11_windows.h"

namespace vn::webview {

class ChromiumRuntime;
class WindowPlacement;

// What a web view's placement reaches outside itself: the runtime (the browser's connection and the display), the
// web view's target and own session, and the placements of the web views around it.
class PlacementContext {
public:
    // The runtime while it is there, whether the web view is open or not; none once it is gone.
    virtual std::shared_ptr<ChromiumRuntime> runtime() const = 0;
    // The runtime while the web view is open and its browser runs; none otherwise.
    virtual std::shared_ptr<ChromiumRuntime> live_runtime() const = 0;
    virtual bool is_closed() const = 0;
    // Whether the web view was made inside another one (whether that one is still there or not).
    virtual bool is_child() const = 0;
    virtual const std::string& target_id() const = 0;
    virtual const std::string& own_session() const = 0;
    // The placement of the web view this one was made inside, while it is there.
    virtual std::shared_ptr<WindowPlacement> parent_placement() const = 0;
    // The placements of the web views made inside this one.
    virtual std::vector<std::shared_ptr<WindowPlacement>> child_placements() const = 0;
    // The placements of the other open top-level web views, oldest first.
    virtual std::vector<std::shared_ptr<WindowPlacement>> window_placements() const = 0;
    // This placement for an answer that comes later: while it is handled, it keeps the web view.
    virtual std::weak_ptr<WindowPlacement> weak_placement() = 0;

protected:
    ~PlacementContext() = default;
};

// A child's rectangle inside its parent's window on the display, below what the browser draws at the top of the
// parent's window; a hidden view (one pixel) lies just outside the parent, which clips it away.
struct EmbeddedRect {
    int x = -1, y = -1, width = 1, height = 1;
    bool operator==(const EmbeddedRect&) const = default;
};
EmbeddedRect embedded_rect(Rect bounds, double parent_bars);

// The browser's bounds of a child that is a window of its own, so that its page lies over its parent's page area
// at its rectangle (a top-level web view passes no parent).
nlohmann::json separate_window_bounds(Rect bounds, double bars, const Rect* parent, double parent_bars);

// The page area's size in a window's bounds as the browser reports them; none unless it is a normal window.
std::optional<std::pair<double, double>> normal_size(const nlohmann::json& reply, double bars);

class WindowPlacement {
public:
    explicit WindowPlacement(PlacementContext& context) : context_(context) {}
    WindowPlacement(const WindowPlacement&) = delete;
    WindowPlacement& operator=(const WindowPlacement&) = delete;

    // The page area asked for when the web view is made, and the smallest the user may make it.
    void start(const WebViewOptions& options);
    // Takes the web view's window on the display (0: none found) as its own and reads what the browser draws
    // above the page in it.
    void adopt(ChromiumRuntime& rt, XWindowId window);
    // Makes the found window the program's window with the size asked for, or puts a child's window into its
    // parent's.
    Result<void> dress(ChromiumRuntime& rt, const WebViewOptions& options, XWindowId focused_before);
    // The first window shows only the page's colour until its page has drawn: the browser's own white before
    // it never shows. The window shows what the browser draws from the page's second animation frame on, once
    // its document has come, or after a while without one.
    void await_first_page(ChromiumRuntime& rt);
    bool awaiting_first_page() const { return awaiting_first_page_; }
    void lift_curtain_once_drawn();
    void lift_curtain();
    // Re-reads what the browser draws above the page and keeps the page area at its size.
    void refit();

    XWindowId xwindow() const { return xwindow_; }
    const Rect& bounds() const { return bounds_; }
    Result<void> set_bounds(Rect bounds);
    // These take the runtime the web view has found live.
    Rect current_bounds(ChromiumRuntime& rt);
    Insets window_insets();
    Result<void> focus(ChromiumRuntime& rt);
    Result<void> set_skip_taskbar(ChromiumRuntime& rt, bool skip);
    Result<void> minimize(ChromiumRuntime& rt);
    std::optional<Rect> screen_work_area(ChromiumRuntime& rt);

private:
    // The browser's id of a top-level window (asked once).
    Result<nlohmann::json> window_id();
    // Places a top-level window now: restored from maximised or minimised first, then moved and sized; a
    // refusal is the answer.
    Result<void> place_window(Rect bounds);
    // Takes the window manager's frame around the window as its own, when it names one.
    void read_frame(X11Windows& x);
    void place_embedded();
    // Sends a child that is a window of its own to its place over its parent.
    void apply_window_bounds();
    // Puts a new top-level window in the middle of the window it was opened from.
    void center_over_opener(ChromiumRuntime& rt);

    PlacementContext& context_;
    Rect bounds_;
    std::optional<std::pair<double, double>> min_size_;
    // The browser window that shows this web view, asked for once and kept: bounds change many times a second.
    nlohmann::json window_id_;
    // The window on the display (0: none known), and what the browser draws above the page in it.
    XWindowId xwindow_ = 0;
    double bars_height_ = 0;
    FrameExtents frame_;
    bool skip_taskbar_ = false;
    // The first window's page is loading while the window shows only the page's colour.
    bool awaiting_first_page_ = false;
    bool window_lookup_out_ = false;
    bool window_move_out_ = false;
    nlohmann::json window_bounds_sent_;
    gint64 last_move_us_ = 0;
    guint move_timer_ = 0;
};

}  // namespace vn::webview
