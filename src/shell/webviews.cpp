/*
 * Carries out WebviewHandle operations. Each one copies the entry's shared pointer into a closure
 * and runs it through on_main_of, which fails when the application state or its registry is
 * missing and otherwise hands the closure to on_main. The check for a closed view is repeated
 * inside the closure, because the view may close before the closure runs. Title and skip_taskbar
 * are read and written under the registry mutex instead. with_webview posts without waiting, and
 * the composite moves (set_position, center) are built from the single ones.
 */
#include "shell/webviews.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>

#include "base/main_thread.h"
#include "shell/app.h"
#include "shell/app_state.h"
#include "shell/bridge.h"
#include "shell/registry.h"

namespace vn::shell {

namespace {

// The one error every operation returns for an empty handle or a closed view.
Error gone() { return make_error("webview not found"); }

// Runs f on the main thread, as on_main does, while the application runs.
template <typename T>
Result<T> on_main_of(const std::shared_ptr<AppState>& app, std::function<Result<T>()> f) {
    if (!app || !app->webviews) return make_error("the application is not running");
    return on_main(std::move(f));
}

}  // namespace

const std::string& WebviewHandle::label() const {
    // A static empty string, so an empty handle can still return a reference.
    static const std::string none;
    return entry_ ? entry_->label : none;
}

bool WebviewHandle::is_window() const { return entry_ && entry_->is_window; }

std::string WebviewHandle::window_label() const {
    if (!entry_) return {};
    return entry_->is_window ? entry_->label : entry_->parent_label;
}

// On the main thread the check and the closure happen at once. Off it, only the registry's closed
// flag is checked before posting, so the view may still close first; then run skips the closure
// although success was already returned.
Result<void> WebviewHandle::with_webview(std::function<void(webview::PlatformWebView)> closure) const {
    if (!entry_ || !app_) return gone();
    auto entry = entry_;
    auto run = [entry, closure = std::move(closure)]() {
        auto view = entry->view;
        if (!view || view->is_closed()) return;
        closure(webview::PlatformWebView{view, view->environment()});
    };
    if (is_main_thread()) {
        if (!entry->view || entry->view->is_closed()) return gone();
        run();
        return success();
    }
    {
        std::lock_guard lock(app_->webviews->mu);
        if (entry->closed) return gone();
    }
    post(std::move(run));
    return success();
}

Result<void> WebviewHandle::eval(const std::string& script) const {
    if (!entry_) return gone();
    auto entry = entry_;
    return on_main_of<void>(app_, [entry, script]() -> Result<void> {
        if (!entry->view || entry->view->is_closed()) return gone();
        entry->view->evaluate(script);
        return success();
    });
}

Result<void> WebviewHandle::reload() const {
    if (!entry_) return gone();
    auto entry = entry_;
    return on_main_of<void>(app_, [entry]() -> Result<void> {
        if (!entry->view || entry->view->is_closed()) return gone();
        return entry->view->reload();
    });
}

// A window's size is raised to its minimum, e.g. 300x200 with a minimum of 400x300 gives 400x300.
// After a window is placed, each child's own rectangle is applied again, and the children's errors
// are ignored.
Result<void> WebviewHandle::set_bounds(Rect logical) const {
    if (!entry_) return gone();
    auto entry = entry_;
    auto app = app_;
    return on_main_of<void>(app_, [entry, app, logical]() -> Result<void> {
        if (!entry->view || entry->view->is_closed()) return gone();
        Rect b = logical;
        if (entry->is_window && entry->min_inner_size) {
            b.width = std::max(b.width, entry->min_inner_size->first);
            b.height = std::max(b.height, entry->min_inner_size->second);
        }
        auto s = entry->view->set_bounds(b);
        if (!s) return s;
        if (entry->is_window) {
            for (auto& c : children_of(app, *entry))
                if (c->view) (void)c->view->set_bounds(c->view->bounds());
        }
        return success();
    });
}

// Only a missing view fails here, not a closed one; a failure gives an empty Rect.
Rect WebviewHandle::bounds() const {
    if (!entry_) return {};
    auto entry = entry_;
    // The web view keeps its own placement; it is read where it lives, on the main thread.
    auto r = on_main_of<Rect>(app_, [entry]() -> Result<Rect> {
        if (!entry->view) return gone();
        return entry->view->bounds();
    });
    return r ? r.value() : Rect{};
}

Rect WebviewHandle::current_bounds() const {
    if (!entry_) return {};
    auto entry = entry_;
    auto r = on_main_of<Rect>(app_, [entry]() -> Result<Rect> {
        if (!entry->view) return gone();
        return entry->view->current_bounds();
    });
    return r ? r.value() : Rect{};
}

// Keeps the current size and replaces only the corner; going through set_bounds applies the
// minimum size.
Result<void> WebviewHandle::set_position(PhysicalPosition p) const {
    Rect b = current_bounds();
    b.x = p.x;
    b.y = p.y;
    return set_bounds(b);
}

// Takes two main-thread round trips, with an unknown work area taken as 1920x1080 at the origin.
// E.g. a window of 800x600 with insets of 8 on each side, 31 at the top and 8 at the bottom gives
// x = floor((1920-816)/2) = 552 and y = floor((1080-639)/2) = 220.
Result<void> WebviewHandle::center() const {
    if (!entry_) return gone();
    auto entry = entry_;
    auto self = *this;
    // The screen's work area as the page sees it.
    const Rect s = VN_TRY(on_main_of<Rect>(app_, [entry]() -> Result<Rect> {
        if (!entry->view || entry->view->is_closed()) return gone();
        return entry->view->screen_work_area().value_or(Rect{0, 0, 1920, 1080});
    }));
    // The whole window is centred, its frame included.
    const webview::Insets i = VN_TRY(on_main_of<webview::Insets>(app_, [entry]() -> Result<webview::Insets> {
        if (!entry->view || entry->view->is_closed()) return gone();
        return entry->view->window_insets();
    }));
    Rect b = current_bounds();
    b.x = std::floor(s.x + (s.width - (b.width + i.left + i.right)) / 2);
    b.y = std::floor(s.y + (s.height - (b.height + i.top + i.bottom)) / 2);
    return self.set_bounds(b);
}

Result<void> WebviewHandle::set_focus() const {
    if (!entry_) return gone();
    auto entry = entry_;
    return on_main_of<void>(app_, [entry]() -> Result<void> {
        if (!entry->view || entry->view->is_closed()) return gone();
        return entry->view->focus();
    });
}

// The flag is stored under the lock before the main-thread call, so skip_taskbar() reports the
// request even when applying it fails.
Result<void> WebviewHandle::set_skip_taskbar(bool skip) const {
    if (!entry_ || !app_ || !app_->webviews) return gone();
    {
        std::lock_guard lock(app_->webviews->mu);
        if (entry_->closed) return gone();
        entry_->skip_taskbar = skip;
    }
    auto entry = entry_;
    return on_main_of<void>(app_, [entry, skip]() -> Result<void> {
        if (!entry->view || entry->view->is_closed()) return gone();
        return entry->view->set_skip_taskbar(skip);
    });
}

Result<void> WebviewHandle::minimize() const {
    if (!entry_) return gone();
    auto entry = entry_;
    return on_main_of<void>(app_, [entry]() -> Result<void> {
        if (!entry->view || entry->view->is_closed()) return gone();
        return entry->view->minimize();
    });
}

bool WebviewHandle::skip_taskbar() const {
    if (!entry_ || !app_ || !app_->webviews) return false;
    std::lock_guard lock(app_->webviews->mu);
    return entry_->skip_taskbar;
}

std::string WebviewHandle::title() const {
    if (!entry_ || !app_ || !app_->webviews) return {};
    std::lock_guard lock(app_->webviews->mu);
    return entry_->title;
}

std::string WebviewHandle::url() const {
    if (!entry_) return {};
    auto entry = entry_;
    auto r = on_main_of<std::string>(app_, [entry]() -> Result<std::string> {
        if (!entry->view) return gone();
        return entry->view->url();
    });
    return r ? r.value() : std::string();
}

// A window closes its children first, ignoring their errors, and then its own view; the closed
// handler set up at registration removes the entries from the registry.
Result<void> WebviewHandle::close() const {
    if (!entry_) return gone();
    auto entry = entry_;
    auto app = app_;
    return on_main_of<void>(app_, [entry, app]() -> Result<void> {
        if (!entry->view || entry->view->is_closed()) return gone();
        if (entry->is_window) {
            for (auto& c : children_of(app, *entry))
                if (c->view) (void)c->view->close();
        }
        return entry->view->close();
    });
}

}  // namespace vn::shell
