// Where the program's windows go: a top-level window's place and page area, a child web view's rectangle inside
// its parent's window (or over it, where the display cannot put one window into another), and how a new
// window is dressed as the program's own.
#include "webview/window_placement.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "base/main_thread.h"
#include "webview/chromium_runtime.h"
#include "webview/runtime_parts.h"

namespace vn::webview {

using nlohmann::json;

namespace {

// The furthest a window can lie in window coordinates (16 bits, signed).
constexpr double kMaxWindowPosition = 32767;
// The browser paints a view's whole page area, seen or not, in the renderer its views share: one far past any
// screen takes that renderer seconds a frame and leaves every view on it without answers.
constexpr double kMaxViewExtent = 8192;

// One icon as the window manager reads it, after those before it: width, height, then one ARGB value per pixel.
void add_wm_icon(std::vector<unsigned long>& out, const WindowIcon& icon) {
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height) * 4)
        return;
    out.reserve(out.size() + 2 + icon.rgba.size() / 4);
    out.push_back(static_cast<unsigned long>(icon.width));
    out.push_back(static_cast<unsigned long>(icon.height));
    for (size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
        const auto* p = &icon.rgba[i];
        out.push_back((static_cast<unsigned long>(p[3]) << 24) | (static_cast<unsigned long>(p[0]) << 16) |
                      (static_cast<unsigned long>(p[1]) << 8) | p[2]);
    }
}

// What the browser draws above a page: its window's height less the page's.
constexpr const char* kBarsExpression = "outerHeight - innerHeight";

std::optional<double> bars_of(const json& reply) {
    const json& result = obj_field(reply, "result");
    auto v = result.find("value");
    if (v == result.end() || !v->is_number()) return std::nullopt;
    return std::max(0.0, v->get<double>());
}

std::optional<double> page_bars(CdpConnection& c, const std::string& session) {
    CdpReply r =
        c.call_sync("Runtime.evaluate", json{{"expression", kBarsExpression}, {"returnByValue", true}}, session);
    if (!r) return std::nullopt;
    return bars_of(r.value());
}

}  // namespace

// Every size of the icon, for the desktop to pick the one it draws at.
std::vector<unsigned long> wm_icon(const RuntimeOptions& o) {
    std::vector<unsigned long> out;
    for (const WindowIcon& icon : o.window_icons) add_wm_icon(out, icon);
    if (out.empty() && o.window_icon) add_wm_icon(out, *o.window_icon);
    return out;
}

json browser_bounds(Rect logical, const Rect* parent) {
    if (parent) {
        logical.x += parent->x;
        logical.y += parent->y;
    }
    return json{{"left", whole(logical.x)},
                {"top", whole(logical.y)},
                {"width", std::max(1, whole(logical.width))},
                {"height", std::max(1, whole(logical.height))}};
}

EmbeddedRect embedded_rect(Rect bounds, double parent_bars) {
    EmbeddedRect r;
    if (bounds.width > 1 || bounds.height > 1) {
        r.x = whole(std::clamp(bounds.x, 0.0, kMaxWindowPosition));
        r.y = whole(std::min(std::max(0.0, bounds.y) + parent_bars, kMaxWindowPosition));
        r.width = std::max(1, whole(std::min(bounds.width, kMaxViewExtent)));
        r.height = std::max(1, whole(std::min(bounds.height, kMaxViewExtent)));
    }
    return r;
}

json separate_window_bounds(Rect b, double bars, const Rect* parent, double parent_bars) {
    // The bars of both windows lie above their pages.
    if (parent) {
        b.x += parent->x;
        b.y += parent->y + parent_bars - bars;
    }
    b.height += bars;
    // Window coordinates reach no further than 16 bits; the window, bars included, is no larger than a view
    // can usefully be.
    b.x = std::min(b.x, kMaxWindowPosition);
    b.y = std::min(b.y, kMaxWindowPosition);
    b.width = std::min(b.width, kMaxViewExtent);
    b.height = std::min(b.height, kMaxViewExtent);
    return browser_bounds(b, nullptr);
}

