/*
 * Keeps the registry of open web views and the browser runtime they all share. ensure_runtime
 * starts the runtime on first use with callbacks that serve assets, route page calls to on_binding
 * and open outside links. create_and_register opens a window or a child web view in that runtime,
 * records it under a unique label, and sets up a close handler that runs forget_entry.
 * forget_entry removes the entry, announces the closed window and exits the program when no window
 * is left. Lookups and changes to the entry list happen under the registry mutex.
 */
#include "shell/registry.h"

#include <algorithm>
#include <cstdio>

#include <gio/gio.h>

#include "base/folders.h"
#include "base/glib_ptr.h"
#include "shell/bridge.h"
#include "shell/command_router.h"
#include "webview/browser_args.h"

namespace vn::shell {

namespace {

// The page's own background (--bg in the page's style sheet): what its windows show until it has painted.
constexpr uint32_t kPageBackground = 0x0b0c11;

// The browser profile lives in the folder keyed by the configured identifier, which is used when
// no data_dir has been set.
std::string default_data_dir(const AppState& app) { return profile_folder(app.context.config.identifier).string(); }

// Removes a closed web view from the registry. For a window that closes while the browser is still
// running and no shutdown is under way, it emits "window-destroyed" with the label and exits the
// program if this was the last open window.
void forget_entry(const std::shared_ptr<AppState>& app, const std::shared_ptr<WebviewEntry>& entry) {
    bool last_window = false;
    {
        std::lock_guard lock(app->webviews->mu);
        // The closed flag makes a second call for the same entry do nothing, so the event and the
        // exit happen at most once per entry.
        if (entry->closed) return;
        entry->closed = true;
        auto& v = app->webviews->entries;
        v.erase(std::remove(v.begin(), v.end(), entry), v.end());
        if (entry->is_window) {
            // This is checked after the erase and still under the lock, so two windows closing
            // together cannot both see another window as open.
            last_window = std::none_of(v.begin(), v.end(), [](const auto& e) { return e->is_window && !e->closed; });
        }
    }
    // A child web view that closes only leaves the registry; it emits no event and never ends the
    // program.
    if (!entry->is_window) return;
    auto runtime = app->webviews->runtime;
    // A browser that went away closes every window; what follows is the process-failure handlers' decision.
    if (!runtime || !runtime->running() || app->webviews->shutting_down) return;
    emit_on_main(app, "window-destroyed", entry->label);
    if (last_window) AppHandle(app).exit(0);
}

// The desktop's own handler for the address (GIO's default for its scheme), as a file manager opens a link.
void open_in_web_browser(const std::string& url, const std::function<void(std::string_view)>& log) {
    GError* raw = nullptr;
    // On failure the message comes from the GError, or "no handler" when none was set. It goes to
    // the registry's log callback when there is one, otherwise to stderr.
    const bool opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw);
    const GErrorPtr error(raw);
    if (opened) return;
    const std::string why = "cannot open " + url + " in the web browser: " + (error ? error->message : "no handler");
    if (log) {
        log(why);
    } else {
        std::fprintf(stderr, "%s\n", why.c_str());
    }
}

}  // namespace

std::string resolve_page_url(const std::string& url) {
    // Anything with "://" or starting with "about:" or "data:" is returned unchanged. Everything
    // else is a path on the local origin: "index.html" and "/index.html" both become kLocalOrigin
    // + "/index.html".
    if (url.find("://") != std::string::npos || url.rfind("about:", 0) == 0 || url.rfind("data:", 0) == 0) return url;
    std::string path = url;
    if (path.empty() || path[0] != '/') path = "/" + path;
    return std::string(kLocalOrigin) + path;
}

std::shared_ptr<WebviewEntry> entry_of(const std::shared_ptr<AppState>& app, const webview::ShellWebView* view) {
    std::lock_guard lock(app->webviews->mu);
    // Matched by pointer identity. Closed entries have already been erased by forget_entry, so a
    // closed view yields null.
    for (auto& e : app->webviews->entries)
        if (e->view.get() == view) return e;
    return nullptr;
}

