// Where the program's windows go: a top-level window's place and page area, a child web view's rectangle inside
// its parent's window (or over it, where the display cannot put one window into another), and how a new
// window is found on the display and dressed as the program's own.
#include <algorithm>
#include <thread>
#include <utility>

#include <glib.h>

#include "base/main_thread.h"
#include "webview/chromium_runtime.h"
#include "webview/chromium_webview.h"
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

XWindowId ChromiumRuntime::adopt_window(ChromiumWebView& v, const std::string& marker) {
    auto& c = *connection_;
    auto parent = v.parent_.lock();
    if (app_windows_ && marker != first_marker_) {
        (void)c.call_sync("Runtime.evaluate", json{{"expression", "document.title = " + json(marker).dump()}},
                          v.own_session_);
    }
    const XWindowId focused_before = x11_ ? x11_->active_window() : 0;
    if (app_windows_ && x11_) v.xwindow_ = x11_->find(pid_, marker, kWindowWait);
    if (v.xwindow_) x11_->hold_browser_keys(v.xwindow_);
    // What the browser draws above the page (a notice bar, the tab strip of a window without a display) counts
    // on top of the page area. A child's window is one of the parent's kind; it starts too small to be asked.
    if (parent) {
        v.bars_height_ = parent->bars_height_;
    } else if (auto bars = page_bars(c, v.own_session_)) {
        v.bars_height_ = *bars;
    }
    return focused_before;
}

Result<void> ChromiumRuntime::dress_window(ChromiumWebView& v, const WebViewOptions& o, XWindowId focused_before) {
    auto& c = *connection_;
    auto parent = v.parent_.lock();
    if (parent) {
        if (v.xwindow_ && parent->xwindow_) {
            auto embedded = x11_->embed(v.xwindow_, parent->xwindow_, -1, -1, 1, 1);
            if (embedded) {
                v.place_embedded();
                // The new window took the focus for a moment; the user was typing in the one it went into.
                if (focused_before == parent->xwindow_) x11_->activate(parent->xwindow_);
                return success();
            }
        }
        // No display server to put one window into another: a separate window over the parent.
        v.xwindow_ = 0;
        v.apply_window_bounds();
        return success();
    }
    if (v.xwindow_) {
        WindowLook look;
        look.title = o.title;
        look.instance = options_.window_instance;
        look.class_name = options_.window_class;
        look.icon = wm_icon(options_);
        if (o.min_size) look.min_size = std::pair{whole(o.min_size->first), whole(o.min_size->second + v.bars_height_)};
        x11_->dress(v.xwindow_, std::move(look));
        v.frame_ = x11_->frame_extents(v.xwindow_);
    }
    // The page area gets the size asked for; where the window goes is the window manager's choice.
    auto id = v.window_id();
    if (!id) return id.error();
    CdpReply r = c.call_sync("Browser.setWindowBounds",
                             json{{"windowId", id.value()},
                                  {"bounds",
                                   {{"width", std::max(1, whole(o.bounds.width))},
                                    {"height", std::max(1, whole(o.bounds.height + v.bars_height_))}}}},
                             "");
    if (!r) return r.error();
    center_over_opener(v);
    return success();
}

void ChromiumRuntime::center_over_opener(ChromiumWebView& v) {
    if (!x11_ || !v.xwindow_) return;
    // The window the others open from: the oldest one (the main window while it is open).
    std::shared_ptr<ChromiumWebView> opener;
    for (auto& [id, weak] : by_target_) {
        auto candidate = weak.lock();
        if (candidate && candidate.get() != &v && !candidate->closed_ && !candidate->has_parent_ &&
            candidate->xwindow_ && (!opener || candidate->created_ < opener->created_))
            opener = candidate;
    }
    // Over a window that is out of sight a new one would be out of sight too: there the window manager places it.
    if (!opener || x11_->parked(opener->xwindow_) || x11_->minimised(opener->xwindow_)) return;
    auto over = x11_->outer_rect(opener->xwindow_);
    if (!over) return;
    const FrameExtents f = x11_->frame_extents(v.xwindow_);
    const double outer_w = v.bounds_.width + f.left + f.right;
    const double outer_h = v.bounds_.height + v.bars_height_ + f.top + f.bottom;
    Rect b = v.bounds_;
    b.x = std::floor(over->x + (over->width - outer_w) / 2);
    b.y = std::floor(over->y + (over->height - outer_h) / 2);
    // Its title bar stays on the screen, where the user can take hold of it.
    const Rect area = x11_->work_area().value_or(Rect{0, 0, 0, 0});
    b.x = std::max(b.x, area.x);
    b.y = std::max(b.y, area.y);
    (void)v.set_bounds(b);
}