std::optional<std::pair<double, double>> normal_size(const json& reply, double bars) {
    const json& b = obj_field(reply, "bounds");
    if (b.value("windowState", "") != "normal" || !b.contains("width") || !b["width"].is_number() ||
        !b.contains("height") || !b["height"].is_number())
        return std::nullopt;
    return std::pair{b["width"].get<double>(), std::max(1.0, b["height"].get<double>() - bars)};
}

void WindowPlacement::start(const WebViewOptions& o) {
    bounds_ = o.bounds;
    min_size_ = o.min_size;
}

void WindowPlacement::adopt(ChromiumRuntime& rt, XWindowId window) {
    xwindow_ = window;
    if (xwindow_) rt.x11()->hold_browser_keys(xwindow_);
    // What the browser draws above the page (a notice bar, the tab strip of a window without a display) counts
    // on top of the page area. A child's window is one of the parent's kind; it starts too small to be asked.
    if (auto parent = context_.parent_placement()) {
        bars_height_ = parent->bars_height_;
    } else if (auto bars = page_bars(rt.connection(), context_.own_session())) {
        bars_height_ = *bars;
    }
}

Result<void> WindowPlacement::dress(ChromiumRuntime& rt, const WebViewOptions& o, XWindowId focused_before) {
    X11Windows* x = rt.x11();
    if (auto parent = context_.parent_placement()) {
        if (xwindow_ && parent->xwindow_) {
            auto embedded = x->embed(xwindow_, parent->xwindow_, -1, -1, 1, 1);
            if (embedded) {
                place_embedded();
                // The new window took the focus for a moment; the user was typing in the one it went into.
                if (focused_before == parent->xwindow_) x->activate(parent->xwindow_);
                return success();
            }
        }
        // No display server to put one window into another: a separate window over the parent.
        xwindow_ = 0;
        apply_window_bounds();
        return success();
    }
    if (xwindow_) {
        WindowLook look;
        look.title = o.title;
        look.instance = rt.options().window_instance;
        look.class_name = rt.options().window_class;
        look.icon = wm_icon(rt.options());
        if (o.min_size) look.min_size = std::pair{whole(o.min_size->first), whole(o.min_size->second + bars_height_)};
        x->dress(xwindow_, std::move(look));
        frame_ = x->frame_extents(xwindow_);
    }
    // The page area gets the size asked for; where the window goes is the window manager's choice.
    auto id = window_id();
    if (!id) return id.error();
    CdpReply r = rt.connection().call_sync("Browser.setWindowBounds",
                                           json{{"windowId", id.value()},
                                                {"bounds",
                                                 {{"width", std::max(1, whole(o.bounds.width))},
                                                  {"height", std::max(1, whole(o.bounds.height + bars_height_))}}}},
                                           "");
    if (!r) return r.error();
    center_over_opener(rt);
    return success();
}

void WindowPlacement::center_over_opener(ChromiumRuntime& rt) {
    X11Windows* x = rt.x11();
    if (!x || !xwindow_) return;
    // The window the others open from: the oldest one (the main window while it is open).
    std::shared_ptr<WindowPlacement> opener;
    for (auto& candidate : context_.window_placements()) {
        if (candidate->xwindow_) {
            opener = candidate;
            break;
        }
    }
    // Over a window that is out of sight a new one would be out of sight too: there the window manager places it.
    if (!opener || x->parked(opener->xwindow_) || x->minimised(opener->xwindow_)) return;
    auto over = x->outer_rect(opener->xwindow_);
    if (!over) return;
    const FrameExtents f = x->frame_extents(xwindow_);
    const double outer_w = bounds_.width + f.left + f.right;
    const double outer_h = bounds_.height + bars_height_ + f.top + f.bottom;
    Rect b = bounds_;
    b.x = std::floor(over->x + (over->width - outer_w) / 2);
    b.y = std::floor(over->y + (over->height - outer_h) / 2);
    // Its title bar stays on the screen, where the user can take hold of it.
    const Rect area = x->work_area().value_or(Rect{0, 0, 0, 0});
    b.x = std::max(b.x, area.x);
    b.y = std::max(b.y, area.y);
    (void)set_bounds(b);
}