std::vector<std::shared_ptr<WebviewEntry>> children_of(const std::shared_ptr<AppState>& app,
                                                       const WebviewEntry& window) {
    // Returns shared pointers copied under the lock, so the caller can use the entries after the
    // lock is released.
    std::vector<std::shared_ptr<WebviewEntry>> children;
    std::lock_guard lock(app->webviews->mu);
    for (auto& e : app->webviews->entries)
        if (!e->is_window && e->parent_label == window.label && !e->closed) children.push_back(e);
    return children;
}

std::vector<std::string> labels(const std::shared_ptr<AppState>& app, Which which) {
    std::vector<std::string> out;
    std::lock_guard lock(app->webviews->mu);
    for (auto& e : app->webviews->entries)
        if (!e->closed && (which == Which::all || e->is_window)) out.push_back(e->label);
    return out;
}

Result<std::shared_ptr<webview::ShellRuntime>> ensure_runtime(const std::shared_ptr<AppState>& app) {
    auto& reg = *app->webviews;
    if (reg.runtime && reg.runtime->running()) return reg.runtime;
    // Once a started browser has stopped, it is never restarted here; every later call fails until
    // reg.runtime is replaced.
    if (reg.runtime) return make_error("the browser is no longer running");
    webview::RuntimeOptions o;
    std::string dir = reg.data_dir.empty() ? default_data_dir(*app) : reg.data_dir;
    o.launch = webview::browser_settings_from_environment(dir);
    o.local_origin = std::string(kLocalOrigin);
    // The callbacks held by the runtime keep only a weak reference, so they do not keep AppState
    // alive. Once it is gone, serve answers nothing and binding calls find no app.
    std::weak_ptr<AppState> weak_app = app;
    o.serve = [weak_app](const std::string& path) -> std::optional<webview::ServedFile> {
        auto a = weak_app.lock();
        if (!a) return std::nullopt;
        auto asset = a->context.assets.resolve(path);
        if (!asset) return std::nullopt;
        // Every asset that resolves is served with status 200; a path that does not resolve
        // returns nullopt.
        return webview::ServedFile{200, asset->mime_type, std::string(asset->bytes.begin(), asset->bytes.end())};
    };
    o.binding_name = std::string(kBindingName);
    o.on_binding = [weak_app](const std::shared_ptr<webview::ShellWebView>& v, const webview::ExecutionContextInfo& c,
                              const std::string& p) { on_binding(weak_app, v, c, p); };
    o.bridge_script = bridge_script();
    // The desktop knows the program's windows by its identifier, its name and its icon.
    const auto& config = app->context.config;
    o.window_instance = config.identifier;
    // Without a product name the executable name is used, so the window class is never left empty
    // when the executable name is set.
    o.window_class = config.product_name.value_or(config.executable_name);
    if (const auto& icon = app->context.default_window_icon) {
        o.window_icon = webview::WindowIcon{static_cast<int>(icon->width), static_cast<int>(icon->height), icon->rgba};
    }
    o.window_title = config.product_name.value_or("Vantrel");
    o.page_background = kPageBackground;
    for (const auto& icon : app->context.window_icons)
        o.window_icons.push_back(
            webview::WindowIcon{static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba});
    o.open_external = [weak_app](const std::string& url) {
        auto a = weak_app.lock();
        open_in_web_browser(url, a ? a->webviews->log : nullptr);
    };
    o.log = reg.log;
    // Zero leaves the runtime's own default timeout in place.
    if (reg.renderer_unresponsive_ms) o.renderer_unresponsive_ms = reg.renderer_unresponsive_ms;
    // If starting fails, reg.runtime is not assigned, so the next call tries again with fresh
    // options.
    reg.runtime = VN_TRY(webview::start_runtime(std::move(o)));
    return reg.runtime;
}

void stop_runtime(const std::shared_ptr<AppState>& app) {
    if (!app || !app->webviews) return;
    // shutting_down is set before shutdown so that forget_entry, run by the close handlers while
    // the browser goes down, emits no events and does not exit the program.
    app->webviews->shutting_down = true;
    if (app->webviews->runtime) app->webviews->runtime->shutdown();
}

