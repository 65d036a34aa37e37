/*
 * Keeps the shell's web views by label and carries page calls from them to the host and answers
 * back. ensure_runtime starts the browser once, wiring asset serving and the page binding;
 * create_window_on_main and create_child_on_main build views, and register_view adds each to the
 * shared entries list and ties its closing to forget_entry. A page call runs on_binding, then
 * route_command, which checks capabilities and sends it to a plugin, to handle_core_command or to
 * the program's own commands. Replies return through answer into the same execution context.
 * emit_on_main pushes events to the names recorded by plugin:event|listen. The entries list is
 * shared under the registry mutex.
 */
#include "shell/webview_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <glib.h>

#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/capabilities.h"
#include "webview/browser_args.h"

namespace vn::shell {

using nlohmann::json;

namespace {

// Matches by raw view pointer under the registry mutex; a view whose entry forget_entry has
// already erased gives null, so its late calls are dropped.
std::shared_ptr<WebviewEntry> entry_of(const std::shared_ptr<AppState>& app, const webview::ChromiumWebView* view) {
    std::lock_guard lock(app->webviews->mu);
    for (auto& e : app->webviews->entries)
        if (e->view.get() == view) return e;
    return nullptr;
}

// LOCALAPPDATA is used only when it is set and valid UTF-8, else GLib's temp dir; either way the
// program's identifier and "EBWebView" are appended as subdirectories.
std::string default_data_dir(const AppState& app) {
    const char* base = std::getenv("LOCALAPPDATA");
    std::string dir = base && g_utf8_validate(base, -1, nullptr) ? std::string(base) : std::string(g_get_tmp_dir());
    return dir + "/" + app.context.config.identifier + "/EBWebView";
}

// The page's address ended up elsewhere (a link, a redirect): it is no longer one of the program's pages.
bool is_own_page_context(const WebviewEntry& entry, const webview::ExecutionContextInfo& ctx) {
    // True only for the default world of the view's current main frame at the local origin; a
    // missing view, an isolated world, a subframe or a page now on another origin all give false.
    return entry.view && ctx.is_default && ctx.frame_id == entry.view->main_frame_id() && ctx.origin == kLocalOrigin;
}

// The reply script is built once and evaluated in the context the call came from. deliver holds
// the entry weakly, so a reply that arrives after the view closed is dropped. The view is touched
// only on the main thread, so other threads post deliver there.
void answer(const std::shared_ptr<AppState>& app, std::weak_ptr<WebviewEntry> weak, int context_id, uint64_t id,
            bool ok, const json& payload) {
    std::string script = reply_script(id, ok, payload);
    auto deliver = [weak, context_id, script] {
        auto e = weak.lock();
        if (e && e->view && !e->view->is_closed()) e->view->evaluate_in_context(context_id, script);
    };
    if (std::this_thread::get_id() == app->webviews->main_thread) {
        deliver();
    } else {
        AppHandle(app).run_on_main_thread(deliver);
    }
}

// listen records the event name under the calling context and resolves with the page's own handler
// number. emit and emit_to are both delivered the same way, to every listening page; a missing
// payload is sent as JSON null.
void handle_event_command(const std::shared_ptr<AppState>& app, WebviewEntry& entry, int context_id,
                          const std::string& command, const json& args, const Responder& responder) {
    if (command == "listen" || command == "unlisten") {
        auto event = arg_string(args, "event", "plugin:event|" + command);
        if (!event) return responder.reject(event.error().message);
        if (command == "listen") {
            auto handler = arg_integer(args, "handler", "plugin:event|listen");
            if (!handler) return responder.reject(handler.error().message);
            entry.listeners[context_id].insert(event.value());
            return responder.resolve(handler.value());
        }
        // Listeners are kept per event name; the page drops its own handler first.
        return responder.resolve();
    }
    if (command == "emit" || command == "emit_to") {
        auto event = arg_string(args, "event", "plugin:event|" + command);
        if (!event) return responder.reject(event.error().message);
        emit_on_main(app, event.value(), args.value("payload", json()));
        return responder.resolve();
    }
    responder.reject("plugin:event|" + command + " is not available in this shell");
}

// A snapshot taken under the mutex in creation order, skipping closed entries; windows_only leaves
// out child web views.
std::vector<std::string> labels(const std::shared_ptr<AppState>& app, bool windows_only) {
    std::vector<std::string> out;
    std::lock_guard lock(app->webviews->mu);
    for (auto& e : app->webviews->entries)
        if (!e->closed && (!windows_only || e->is_window)) out.push_back(e->label);
    return out;
}

// The shell's own commands that the page uses; every other granted one answers that it is not available.
void handle_core_command(const std::shared_ptr<AppState>& app, const std::shared_ptr<WebviewEntry>& caller,
                         int context_id, const ShellCommandName& name, const json& args, const Responder& responder) {
    // Used in error messages, e.g. group "window" and command "close" give "plugin:window|close".
    const std::string full = "plugin:" + name.group + "|" + name.command;
    AppHandle handle(app);
    if (name.group == "event") return handle_event_command(app, *caller, context_id, name.command, args, responder);
    // Only these three app commands are answered here; any other app command falls through to the
    // final rejection.
    if (name.group == "app") {
        const auto& cfg = app->context.config;
        if (name.command == "version") return responder.resolve(app->context.package_info.version.to_string());
        if (name.command == "name") return responder.resolve(app->context.package_info.name);
        if (name.command == "identifier") return responder.resolve(cfg.identifier);
    }
    if (name.group == "window") {
        if (name.command == "get_all_windows") return responder.resolve(labels(app, true));
        // Without a label the command acts on the caller's own window.
        std::string label = caller->is_window ? caller->label : caller->parent_label;
        if (args.contains("label")) {
            auto l = arg_string(args, "label", full);
            if (!l) return responder.reject(l.error().message);
            label = l.value();
        }
        // The lookup happens before the command is known; a missing window only matters for the
        // commands listed below, and any other window command falls through to the final
        // rejection.
        auto target = handle.get_webview_window(label);
        if (name.command == "close" || name.command == "set_focus" || name.command == "title" ||
            name.command == "is_visible" || name.command == "scale_factor" || name.command == "inner_size" ||
            name.command == "outer_position") {
            if (!target) return responder.reject("window not found: " + label);
            if (name.command == "close") {
                auto r = target->close();
                return r ? responder.resolve() : responder.reject(r.error().message);
            }
            if (name.command == "set_focus") {
                auto r = target->set_focus();
                return r ? responder.resolve() : responder.reject(r.error().message);
            }
            if (name.command == "title") return responder.resolve(target->title());
            // is_visible and scale_factor answer fixed values, matching the shell's scale of 1.
            if (name.command == "is_visible") return responder.resolve(true);
            if (name.command == "scale_factor") return responder.resolve(1.0);
            // Only inner_size and outer_position are left at this point; the last return serves
            // outer_position.
            Rect b = target->bounds();
            if (name.command == "inner_size") return responder.resolve(json{{"width", b.width}, {"height", b.height}});
            return responder.resolve(json{{"x", b.x}, {"y", b.y}});
        }
    }
    if (name.group == "webview") {
        if (name.command == "get_all_webviews") return responder.resolve(labels(app, false));
        if (name.command == "create_webview_window") {
            // label and url are required strings inside an "options" object. For the optional
            // keys, null counts as absent, e.g. {"label":"x","url":"a.html","width":null} keeps
            // the default width of 800. Keys not named here are ignored.
            auto options = arg_value(args, "options", full);
            if (!options) return responder.reject(options.error().message);
            const json& o = options.value();
            auto label = arg_string(o, "label", full);
            if (!label) return responder.reject(label.error().message);
            auto url = arg_string(o, "url", full);
            if (!url) return responder.reject(url.error().message);
            WebviewWindowSettings s;
            s.label = label.value();
            s.url = url.value();
            // The other options may be left out; one that is given must have its type.
            auto given = [&](const char* key) { return o.contains(key) && !o[key].is_null(); };
            if (given("title")) {
                auto v = arg_string(o, "title", full);
                if (!v) return responder.reject(v.error().message);
                s.title = v.value();
            }
            // Each pair holds a pointer into s, so writing through field sets s.width or s.height;
            // the key "focus" sets s.focused.
            for (auto [key, field] : {std::pair{"width", &s.width}, std::pair{"height", &s.height}}) {
                if (!given(key)) continue;
                auto v = arg_number(o, key, full);
                if (!v) return responder.reject(v.error().message);
                *field = v.value();
            }
            for (auto [key, field] : {std::pair{"resizable", &s.resizable}, std::pair{"focus", &s.focused}}) {
                if (!given(key)) continue;
                auto v = arg_bool(o, key, full);
                if (!v) return responder.reject(v.error().message);
                *field = v.value();
            }
            // Failures such as a repeated label or a browser that will not start come back to the
            // page as the rejection text.
            auto r = create_window_on_main(app, s);
            return r ? responder.resolve() : responder.reject(r.error().message);
        }
    }
    responder.reject(full + " is not available in this shell");
}

// Declared ahead because on_binding, below, calls it.
void route_command(const std::shared_ptr<AppState>& app, const std::shared_ptr<WebviewEntry>& entry, int context_id,
                   CommandRequest& request);

// The app state is held weakly by the runtime's binding hook, so a call that arrives after the
// application state is gone does nothing.
void on_binding(const std::weak_ptr<AppState>& weak_app, const std::shared_ptr<webview::ChromiumWebView>& view,
                const webview::ExecutionContextInfo& ctx, const std::string& payload) {
    auto app = weak_app.lock();
    if (!app) return;
    auto entry = entry_of(app, view.get());
    // Only the main frame of one of the program's own pages reaches the host; every other caller is dropped
    // without an answer.
    if (!entry || !is_own_page_context(*entry, ctx)) return;
    auto msg = parse_bridge_message(payload);
    if (!msg) {
        // An answer needs the call's id; a message without one is dropped.
        json j = parse_page_json(payload);
        if (j.is_object() && j.contains("id") && j["id"].is_number_unsigned() && j["id"].get<uint64_t>() != 0)
            answer(app, entry, ctx.id, j["id"].get<uint64_t>(), false, msg.error().message);
        return;
    }
    const uint64_t id = msg.value().id;
    std::weak_ptr<WebviewEntry> weak_entry = entry;
    int context_id = ctx.id;
    // The responder holds the entry weakly with the context id, so a handler may answer later and
    // from any thread; it keeps the app state alive while a copy exists.
    Responder responder(
        [app, weak_entry, context_id, id](bool ok, json reply) { answer(app, weak_entry, context_id, id, ok, reply); });
    // A child web view acts for its parent window, so its calls carry the parent's label.
    const std::string window_label = entry->is_window ? entry->label : entry->parent_label;
    const std::string& command = msg.value().command;
    CommandRequest request;
    request.command = command;
    request.args = msg.value().args;
    request.window_label = window_label;
    request.webview = Webview(app, entry);
    request.app = AppHandle(app);
    request.responder = responder;

    // A handler that throws on odd arguments fails its call, never the host.
    try {
        route_command(app, entry, context_id, request);
    } catch (const std::exception& e) {
        responder.reject(std::string("command ") + command + " failed: " + e.what());
    } catch (...) {
        responder.reject("command " + command + " failed");
    }
}

// A shell command is checked against the capabilities with the caller's label: the window's label
// for a window, the child's own label for a child. A nonempty refusal rejects the call. Groups
// named by a plugin go to the plugin dispatcher, and the rest go to handle_core_command. A call
// left unhandled and unanswered is rejected, so the page always gets a reply.
void route_command(const std::shared_ptr<AppState>& app, const std::shared_ptr<WebviewEntry>& entry, int context_id,
                   CommandRequest& request) {
    // Copies: a handler may take the request's parts for later.
    const std::string command = request.command;
    const std::string window_label = request.window_label;
    const Responder responder = request.responder;
    if (auto shell_name = split_shell_command(command)) {
        // A child web view is never the main window's page, whatever it shows.
        std::string refusal =
            app->context.capabilities.check(shell_name->group, shell_name->command,
                                            CallerContext{true, entry->is_window ? window_label : entry->label});
        if (!refusal.empty()) return responder.reject(refusal);
        bool is_plugin = false;
        for (const auto& p : app->plugins)
            if (p.name == shell_name->group) is_plugin = true;
        if (is_plugin) {
            if (!dispatch_command(AppHandle(app), request) && !responder.answered())
                responder.reject(command + " is not available in this shell");
            return;
        }
        return handle_core_command(app, entry, context_id, *shell_name, request.args, responder);
    }
    // The program's own commands serve the main window's page only.
    if (window_label != "main" || !entry->is_window)
        return responder.reject("command " + command + " not allowed on window \"" + window_label + "\"");
    if (!dispatch_command(AppHandle(app), request) && !responder.answered())
        responder.reject("command " + command + " not found");
}

// The closed flag, set under the mutex, means a second call does nothing. Erasing the entry hides
// it from find and entry_of. last_window is computed under the same lock, after the erase. The
// lock is released before emit_on_main, which takes the same non-recursive mutex itself.
void forget_entry(const std::shared_ptr<AppState>& app, const std::shared_ptr<WebviewEntry>& entry) {
    bool last_window = false;
    {
        std::lock_guard lock(app->webviews->mu);
        if (entry->closed) return;
        entry->closed = true;
        auto& v = app->webviews->entries;
        v.erase(std::remove(v.begin(), v.end(), entry), v.end());
        if (entry->is_window) {
            last_window = std::none_of(v.begin(), v.end(), [](const auto& e) { return e->is_window && !e->closed; });
        }
    }
    // A closing child web view only leaves the registry; no event is sent and the program does not
    // exit.
    if (!entry->is_window) return;
    auto runtime = app->webviews->runtime;
    // A browser that went away closes every window; what follows is the process-failure handlers' decision.
    if (!runtime || !runtime->running() || app->webviews->shutting_down) return;
    emit_on_main(app, "window-destroyed", entry->label);
    if (last_window) AppHandle(app).exit(0);
}

// Bounds are cached once at registration, and the entry is appended so that entries stays in
// creation order. The closed handler holds app and entry weakly, because the entry owns the view
// that owns the handler; strong captures would keep all three alive. Always succeeds.
Result<std::shared_ptr<WebviewEntry>> register_view(const std::shared_ptr<AppState>& app,
                                                    std::shared_ptr<webview::ChromiumWebView> view,
                                                    std::shared_ptr<WebviewEntry> entry) {
    entry->view = view;
    entry->bounds = view->bounds();
    {
        std::lock_guard lock(app->webviews->mu);
        app->webviews->entries.push_back(entry);
    }
    std::weak_ptr<AppState> weak_app = app;
    std::weak_ptr<WebviewEntry> weak_entry = entry;
    view->set_closed_handler([weak_app, weak_entry] {
        auto a = weak_app.lock();
        auto e = weak_entry.lock();
        if (a && e) forget_entry(a, e);
    });
    return entry;
}

}  // namespace

// Anything with "://" or an about:/data: prefix stays. Other text becomes a path on the local
// origin: "index.html" and "/index.html" both give kLocalOrigin + "/index.html", and "" gives
// kLocalOrigin + "/".
std::string resolve_page_url(const std::string& url) {
    if (url.find("://") != std::string::npos || url.rfind("about:", 0) == 0 || url.rfind("data:", 0) == 0) return url;
    std::string path = url;
    if (path.empty() || path[0] != '/') path = "/" + path;
    return std::string(kLocalOrigin) + path;
}

// A running browser is reused. One that has stopped is not restarted: every later window or child
// creation fails with this error.
Result<std::shared_ptr<webview::ChromiumRuntime>> ensure_runtime(const std::shared_ptr<AppState>& app) {
    auto& reg = *app->webviews;
    if (reg.runtime && reg.runtime->running()) return reg.runtime;
    if (reg.runtime) return make_error("the browser is no longer running");
    webview::RuntimeOptions o;
    std::string dir = reg.data_dir.empty() ? default_data_dir(*app) : reg.data_dir;
    o.launch = webview::browser_settings_from_environment(dir);
    o.local_origin = std::string(kLocalOrigin);
    std::weak_ptr<AppState> weak_app = app;
    // Files come from the app's assets with status 200 and their MIME type; an unknown path, or an
    // app state that is gone, gives nullopt.
    o.serve = [weak_app](const std::string& path) -> std::optional<webview::ServedFile> {
        auto a = weak_app.lock();
        if (!a) return std::nullopt;
        auto asset = a->context.assets.resolve(path);
        if (!asset) return std::nullopt;
        return webview::ServedFile{200, asset->mime_type, std::string(asset->bytes.begin(), asset->bytes.end())};
    };
    o.binding_name = std::string(kBindingName);
    o.on_binding = [weak_app](const std::shared_ptr<webview::ChromiumWebView>& v,
                              const webview::ExecutionContextInfo& c,
                              const std::string& p) { on_binding(weak_app, v, c, p); };
    o.bridge_script = bridge_script();
    // start fills error when it returns null; the runtime is stored only on success, so a failed
    // start is tried again on the next call.
    std::string error;
    auto rt = webview::ChromiumRuntime::start(std::move(o), error);
    if (!rt) return make_error(error);
    reg.runtime = rt;
    return rt;
}

void stop_runtime(const std::shared_ptr<AppState>& app) {
    if (!app || !app->webviews) return;
    // Set before the shutdown so that any forget_entry running afterwards skips the
    // window-destroyed event and the exit for the last window.
    app->webviews->shutting_down = true;
    if (app->webviews->runtime) app->webviews->runtime->shutdown();
}

Result<std::shared_ptr<WebviewEntry>> create_window_on_main(const std::shared_ptr<AppState>& app,
                                                            const WebviewWindowSettings& s) {
    // Labels must be nonempty and unique among open entries; find skips closed ones, so a closed
    // window's label may be reused.
    if (s.label.empty()) return make_error("a window needs a label");
    if (app->webviews->find(s.label)) return make_error("a webview with label `" + s.label + "` already exists");
    auto rt = ensure_runtime(app);
    if (!rt) return rt.error();
    webview::WebViewOptions o;
    o.label = s.label;
    o.url = resolve_page_url(s.url);
    // The initial size is raised to the minimum, e.g. 800x600 with a minimum of 1024x500 gives
    // 1024x600; the window starts at 0,0.
    double w = s.width, h = s.height;
    if (s.min_inner_size) {
        w = std::max(w, s.min_inner_size->first);
        h = std::max(h, s.min_inner_size->second);
    }
    o.bounds = Rect{0, 0, w, h};
    o.init_scripts = s.init_scripts;
    std::string error;
    auto view = rt.value()->create_webview(o, error);
    if (!view) return make_error(error);
    auto entry = std::make_shared<WebviewEntry>();
    entry->label = s.label;
    entry->is_window = true;
    entry->title = s.title;
    entry->resizable = s.resizable;
    entry->min_inner_size = s.min_inner_size;
    auto r = register_view(app, view, entry);
    // Focus is asked only after registration succeeded, and its outcome is ignored.
    if (r && s.focused) (void)view->focus();
    return r;
}

Result<std::shared_ptr<WebviewEntry>> create_child_on_main(const std::shared_ptr<AppState>& app,
                                                           const std::string& window_label,
                                                           const ChildWebviewSettings& s, Rect logical) {
    if (s.label.empty()) return make_error("a webview needs a label");
    // The parent must be an open window with a view. The rectangle is passed on as given, with no
    // minimum applied.
    auto parent = app->webviews->find(window_label);
    if (!parent || !parent->is_window || !parent->view) return make_error("window not found: " + window_label);
    if (app->webviews->find(s.label)) return make_error("a webview with label `" + s.label + "` already exists");
    auto rt = ensure_runtime(app);
    if (!rt) return rt.error();
    webview::WebViewOptions o;
    o.label = s.label;
    o.url = resolve_page_url(s.url);
    o.bounds = logical;
    o.parent = parent->view;
    o.init_scripts = s.init_scripts;
    std::string error;
    auto view = rt.value()->create_webview(o, error);
    if (!view) return make_error(error);
    auto entry = std::make_shared<WebviewEntry>();
    entry->label = s.label;
    entry->is_window = false;
    entry->parent_label = window_label;
    return register_view(app, view, entry);
}

// The entries are copied under the lock and the scripts run after it is released. The script is
// built once for all pages.
void emit_on_main(const std::shared_ptr<AppState>& app, const std::string& event, const json& payload) {
    std::vector<std::shared_ptr<WebviewEntry>> entries;
    {
        std::lock_guard lock(app->webviews->mu);
        entries = app->webviews->entries;
    }
    std::string script = event_script(event, payload);
    for (auto& e : entries) {
        if (!e->view || e->view->is_closed()) continue;
        // Listeners are kept per execution context. A context that no longer exists or no longer
        // passes is_own_page_context has its listeners erased on the next emit, e.g. after the
        // page navigated to another site.
        for (auto it = e->listeners.begin(); it != e->listeners.end();) {
            auto ctx = e->view->context(it->first);
            // A listener of a document that is gone goes with it.
            if (!ctx || !is_own_page_context(*e, *ctx)) {
                it = e->listeners.erase(it);
                continue;
            }
            if (it->second.count(event)) e->view->evaluate_in_context(it->first, script);
            ++it;
        }
    }
}

}  // namespace vn::shell