void WindowPlacement::await_first_page(ChromiumRuntime& rt) {
    awaiting_first_page_ = rt.x11() && rt.x11()->curtained(xwindow_);
}

Result<void> WindowPlacement::set_bounds(Rect b) {
    if (context_.is_closed()) return make_error("the web view is closed");
    if (!context_.is_child()) {
        // A window is placed at once, and the answer says whether it went where it was asked to.
        auto placed = place_window(b);
        if (!placed) return placed;
        bounds_ = b;
        return success();
    }
    bounds_ = b;
    if (xwindow_) {
        place_embedded();
    } else {
        apply_window_bounds();
    }
    return success();
}

Rect WindowPlacement::current_bounds(ChromiumRuntime& rt) {
    if (context_.is_child()) return bounds_;
    auto id = window_id();
    if (!id) return bounds_;
    // A maximised or iconified window's size is not its own, whatever the browser has heard of it so far; nor
    // is what the browser says of a window out of sight, which only the program places (the window manager's
    // last word on it, a maximised size included, can reach the browser after it was parked).
    X11Windows* x = rt.x11();
    if (x && xwindow_ && (x->parked(xwindow_) || x->maximised(xwindow_) || x->minimised(xwindow_))) return bounds_;
    CdpReply r = rt.connection().call_sync("Browser.getWindowBounds", json{{"windowId", id.value()}}, "");
    if (!r) return bounds_;
    if (auto now = normal_size(r.value(), bars_height_)) {
        bounds_.width = now->first;
        bounds_.height = now->second;
    }
    return bounds_;
}

Result<json> WindowPlacement::window_id() {
    if (!window_id_.is_null()) return window_id_;
    auto rt = context_.live_runtime();
    if (!rt) return make_error("the web view is closed");
    CdpReply r = rt->connection().call_sync("Browser.getWindowForTarget", json{{"targetId", context_.target_id()}}, "");
    if (!r) return r.error();
    if (!r->is_object() || !r->contains("windowId")) return make_error("the browser names no window for the web view");
    window_id_ = std::move((*r)["windowId"]);
    return window_id_;
}

void WindowPlacement::read_frame(X11Windows& x) {
    FrameExtents now = x.frame_extents(xwindow_);
    if (now.left || now.top || now.right || now.bottom) frame_ = now;
}