NewWebview new_window(const WebviewWindowSettings& s) {
    NewWebview wanted;
    wanted.label = s.label;
    wanted.url = s.url;
    // A requested size below the minimum is raised to it: width 300 with a minimum of 400 by 200
    // gives width 400. The window is placed at 0,0.
    double w = s.width, h = s.height;
    if (s.min_inner_size) {
        w = std::max(w, s.min_inner_size->first);
        h = std::max(h, s.min_inner_size->second);
    }
    wanted.bounds = Rect{0, 0, w, h};
    wanted.init_scripts = s.init_scripts;
    wanted.title = s.title;
    wanted.resizable = s.resizable;
    wanted.focused = s.focused;
    wanted.min_inner_size = s.min_inner_size;
    return wanted;
}

NewWebview new_child(const std::string& window_label, const ChildWebviewSettings& s, Rect logical) {
    NewWebview wanted;
    wanted.label = s.label;
    wanted.url = s.url;
    // A non-empty parent_label is what makes create_and_register treat this as a child web view
    // instead of a window.
    wanted.parent_label = window_label;
    wanted.bounds = logical;
    wanted.init_scripts = s.init_scripts;
    return wanted;
}

Result<std::shared_ptr<WebviewEntry>> create_and_register(const std::shared_ptr<AppState>& app, NewWebview wanted) {
    const bool is_window = wanted.parent_label.empty();
    if (wanted.label.empty()) return make_error(is_window ? "a window needs a label" : "a webview needs a label");
    std::shared_ptr<WebviewEntry> parent;
    if (!is_window) {
        parent = app->webviews->find(wanted.parent_label);
        // The parent must be a registered, open window that has a view; naming a child web view as
        // the parent fails.
        if (!parent || !parent->is_window || !parent->view)
            return make_error("window not found: " + wanted.parent_label);
    }
    // A request for a label whose web view is on its way fails at once: waiting for it here would wait inside
    // the first request's own wait, which cannot end before this one does.
    auto& reg = *app->webviews;
    {
        std::lock_guard lock(reg.mu);
        if (!reg.being_created.insert(wanted.label).second)
            return make_error("a webview with label `" + wanted.label + "` already exists");
    }
    // Done removes the reservation on every return, success or failure. On success the entry is
    // already in entries by then, so the label is never missing from both sets.
    struct Done {
        WebviewRegistry& reg;
        std::string label;
        ~Done() {
            std::lock_guard lock(reg.mu);
            reg.being_created.erase(label);
        }
    } done{reg, wanted.label};
    // Checked after the reservation so that a label already registered and open is refused too,
    // not only one being created.
    if (app->webviews->find(wanted.label))
        return make_error("a webview with label `" + wanted.label + "` already exists");
    const auto runtime = VN_TRY(ensure_runtime(app));
    webview::WebViewOptions o;
    o.label = wanted.label;
    o.url = resolve_page_url(wanted.url);
    o.bounds = wanted.bounds;
    if (parent) o.parent = parent->view;
    o.title = wanted.title;
    o.min_size = wanted.min_inner_size;
    o.init_scripts = std::move(wanted.init_scripts);
    // Only the program's own pages talk to the host: a sign-in window or a live view shows a foreign page.
    if (is_window && is_local_origin_url(o.url)) o.page_bridge = webview::PageBridge::local_main_frame;
    // If the runtime cannot open the view, nothing has been registered yet and the label is
    // released by done.
    const auto view = VN_TRY(runtime->open_webview(o));

    auto entry = std::make_shared<WebviewEntry>();
    entry->label = wanted.label;
    entry->is_window = is_window;
    entry->parent_label = wanted.parent_label;
    entry->title = wanted.title;
    entry->resizable = wanted.resizable;
    entry->min_inner_size = wanted.min_inner_size;
    entry->view = view;
    {
        std::lock_guard lock(app->webviews->mu);
        app->webviews->entries.push_back(entry);
    }
    std::weak_ptr<AppState> weak_app = app;
    std::weak_ptr<WebviewEntry> weak_entry = entry;
    // The handler holds only weak references, because the entry owns the view that owns this
    // handler; a strong one would keep both alive.
    view->set_closed_handler([weak_app, weak_entry] {
        auto a = weak_app.lock();
        auto e = weak_entry.lock();
        if (a && e) forget_entry(a, e);
    });
    // Focus is only requested for windows that asked for it, and a failure to focus does not fail
    // the creation.
    if (is_window && wanted.focused) (void)view->focus();
    return entry;
}

}  // namespace vn::shell