Result<void> ChromiumWebView::set_bounds(Rect b) {
    if (closed_) return make_error("the web view is closed");
    if (!has_parent_) {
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

std::optional<std::pair<double, double>> ChromiumWebView::normal_size(const json& reply) const {
    const json& b = obj_field(reply, "bounds");
    if (b.value("windowState", "") != "normal" || !b.contains("width") || !b["width"].is_number() ||
        !b.contains("height") || !b["height"].is_number())
        return std::nullopt;
    return std::pair{b["width"].get<double>(), std::max(1.0, b["height"].get<double>() - bars_height_)};
}

Rect ChromiumWebView::current_bounds() {
    auto rt = live_runtime();
    if (has_parent_ || !rt) return bounds_;
    auto id = window_id();
    if (!id) return bounds_;
    // A maximised or iconified window's size is not its own, whatever the browser has heard of it so far; nor
    // is what the browser says of a window out of sight, which only the program places (the window manager's
    // last word on it, a maximised size included, can reach the browser after it was parked).
    if (rt->x11_ && xwindow_ &&
        (rt->x11_->parked(xwindow_) || rt->x11_->maximised(xwindow_) || rt->x11_->minimised(xwindow_)))
        return bounds_;
    CdpReply r = rt->connection().call_sync("Browser.getWindowBounds", json{{"windowId", id.value()}}, "");
    if (!r) return bounds_;
    if (auto now = normal_size(r.value())) {
        bounds_.width = now->first;
        bounds_.height = now->second;
    }
    return bounds_;
}

Result<json> ChromiumWebView::window_id() {
    if (!window_id_.is_null()) return window_id_;
    auto rt = live_runtime();
    if (!rt) return make_error("the web view is closed");
    CdpReply r = rt->connection().call_sync("Browser.getWindowForTarget", json{{"targetId", target_id_}}, "");
    if (!r) return r.error();
    if (!r->is_object() || !r->contains("windowId")) return make_error("the browser names no window for the web view");
    window_id_ = std::move((*r)["windowId"]);
    return window_id_;
}

void ChromiumWebView::read_frame(X11Windows& x) {
    FrameExtents now = x.frame_extents(xwindow_);
    if (now.left || now.top || now.right || now.bottom) frame_ = now;
}

Result<void> ChromiumWebView::place_window(Rect b) {
    auto rt = runtime_.lock();
    if (!rt || !rt->running()) return make_error("the browser is not running");
    auto& c = rt->connection();
    auto id = window_id();
    if (!id) return id.error();
    X11Windows* x = rt->x11_.get();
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
            const auto seen = normal_size(r.value());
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
        if (auto now = normal_size(r.value())) {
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

json ChromiumWebView::separate_window_bounds() const {
    // The child's page goes where the parent's page area has the rectangle; the bars of both windows lie above
    // their pages.
    Rect b = bounds_;
    if (auto p = parent_.lock()) {
        b.x += p->bounds_.x;
        b.y += p->bounds_.y + p->bars_height_ - bars_height_;
    }
    b.height += bars_height_;
    // Window coordinates reach no further than 16 bits; the window, bars included, is no larger than a view
    // can usefully be.
    b.x = std::min(b.x, kMaxWindowPosition);
    b.y = std::min(b.y, kMaxWindowPosition);
    b.width = std::min(b.width, kMaxViewExtent);
    b.height = std::min(b.height, kMaxViewExtent);
    return browser_bounds(b, nullptr);
}

void ChromiumWebView::place_embedded() {
    auto rt = runtime_.lock();
    auto p = parent_.lock();
    if (!rt || !rt->x11_ || !p || !xwindow_) return;
    // The page area starts below what the browser draws at the top of the parent window. A hidden view (one
    // pixel) lies just outside the parent, which clips it away.
    int x = -1, y = -1, w = 1, h = 1;
    if (bounds_.width > 1 || bounds_.height > 1) {
        x = whole(std::clamp(bounds_.x, 0.0, kMaxWindowPosition));
        y = whole(std::min(std::max(0.0, bounds_.y) + p->bars_height_, kMaxWindowPosition));
        w = std::max(1, whole(std::min(bounds_.width, kMaxViewExtent)));
        h = std::max(1, whole(std::min(bounds_.height, kMaxViewExtent)));
    }
    rt->x11_->place_child(xwindow_, x, y, w, h);
}

void ChromiumWebView::lift_curtain_once_drawn() {
    auto rt = runtime_.lock();
    if (closed_ || !rt || !rt->x11_ || !rt->x11_->curtained(xwindow_)) return;
    std::weak_ptr<ChromiumWebView> weak = weak_from_this();
    // The page's second animation frame comes once its first frame has been drawn.
    rt->connection().send(
        "Runtime.evaluate",
        json{{"expression", "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r())))"},
             {"awaitPromise", true}},
        own_session_, [weak](const CdpReply&) {
            if (auto self = weak.lock()) self->lift_curtain();
        });
}

void ChromiumWebView::lift_curtain() {
    awaiting_first_page_ = false;
    auto rt = runtime_.lock();
    if (rt && rt->x11_) rt->x11_->lift_curtain(xwindow_);
}

void ChromiumWebView::refit() {
    auto rt = live_runtime();
    if (!rt || has_parent_ || !xwindow_) return;
    std::weak_ptr<ChromiumWebView> weak = weak_from_this();
    rt->connection().send(
        "Runtime.evaluate", json{{"expression", kBarsExpression}, {"returnByValue", true}}, own_session_,
        [weak](const CdpReply& r) {
            auto self = weak.lock();
            if (!self || !r) return;
            auto bars = bars_of(r.value());
            if (!bars) return;
            const double dh = *bars - self->bars_height_;
            if (dh == 0) return;
            self->bars_height_ += dh;
            auto rt2 = self->runtime_.lock();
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
            if (rt2->x11_) {
                if (const WindowLook* look = rt2->x11_->look(self->xwindow_); look && self->min_size_) {
                    WindowLook changed = *look;
                    changed.min_size =
                        std::pair{whole(self->min_size_->first), whole(self->min_size_->second + self->bars_height_)};
                    rt2->x11_->dress(self->xwindow_, std::move(changed));
                }
                for (auto& [id2, weak_child] : rt2->by_target_) {
                    auto child = weak_child.lock();
                    if (child && child->parent_.lock() == self) child->place_embedded();
                }
            }
        });
}

void ChromiumWebView::apply_window_bounds() {
    auto rt = runtime_.lock();
    if (!rt || !rt->running()) return;
    json bounds = separate_window_bounds();
    std::weak_ptr<ChromiumWebView> weak = weak_from_this();
    if (window_id_.is_null()) {
        // One lookup per web view; its answer applies the bounds of that moment.
        if (window_lookup_out_) return;
        window_lookup_out_ = true;
        rt->connection().send("Browser.getWindowForTarget", json{{"targetId", target_id_}}, "",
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
        auto* data = new std::weak_ptr<ChromiumWebView>(weak);
        move_timer_ = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>((kFrameUs - (now - last_move_us_)) / 1000 + 1),
            [](gpointer d) -> gboolean {
                if (auto self = static_cast<std::weak_ptr<ChromiumWebView>*>(d)->lock()) {
                    self->move_timer_ = 0;
                    self->apply_window_bounds();
                }
                return G_SOURCE_REMOVE;
            },
            data, [](gpointer d) { delete static_cast<std::weak_ptr<ChromiumWebView>*>(d); });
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

Result<void> ChromiumWebView::focus() {
    auto rt = live_runtime();
    if (!rt) return make_error("the web view is closed");
    rt->connection().send("Page.bringToFront", json::object(), own_session_, nullptr);
    if (rt->x11_ && xwindow_ && !has_parent_) rt->x11_->activate(xwindow_);
    return success();
}

Insets ChromiumWebView::window_insets() {
    if (has_parent_) return {};
    auto rt = runtime_.lock();
    if (rt && rt->x11_ && xwindow_ && !rt->x11_->parked(xwindow_) && !rt->x11_->maximised(xwindow_))
        read_frame(*rt->x11_);
    return Insets{static_cast<double>(frame_.left), frame_.top + bars_height_, static_cast<double>(frame_.right),
                  static_cast<double>(frame_.bottom)};
}

Result<void> ChromiumWebView::set_skip_taskbar(bool skip) {
    auto rt = live_runtime();
    if (!rt) return make_error("the web view is closed");
    skip_taskbar_ = skip;
    if (rt->x11_ && xwindow_ && !has_parent_) rt->x11_->set_skip_taskbar(xwindow_, skip);
    return success();
}

Result<void> ChromiumWebView::minimize() {
    auto rt = live_runtime();
    if (!rt) return make_error("the web view is closed");
    if (has_parent_) return success();
    if (rt->x11_ && xwindow_) {
        // A window taken off screen is handed back to the window manager first: only it can iconify a window.
        if (rt->x11_->parked(xwindow_)) {
            auto back = rt->x11_->unpark(xwindow_, skip_taskbar_);
            if (!back) return back;
        }
        rt->x11_->iconify(xwindow_);
        return success();
    }
    auto id = window_id();
    if (!id) return id.error();
    CdpReply r = rt->connection().call_sync(
        "Browser.setWindowBounds", json{{"windowId", id.value()}, {"bounds", {{"windowState", "minimized"}}}}, "");
    if (!r) return r.error();
    return success();
}

std::optional<Rect> ChromiumWebView::screen_work_area() {
    auto rt = live_runtime();
    if (!rt) return std::nullopt;
    if (rt->x11_) {
        if (auto area = rt->x11_->work_area()) return area;
    }
    CdpReply r = rt->connection().call_sync(
        "Runtime.evaluate",
        json{{"expression", "[screen.availLeft || 0, screen.availTop || 0, screen.availWidth, screen.availHeight]"},
             {"returnByValue", true}},
        own_session_, std::chrono::seconds(2));
    if (!r) return std::nullopt;
    const json& v = obj_field(r.value(), "result").value("value", json());
    if (!v.is_array() || v.size() != 4) return std::nullopt;
    for (const auto& x : v)
        if (!x.is_number()) return std::nullopt;
    return Rect{v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), v[3].get<double>()};
}

}  // namespace vn::webview