Result<void> WindowPlacement::place_window(Rect b) {
    auto rt = context_.runtime();
    if (!rt || !rt->running()) return make_error("the browser is not running");
    auto& c = rt->connection();
    auto id = window_id();
    if (!id) return id.error();
    X11Windows* x = rt->x11();
    const bool managed = x && xwindow_ && !x->parked(xwindow_);
    // A maximised or minimised window keeps its place until it is a normal window again.
    CdpReply r = c.call_sync("Browser.getWindowBounds", json{{"windowId", id.value()}}, "");
    if (!r) return r.error();
    std::string state = str_field(obj_field(r.value(), "bounds"), "windowState");
    // The window manager's word holds: the browser may not have heard yet what it did to the window.
    const bool wm_says_other = managed && (x->maximised(xwindow_) || x->minimised(xwindow_));
    bool size_known = true;
    bool maximised_before = false;
    if ((!state.empty() && state != "normal") || wm_says_other) {
        if (!state.empty() && state != "normal") {
            r = c.call_sync("Browser.setWindowBounds",
                            json{{"windowId", id.value()}, {"bounds", {{"windowState", "normal"}}}}, "");
            if (!r) return r.error();
        }
        // The browser may still be catching up with the maximised size and hand it back as the normal one.
        std::optional<std::pair<int, int>> maximised_size;
        if (managed && x->maximised(xwindow_)) maximised_size = x->size(xwindow_);
        if (managed) x->restore(xwindow_);
        // The window manager gives the window its own size back in its own time, and the browser hears of it
        // later still; until both have, the size read is the maximised one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            r = c.call_sync("Browser.getWindowBounds", json{{"windowId", id.value()}}, "");
            if (!r) return r.error();
            if (!managed) break;
            const auto seen = normal_size(r.value(), bars_height_);
            const auto actual = x->size(xwindow_);
            if (seen && actual && actual != maximised_size && !x->maximised(xwindow_) && !x->minimised(xwindow_) &&
                whole(seen->first) == actual->first && whole(seen->second + bars_height_) == actual->second)
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                size_known = false;
                break;
            }
            run_loop_for(std::chrono::milliseconds(10));
        }
        // The window manager may still hand back the maximised size after it has said the window is normal
        // again; a window that was maximised gets the size the program last knew as its own.
        if (maximised_size) size_known = false;
        maximised_before = maximised_size.has_value() || state == "maximized";
        state = str_field(obj_field(r.value(), "bounds"), "windowState");
    }
    // A move keeps the size the window has (the user may have resized it since the program last sized it; not
    // while it is out of sight).
    if (size_known && !(x && xwindow_ && x->parked(xwindow_)) && b.width == bounds_.width &&
        b.height == bounds_.height) {
        if (auto now = normal_size(r.value(), bars_height_)) {
            b.width = now->first;
            b.height = now->second;
        }
    }
    const int width = std::max(1, whole(b.width));
    const int height = std::max(1, whole(b.height + bars_height_));
    json bounds{{"left", whole(b.x)}, {"top", whole(b.y)}, {"width", width}, {"height", height}};
    if (x && xwindow_) {
        // A maximised window's frame is a different one (no borders); the normal one is what it gets back.
        // Nor is the frame read just after the window stopped being maximised: the window manager may not have
        // given it its borders back yet.
        if (!x->parked(xwindow_) && (state.empty() || state == "normal") && !x->maximised(xwindow_) &&
            !maximised_before) {
            read_frame(*x);
        }
        const auto [screen_w, screen_h] = x->screen_size();
        const int outer_w = width + frame_.left + frame_.right;
        const int outer_h = height + frame_.top + frame_.bottom;
        const int left = whole(b.x), top = whole(b.y);
        if (left + outer_w <= 0 || top + outer_h <= 0 || left >= screen_w || top >= screen_h) {
            // Window managers keep part of an application's window on screen; out of sight it is placed by us.
            r = c.call_sync("Browser.setWindowBounds",
                            json{{"windowId", id.value()}, {"bounds", {{"width", width}, {"height", height}}}}, "");
            if (!r) return r.error();
            return x->park(xwindow_, left, top);
        }
        const bool was_parked = x->parked(xwindow_);
        auto back = x->unpark(xwindow_, skip_taskbar_, std::pair{width, height});
        if (!back) return back;
        // A window back from off screen has the frame the window manager gives it now, not the one it had when
        // it left (a maximised one has no borders).
        if (was_parked) read_frame(*x);
        // The browser places the window's own area; its frame lies around it.
        bounds["left"] = left + frame_.left;
        bounds["top"] = top + frame_.top;
    }
    r = c.call_sync("Browser.setWindowBounds", json{{"windowId", id.value()}, {"bounds", bounds}}, "");
    if (!r) return r.error();
    return success();
}

void WindowPlacement::place_embedded() {
    auto rt = context_.runtime();
    auto p = context_.parent_placement();
    if (!rt || !rt->x11() || !p || !xwindow_) return;
    const EmbeddedRect r = embedded_rect(bounds_, p->bars_height_);
    rt->x11()->place_child(xwindow_, r.x, r.y, r.width, r.height);
}

void WindowPlacement::lift_curtain_once_drawn() {
    auto rt = context_.runtime();
    if (context_.is_closed() || !rt || !rt->x11() || !rt->x11()->curtained(xwindow_)) return;
    std::weak_ptr<WindowPlacement> weak = context_.weak_placement();
    // The page's second animation frame comes once its first frame has been drawn.
    rt->connection().send(
        "Runtime.evaluate",
        json{{"expression", "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r())))"},
             {"awaitPromise", true}},
        context_.own_session(), [weak](const CdpReply&) {
            if (auto self = weak.lock()) self->lift_curtain();
        });
}

void WindowPlacement::lift_curtain() {
    awaiting_first_page_ = false;
    auto rt = context_.runtime();
    if (rt && rt->x11()) rt->x11()->lift_curtain(xwindow_);
}

void WindowPlacement::refit() {
    auto rt = context_.live_runtime();
    if (!rt || context_.is_child() || !xwindow_) return;
    std::weak_ptr<WindowPlacement> weak = context_.weak_placement();
    rt->connection().send(
        "Runtime.evaluate", json{{"expression", kBarsExpression}, {"returnByValue", true}}, context_.own_session(),
        [weak](const CdpReply& r) {
            auto self = weak.lock();
            if (!self || !r) return;
            auto bars = bars_of(r.value());
            if (!bars) return;
            const double dh = *bars - self->bars_height_;
            if (dh == 0) return;
            self->bars_height_ += dh;
            auto rt2 = self->context_.runtime();
            auto id = self->window_id();
            if (!rt2 || !id) return;
            // A bar came or went: the window grows or shrinks by it, the page area stays.
            CdpReply now = rt2->connection().call_sync("Browser.getWindowBounds", json{{"windowId", id.value()}}, "");
            if (now) {
                const json& b = obj_field(now.value(), "bounds");
                if (b.value("windowState", "") == "normal" && b.contains("width") && b["width"].is_number() &&
                    b.contains("height") && b["height"].is_number()) {
                    rt2->connection().send("Browser.setWindowBounds",
                                           json{{"windowId", id.value()},
                                                {"bounds",
                                                 {{"width", whole(b["width"].get<double>())},
                                                  {"height", whole(b["height"].get<double>() + dh)}}}},
                                           "", nullptr);
                }
            }
            if (X11Windows* x = rt2->x11()) {
                if (const WindowLook* look = x->look(self->xwindow_); look && self->min_size_) {
                    WindowLook changed = *look;
                    changed.min_size =
                        std::pair{whole(self->min_size_->first), whole(self->min_size_->second + self->bars_height_)};
                    x->dress(self->xwindow_, std::move(changed));
                }
                for (auto& child : self->context_.child_placements()) child->place_embedded();
            }
        });
}

void WindowPlacement::apply_window_bounds() {
    auto rt = context_.runtime();
    if (!rt || !rt->running()) return;
    auto parent = context_.parent_placement();
    json bounds = separate_window_bounds(bounds_, bars_height_, parent ? &parent->bounds_ : nullptr,
                                         parent ? parent->bars_height_ : 0);
    std::weak_ptr<WindowPlacement> weak = context_.weak_placement();
    if (window_id_.is_null()) {
        // One lookup per web view; its answer applies the bounds of that moment.
        if (window_lookup_out_) return;
        window_lookup_out_ = true;
        rt->connection().send("Browser.getWindowForTarget", json{{"targetId", context_.target_id()}}, "",
                              [weak](const CdpReply& r) {
                                  auto self = weak.lock();
                                  if (!self) return;
                                  self->window_lookup_out_ = false;
                                  if (!r) return;
                                  auto id = r->find("windowId");
                                  if (id == r->end() || !id->is_number_integer()) return;
                                  self->window_id_ = *id;
                                  self->apply_window_bounds();
                              });
        return;
    }
    // The page may send rectangles many times a frame: one move at a time per window, at most one a frame, and
    // only to where it is not yet; the answer to a move, or the frame's end, sends the latest bounds.
    if (window_move_out_ || move_timer_ != 0 || bounds == window_bounds_sent_) return;
    constexpr gint64 kFrameUs = 16'667;
    const gint64 now = g_get_monotonic_time();
    if (now - last_move_us_ < kFrameUs) {
        auto* data = new std::weak_ptr<WindowPlacement>(weak);
        move_timer_ = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>((kFrameUs - (now - last_move_us_)) / 1000 + 1),
            [](gpointer d) -> gboolean {
                if (auto self = static_cast<std::weak_ptr<WindowPlacement>*>(d)->lock()) {
                    self->move_timer_ = 0;
                    self->apply_window_bounds();
                }
                return G_SOURCE_REMOVE;
            },
            data, [](gpointer d) { delete static_cast<std::weak_ptr<WindowPlacement>*>(d); });
        return;
    }
    last_move_us_ = now;
    window_move_out_ = true;
    window_bounds_sent_ = bounds;
    rt->connection().send("Browser.setWindowBounds", json{{"windowId", window_id_}, {"bounds", bounds}}, "",
                          [weak](const CdpReply& r) {
                              auto self = weak.lock();
                              if (!self) return;
                              self->window_move_out_ = false;
                              if (!r) {
                                  // A window the browser no longer knows is looked up again.
                                  self->window_id_ = json();
                                  self->window_bounds_sent_ = json();
                                  return;
                              }
                              self->apply_window_bounds();
                          });
}

Result<void> WindowPlacement::focus(ChromiumRuntime& rt) {
    rt.connection().send("Page.bringToFront", json::object(), context_.own_session(), nullptr);
    if (rt.x11() && xwindow_ && !context_.is_child()) rt.x11()->activate(xwindow_);
    return success();
}

Insets WindowPlacement::window_insets() {
    if (context_.is_child()) return {};
    auto rt = context_.runtime();
    if (rt && rt->x11() && xwindow_ && !rt->x11()->parked(xwindow_) && !rt->x11()->maximised(xwindow_))
        read_frame(*rt->x11());
    return Insets{static_cast<double>(frame_.left), frame_.top + bars_height_, static_cast<double>(frame_.right),
                  static_cast<double>(frame_.bottom)};
}

Result<void> WindowPlacement::set_skip_taskbar(ChromiumRuntime& rt, bool skip) {
    skip_taskbar_ = skip;
    if (rt.x11() && xwindow_ && !context_.is_child()) rt.x11()->set_skip_taskbar(xwindow_, skip);
    return success();
}

Result<void> WindowPlacement::minimize(ChromiumRuntime& rt) {
    if (context_.is_child()) return success();
    if (rt.x11() && xwindow_) {
        // A window taken off screen is handed back to the window manager first: only it can iconify a window.
        if (rt.x11()->parked(xwindow_)) {
            auto back = rt.x11()->unpark(xwindow_, skip_taskbar_);
            if (!back) return back;
        }
        rt.x11()->iconify(xwindow_);
        return success();
    }
    auto id = window_id();
    if (!id) return id.error();
    CdpReply r = rt.connection().call_sync(
        "Browser.setWindowBounds", json{{"windowId", id.value()}, {"bounds", {{"windowState", "minimized"}}}}, "");
    if (!r) return r.error();
    return success();
}

std::optional<Rect> WindowPlacement::screen_work_area(ChromiumRuntime& rt) {
    if (rt.x11()) {
        if (auto area = rt.x11()->work_area()) return area;
    }
    CdpReply r = rt.connection().call_sync(
        "Runtime.evaluate",
        json{{"expression", "[screen.availLeft || 0, screen.availTop || 0, screen.availWidth, screen.availHeight]"},
             {"returnByValue", true}},
        context_.own_session(), std::chrono::seconds(2));
    if (!r) return std::nullopt;
    const json& v = obj_field(r.value(), "result").value("value", json());
    if (!v.is_array() || v.size() != 4) return std::nullopt;
    for (const auto& x : v)
        if (!x.is_number()) return std::nullopt;
    return Rect{v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), v[3].get<double>()};
}

}  // namespace vn::webview
