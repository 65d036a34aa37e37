#include "webview/chromium_runtime.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>

#include <glib.h>
#include <unistd.h>

#include "webview/profile_prefs.h"

#include "webview/session_setup.h"

namespace vn::webview {

using nlohmann::json;

namespace {

// A renderer that leaves the probe unanswered this many ticks counts as unresponsive.
constexpr int kProbeUnresponsiveTicks = 3;

std::string base64(const std::string& bytes) {
    gchar* enc = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(enc);
    g_free(enc);
    return out;
}

std::string str_field(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The field when it is an object, else an empty one: the browser's messages are read, never trusted for shape.
const json& obj_field(const json& j, const char* key) {
    static const json empty = json::object();
    auto it = j.find(key);
    return it != j.end() && it->is_object() ? *it : empty;
}

std::optional<int> int_field(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    const auto v = it->get<int64_t>();
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int>(v);
}

bool bool_field(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

json parse_params(std::string_view text) {
    if (text.empty()) return json::object();
    json p = json::parse(text, nullptr, false);
    return p;
}

int32_t kind_of_process_type(const std::string& type) {
    if (type == "browser") return static_cast<int32_t>(ProcessKind::browser);
    if (type == "renderer") return static_cast<int32_t>(ProcessKind::renderer);
    if (type == "GPU" || type == "gpu") return static_cast<int32_t>(ProcessKind::gpu);
    return static_cast<int32_t>(ProcessKind::utility);
}

int whole(double v) { return static_cast<int>(std::lround(v)); }

// The furthest a window can lie in window coordinates (16 bits, signed).
constexpr double kMaxWindowPosition = 32767;
// The browser paints a view's whole page area, seen or not, in the renderer its views share: one far past any
// screen takes that renderer seconds a frame and leaves every view on it without answers.
constexpr double kMaxViewExtent = 8192;

// The one place a logical rectangle becomes the browser's window bounds: a child's rectangle is relative to
// its parent window's, the browser's whole pixels and a size of at least one.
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

// The icon as the window manager reads it: width, height, then one ARGB value per pixel.
std::vector<unsigned long> wm_icon(const std::optional<WindowIcon>& icon) {
    std::vector<unsigned long> out;
    if (!icon || icon->width <= 0 || icon->height <= 0 ||
        icon->rgba.size() != static_cast<size_t>(icon->width) * static_cast<size_t>(icon->height) * 4)
        return out;
    out.reserve(2 + icon->rgba.size() / 4);
    out.push_back(static_cast<unsigned long>(icon->width));
    out.push_back(static_cast<unsigned long>(icon->height));
    for (size_t i = 0; i + 3 < icon->rgba.size(); i += 4) {
        const auto* p = &icon->rgba[i];
        out.push_back((static_cast<unsigned long>(p[3]) << 24) | (static_cast<unsigned long>(p[0]) << 16) |
                      (static_cast<unsigned long>(p[1]) << 8) | p[2]);
    }
    return out;
}

// What the browser draws above a page: its window's height less the page's.
constexpr const char* kBarsExpression = "outerHeight - innerHeight";

std::optional<double> bars_of(const std::string& reply) {
    json j = json::parse(reply, nullptr, false);
    if (!j.is_object() || !j.contains("result") || !j["result"].is_object()) return std::nullopt;
    const json& v = j["result"].value("value", json());
    if (!v.is_number()) return std::nullopt;
    return std::max(0.0, v.get<double>());
}

std::optional<double> page_bars(CdpConnection& c, const std::string& session) {
    CallResult r =
        c.call_sync("Runtime.evaluate", json{{"expression", kBarsExpression}, {"returnByValue", true}}, session);
    if (!r) return std::nullopt;
    return bars_of(r.value());
}

// How long a new window may take to show up.
constexpr auto kWindowWait = std::chrono::seconds(10);

}  // namespace

// ---- runtime ----------------------------------------------------------------------------------------------

Result<std::shared_ptr<ChromiumRuntime>> ChromiumRuntime::start(RuntimeOptions options) {
    // A closed pipe must be an error of the write, not the end of the host.
    std::signal(SIGPIPE, SIG_IGN);
    std::shared_ptr<ChromiumRuntime> rt(new ChromiumRuntime());
    rt->options_ = std::move(options);
    // With a display every window is an application window: the browser starts with one, which becomes the
    // first web view's, and the others open from it.
    rt->app_windows_ = !rt->options_.launch.headless;
    if (rt->app_windows_) {
        rt->first_marker_ = "vn-window-" + std::to_string(::getpid()) + "-0";
        rt->options_.launch.first_window_page = "data:text/html,<title>" + rt->first_marker_ + "</title>";
        rt->x11_ = X11Windows::open();
        // The windows are found, dressed and put into each other through the X server: the browser draws on
        // it too, also in a Wayland session that offers one.
        if (rt->x11_) rt->options_.launch.additional_args.push_back("--ozone-platform=x11");
    }
    turn_off_translation(rt->options_.launch.user_data_dir);
    auto pipe = rt->process_.start(rt->options_.launch);
    if (!pipe) return pipe.error();
    rt->pid_ = static_cast<uint32_t>(rt->process_.pid());
    rt->connection_ = std::make_unique<CdpConnection>(std::move(pipe->to_browser), std::move(pipe->from_browser));
    std::weak_ptr<ChromiumRuntime> weak = rt;
    rt->connection_->set_event_handler([weak](const std::string& s, const std::string& m, const json& p) {
        if (auto self = weak.lock()) self->on_event(s, m, p);
    });
    rt->connection_->set_event_filter([weak](std::string_view s, std::string_view m) {
        auto self = weak.lock();
        return self && self->wants_event(s, m);
    });
    rt->connection_->set_drop_report([log = rt->options_.log](const std::string& note) {
        if (log) {
            log(note);
        } else {
            std::fprintf(stderr, "%s\n", note.c_str());
        }
    });
    rt->connection_->set_closed_handler([weak] {
        if (auto self = weak.lock()) self->on_closed();
    });
    CallResult r =
        rt->connection_->call_sync("Target.setDiscoverTargets", json{{"discover", true}}, "", std::chrono::seconds(30));
    if (!r) {
        bool gone = rt->process_.exited();
        rt->process_.stop();
        rt->connection_.reset();
        if (gone)
            return make_error("the browser exited at start-up (" + rt->options_.launch.executable +
                              "); is another instance using the profile folder " + rt->options_.launch.user_data_dir +
                              "?");
        return make_error("the browser does not answer: " + r.error().message);
    }
    if (rt->app_windows_) {
        const std::string page = "data:text/html,<title>" + rt->first_marker_;
        const auto deadline = std::chrono::steady_clock::now() + kWindowWait;
        while (rt->first_target_.empty() && rt->running()) {
            r = rt->connection_->call_sync("Target.getTargets", json::object(), "");
            json j = r ? json::parse(r.value(), nullptr, false) : json();
            if (j.is_object() && j.contains("targetInfos") && j["targetInfos"].is_array()) {
                for (const auto& t : j["targetInfos"]) {
                    if (t.is_object() && str_field(t, "type") == "page" && str_field(t, "url").starts_with(page))
                        rt->first_target_ = str_field(t, "targetId");
                }
            }
            if (!rt->first_target_.empty()) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                rt->process_.stop();
                rt->connection_.reset();
                return make_error("the browser opened no window");
            }
            g_usleep(10 * 1000);
        }
    }
    return rt;
}

ChromiumRuntime::~ChromiumRuntime() {
    if (connection_) {
        connection_->set_closed_handler(nullptr);
        connection_->set_event_handler(nullptr);
    }
    connection_.reset();
    process_.stop();
}

void ChromiumRuntime::shutdown() {
    stopping_ = true;
    if (connection_ && !connection_->closed()) connection_->close();
    process_.stop();
    x11_.reset();
}

uint32_t ChromiumRuntime::browser_process_id() const { return running() ? pid_ : 0; }

std::vector<ProcessInfo> ChromiumRuntime::process_infos() {
    std::vector<ProcessInfo> out;
    if (!running()) return out;
    CallResult r = connection_->call_sync("SystemInfo.getProcessInfo", json::object(), "", std::chrono::seconds(5));
    if (!r) return out;
    json j = json::parse(r.value(), nullptr, false);
    if (!j.is_object() || !j.contains("processInfo") || !j["processInfo"].is_array()) return out;
    for (const auto& p : j["processInfo"]) {
        if (!p.is_object() || !p.contains("id") || !p["id"].is_number_integer()) continue;
        int64_t id = p["id"].get<int64_t>();
        if (id <= 0 || id > UINT32_MAX) continue;
        out.push_back({static_cast<uint32_t>(id), kind_of_process_type(str_field(p, "type"))});
    }
    return out;
}

Result<std::shared_ptr<ChromiumWebView>> ChromiumRuntime::create_webview(const WebViewOptions& o) {
    if (!running()) return make_error("the browser is not running");
    auto& c = *connection_;
    auto parent = std::dynamic_pointer_cast<ChromiumWebView>(o.parent);
    std::string marker;
    auto made = new_target(o, parent.get(), &marker);
    if (!made) return make_error("cannot create the web view: " + made.error().message);
    const std::string target = made.value();
    CallResult r = make_error("");
    std::shared_ptr<ChromiumWebView> v(new ChromiumWebView());
    v->runtime_ = weak_from_this();
    v->parent_ = parent;
    v->has_parent_ = parent != nullptr;
    v->created_ = ++webviews_created_;
    v->title_ = o.title;
    v->min_size_ = o.min_size;
    v->label_ = o.label;
    v->target_id_ = target;
    v->bounds_ = o.bounds;
    v->url_ = "about:blank";
    by_target_[target] = v;
    auto fail = [&](const std::string& what, const Error& why) -> Result<std::shared_ptr<ChromiumWebView>> {
        c.send("Target.closeTarget", json{{"targetId", target}}, "", nullptr);
        by_target_.erase(target);
        v->closed_ = true;
        return make_error("cannot set up the web view (" + what + "): " + why.message);
    };
    for (std::string* session : {&v->own_session_, &v->devtools_session_}) {
        r = c.call_sync("Target.attachToTarget", json{{"targetId", target}, {"flatten", true}}, "");
        if (!r) return fail("attach", r.error());
        *session = str_field(json::parse(r.value(), nullptr, false), "sessionId");
        by_session_[*session] = v;
    }
    const std::string& s = v->own_session_;
    v->page_bridge_ = o.page_bridge == PageBridge::local_main_frame;
    for (const auto& [step, params] : own_session_steps(options_, o.page_bridge)) {
        r = c.call_sync(step, params, s);
        if (!r) return fail(step, r.error());
    }
    for (const auto& [script, frames] : o.init_scripts) {
        auto added = v->add_script_on_document_created(script, frames);
        if (!added) return fail("init script", added.error());
    }
    auto adopted = adopt_window(*v, marker, o);
    if (!adopted) return fail("window", adopted.error());
    // The page's own scripts decide when it is done; loading goes on after we return.
    if (!o.url.empty()) {
        auto navigated = v->navigate(o.url);
        if (!navigated) return fail("navigate", navigated.error());
    }
    v->start_probe();
    return v;
}

Result<std::shared_ptr<ShellWebView>> ChromiumRuntime::open_webview(const WebViewOptions& options) {
    auto view = create_webview(options);
    if (!view) return view.error();
    return std::shared_ptr<ShellWebView>(std::move(view).value());
}

Result<std::string> ChromiumRuntime::new_target(const WebViewOptions& o, const ChromiumWebView* parent,
                                                std::string* marker) {
    if (app_windows_) return open_app_window(parent != nullptr, marker);
    json create = browser_bounds(o.bounds, parent ? &parent->bounds_ : nullptr);
    create["url"] = "about:blank";
    create["newWindow"] = true;
    CallResult r = connection_->call_sync("Target.createTarget", create, "");
    if (!r) return r.error();
    std::string target = str_field(json::parse(r.value(), nullptr, false), "targetId");
    if (target.empty()) return make_error("no target");
    return target;
}

Result<std::string> ChromiumRuntime::open_app_window(bool child, std::string* marker) {
    if (!first_target_.empty()) {
        *marker = first_marker_;
        return std::exchange(first_target_, std::string());
    }
    // A window the browser makes on its own is a tabbed browser window; a pop-up of an application window
    // is an application window too. A child's shows on its own only until it is put into its parent: small. It is
    // opened from a world of our own, so the page's scripts cannot stand in the way, with the user's gesture that
    // pop-ups need. The oldest window opens the new one (the main window while it is open).
    std::shared_ptr<ChromiumWebView> opener;
    for (auto& [id, weak] : by_target_) {
        auto candidate = weak.lock();
        if (candidate && !candidate->closed_ && !candidate->has_parent_ &&
            (!opener || candidate->created_ < opener->created_))
            opener = candidate;
    }
    if (!opener) return make_error("no window is open to open another one from");
    auto& c = *connection_;
    *marker = "vn-window-" + std::to_string(::getpid()) + "-" + std::to_string(++windows_opened_);
    CallResult r =
        c.call_sync("Page.createIsolatedWorld",
                    json{{"frameId", opener->target_id_}, {"worldName", "vn-window-opener"}}, opener->own_session_);
    if (!r) return r.error();
    auto context = int_field(json::parse(r.value(), nullptr, false), "executionContextId");
    if (!context) return make_error("no script context to open a window from");
    const std::string address = "about:blank#" + *marker;
    r = c.call_sync("Runtime.evaluate",
                    json{{"expression", "void window.open(" + json(address).dump() + ", '_blank', 'popup,noopener," +
                                            std::string(child ? "width=1,height=1" : "width=400,height=300") + "')"},
                         {"contextId", *context},
                         {"userGesture", true}},
                    opener->own_session_);
    if (!r) return r.error();
    const auto deadline = std::chrono::steady_clock::now() + kWindowWait;
    for (;;) {
        r = c.call_sync("Target.getTargets", json::object(), "");
        json j = r ? json::parse(r.value(), nullptr, false) : json();
        if (j.is_object() && j.contains("targetInfos") && j["targetInfos"].is_array()) {
            for (const auto& t : j["targetInfos"]) {
                if (t.is_object() && str_field(t, "type") == "page" && str_field(t, "url") == address)
                    return str_field(t, "targetId");
            }
        }
        if (!running() || std::chrono::steady_clock::now() >= deadline)
            return make_error("the browser opened no new window");
        g_usleep(10 * 1000);
    }
}

Result<void> ChromiumRuntime::adopt_window(ChromiumWebView& v, const std::string& marker, const WebViewOptions& o) {
    auto& c = *connection_;
    auto parent = v.parent_.lock();
    if (app_windows_ && marker != first_marker_) {
        (void)c.call_sync("Runtime.evaluate", json{{"expression", "document.title = " + json(marker).dump()}},
                          v.own_session_);
    }
    const XWindowId focused_before = x11_ ? x11_->active_window() : 0;
    if (app_windows_ && x11_) v.xwindow_ = x11_->find(pid_, marker, kWindowWait);
    // What the browser draws above the page (a notice bar, the tab strip of a window without a display) counts
    // on top of the page area. A child's window is one of the parent's kind; it starts too small to be asked.
    if (parent) {
        v.bars_height_ = parent->bars_height_;
    } else if (auto bars = page_bars(c, v.own_session_)) {
        v.bars_height_ = *bars;
    }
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
        look.icon = wm_icon(options_.window_icon);
        if (o.min_size) look.min_size = std::pair{whole(o.min_size->first), whole(o.min_size->second + v.bars_height_)};
        x11_->dress(v.xwindow_, std::move(look));
        v.frame_ = x11_->frame_extents(v.xwindow_);
    }
    // The page area gets the size asked for; where the window goes is the window manager's choice.
    auto id = v.window_id();
    if (!id) return id.error();
    CallResult r = c.call_sync("Browser.setWindowBounds",
                               json{{"windowId", id.value()},
                                    {"bounds",
                                     {{"width", std::max(1, whole(o.bounds.width))},
                                      {"height", std::max(1, whole(o.bounds.height + v.bars_height_))}}}},
                               "");
    if (!r) return r.error();
    return success();
}

Result<std::shared_ptr<ShellRuntime>> start_runtime(RuntimeOptions options) {
    auto rt = ChromiumRuntime::start(std::move(options));
    if (!rt) return rt.error();
    return std::shared_ptr<ShellRuntime>(std::move(rt).value());
}

void ChromiumRuntime::on_event(const std::string& session, const std::string& method, const json& params) {
    if (session.empty()) {
        // Browser-level events: targets that go away, addresses that change.
        std::string target = str_field(obj_field(params, "targetInfo"), "targetId");
        if (target.empty()) target = str_field(params, "targetId");
        auto it = by_target_.find(target);
        if (it == by_target_.end()) return;
        auto view = it->second.lock();
        if (!view) return;
        if (method == "Target.targetDestroyed") {
            // A window's children live inside it: they go with it.
            if (!view->has_parent_) {
                for (auto& [id, weak] : by_target_) {
                    auto child = weak.lock();
                    if (child && child->parent_.lock() == view)
                        connection_->send("Target.closeTarget", json{{"targetId", id}}, "", nullptr);
                }
            }
            view->mark_closed();
        } else if (method == "Target.targetInfoChanged") {
            std::string url = str_field(obj_field(params, "targetInfo"), "url");
            if (!url.empty()) view->url_ = url;
        }
        return;
    }
    auto it = by_session_.find(session);
    if (it == by_session_.end()) return;
    auto view = it->second.lock();
    if (!view) return;
    if (session == view->own_session_) {
        view->on_own_event(method, params);
    } else {
        view->on_devtools_event(method, params);
    }
}

bool ChromiumRuntime::wants_event(std::string_view session, std::string_view method) const {
    if (session.empty()) return browser_session_handles(method);
    auto it = by_session_.find(std::string(session));
    if (it == by_session_.end()) return false;
    auto view = it->second.lock();
    if (!view) return false;
    if (session == view->own_session_) return own_session_handles(method);
    for (const auto& [token, handler] : view->devtools_handlers_)
        if (handler.first == method) return true;
    return false;
}

void ChromiumRuntime::on_closed() {
    pid_ = 0;
    std::vector<std::shared_ptr<ChromiumWebView>> views;
    for (auto& [id, weak] : by_target_) {
        if (auto v = weak.lock()) views.push_back(v);
    }
    if (!stopping_) {
        for (auto& v : views) v->raise_process_failed(ProcessFailedKind::browser_exited);
    }
    for (auto& v : views) v->mark_closed();
    process_.exited();
    if (auto cb = on_browser_exited_) cb();
}

// ---- web view ---------------------------------------------------------------------------------------------

ChromiumWebView::~ChromiumWebView() {
    *alive_ = false;
    if (probe_source_) g_source_remove(probe_source_);
}

std::shared_ptr<Environment> ChromiumWebView::environment() const { return runtime_.lock(); }

std::shared_ptr<WebView> ChromiumWebView::webview() const {
    if (closed_) return nullptr;
    return std::const_pointer_cast<ChromiumWebView>(shared_from_this());
}

uint32_t ChromiumWebView::browser_process_id() const {
    auto rt = runtime_.lock();
    return rt ? rt->browser_process_id() : 0;
}

void ChromiumWebView::call_devtools_method(std::string_view method, std::string_view params_json,
                                           CallCompletion completion) {
    auto rt = runtime_.lock();
    json params = parse_params(params_json);
    if (closed_ || !rt || !rt->running()) {
        complete_later(std::move(completion),
                       make_error(closed_ ? "the web view is closed" : "the browser is not running"));
        return;
    }
    if (params.is_discarded() || !params.is_object()) {
        // Sent as it is so that the browser, not we, judges it; an unparsable text cannot be sent at all.
        params = json::object();
        if (!params_json.empty()) {
            complete_later(std::move(completion), make_error("the parameters are not a JSON object"));
            return;
        }
    }
    rt->connection().send(method, std::move(params), devtools_session_, std::move(completion));
}

HandlerToken ChromiumWebView::add_devtools_event_handler(std::string_view event_name,
                                                         std::function<void(const std::string&)> handler) {
    if (closed_ || !handler) return 0;
    HandlerToken t = next_token_++;
    devtools_handlers_.emplace(t, std::make_pair(std::string(event_name), std::move(handler)));
    return t;
}

void ChromiumWebView::remove_devtools_event_handler(HandlerToken token) { devtools_handlers_.erase(token); }

HandlerToken ChromiumWebView::add_process_failed_handler(std::function<void(const ProcessFailedArgs&)> handler) {
    if (closed_ || !handler) return 0;
    HandlerToken t = next_token_++;
    failed_handlers_.emplace(t, std::move(handler));
    return t;
}

void ChromiumWebView::remove_process_failed_handler(HandlerToken token) { failed_handlers_.erase(token); }

Result<void> ChromiumWebView::reload() {
    auto rt = runtime_.lock();
    if (closed_ || !rt || !rt->running()) return make_error("the web view is closed");
    rt->connection().send("Page.reload", json::object(), own_session_, nullptr);
    return success();
}

Result<void> ChromiumWebView::set_memory_usage_target_level(MemoryUsageTargetLevel level) {
    auto rt = runtime_.lock();
    if (closed_ || !rt || !rt->running()) return make_error("the web view is closed");
    memory_level_ = level;
    if (level == MemoryUsageTargetLevel::low) {
        rt->connection().send("Memory.simulatePressureNotification", json{{"level", "moderate"}}, own_session_,
                              nullptr);
    }
    return success();
}

void ChromiumWebView::delete_all_cookies() {
    auto rt = runtime_.lock();
    if (!rt || !rt->running()) return;
    rt->connection().send("Storage.clearCookies", json::object(), "", nullptr);
}

Result<void> ChromiumWebView::execute_script(std::string_view script, CallCompletion completion) {
    auto rt = runtime_.lock();
    if (closed_ || !rt || !rt->running()) return make_error("the web view is closed");
    json params{{"expression", std::string(script)}, {"returnByValue", true}, {"awaitPromise", false}};
    rt->connection().send("Runtime.evaluate", std::move(params), own_session_,
                          [completion = std::move(completion)](const CallResult& r) {
                              if (!completion) return;
                              if (!r) return completion(r);
                              json j = json::parse(r.value(), nullptr, false);
                              if (j.is_object() && j.contains("exceptionDetails")) {
                                  std::string text = "script error";
                                  const auto& d = j["exceptionDetails"];
                                  if (d.contains("exception") && d["exception"].contains("description") &&
                                      d["exception"]["description"].is_string()) {
                                      text = d["exception"]["description"].get<std::string>();
                                  } else if (d.contains("text") && d["text"].is_string()) {
                                      text = d["text"].get<std::string>();
                                  }
                                  return completion(make_error(text));
                              }
                              std::string value = "null";
                              if (j.is_object() && j.contains("result") && j["result"].contains("value")) {
                                  value = j["result"]["value"].dump();
                              }
                              completion(CallResult(value));
                          });
    return success();
}

Result<void> ChromiumWebView::add_script_on_document_created(std::string_view script, ScriptFrames frames) {
    auto rt = runtime_.lock();
    if (closed_ || !rt || !rt->running()) return make_error("the web view is closed");
    std::string source(script);
    // The protocol runs new-document scripts in every frame; a main-frame script checks where it is.
    if (frames == ScriptFrames::main_only) source = "if (window === window.top) {\n" + source + "\n}";
    CallResult r =
        rt->connection().call_sync("Page.addScriptToEvaluateOnNewDocument", json{{"source", source}}, own_session_);
    if (!r) return r.error();
    return success();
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

std::optional<std::pair<double, double>> ChromiumWebView::normal_size(const std::string& reply) const {
    const json parsed = json::parse(reply, nullptr, false);
    const json& b = obj_field(parsed, "bounds");
    if (b.value("windowState", "") != "normal" || !b.contains("width") || !b["width"].is_number() ||
        !b.contains("height") || !b["height"].is_number())
        return std::nullopt;
    return std::pair{b["width"].get<double>(), std::max(1.0, b["height"].get<double>() - bars_height_)};
}

Rect ChromiumWebView::current_bounds() {
    auto rt = runtime_.lock();
    if (has_parent_ || closed_ || !rt || !rt->running()) return bounds_;
    auto id = window_id();
    if (!id) return bounds_;
    // A maximised or iconified window's size is not its own, whatever the browser has heard of it so far.
    if (rt->x11_ && xwindow_ && !rt->x11_->parked(xwindow_) &&
        (rt->x11_->maximised(xwindow_) || rt->x11_->minimised(xwindow_)))
        return bounds_;
    CallResult r = rt->connection().call_sync("Browser.getWindowBounds", json{{"windowId", id.value()}}, "");
    if (!r) return bounds_;
    if (auto now = normal_size(r.value())) {
        bounds_.width = now->first;
        bounds_.height = now->second;
    }
    return bounds_;
}

Result<json> ChromiumWebView::window_id() {
    if (!window_id_.is_null()) return window_id_;
    auto rt = runtime_.lock();
    if (closed_ || !rt || !rt->running()) return make_error("the web view is closed");
    CallResult r = rt->connection().call_sync("Browser.getWindowForTarget", json{{"targetId", target_id_}}, "");
    if (!r) return r.error();
    json j = json::parse(r.value(), nullptr, false);
    if (!j.is_object() || !j.contains("windowId")) return make_error("the browser names no window for the web view");
    window_id_ = j["windowId"];
    return window_id_;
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
    CallResult r = c.call_sync("Browser.getWindowBounds", json{{"windowId", id.value()}}, "");
    if (!r) return r.error();
    std::string state = str_field(obj_field(json::parse(r.value(), nullptr, false), "bounds"), "windowState");
    // The window manager's word holds: the browser may not have heard yet what it did to the window.
    const bool wm_says_other = managed && (x->maximised(xwindow_) || x->minimised(xwindow_));
    bool size_known = true;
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
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The window manager may still hand back the maximised size after it has said the window is normal
        // again; a window that was maximised gets the size the program last knew as its own.
        if (maximised_size) size_known = false;
        state = str_field(obj_field(json::parse(r.value(), nullptr, false), "bounds"), "windowState");
    }
    // A move keeps the size the window has (the user may have resized it since the program last sized it).
    if (size_known && b.width == bounds_.width && b.height == bounds_.height) {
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
        if (!x->parked(xwindow_) && (state.empty() || state == "normal") && !x->maximised(xwindow_)) {
            FrameExtents now = x->frame_extents(xwindow_);
            if (now.left || now.top || now.right || now.bottom) frame_ = now;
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
        auto back = x->unpark(xwindow_, skip_taskbar_);
        if (!back) return back;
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

void ChromiumWebView::refit() {
    auto rt = runtime_.lock();
    if (closed_ || !rt || !rt->running() || has_parent_ || !xwindow_) return;
    std::weak_ptr<ChromiumWebView> weak = weak_from_this();
    rt->connection().send(
        "Runtime.evaluate", json{{"expression", kBarsExpression}, {"returnByValue", true}}, own_session_,
        [weak](const CallResult& r) {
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
            CallResult now = rt2->connection().call_sync("Browser.getWindowBounds", json{{"windowId", id.value()}}, "");
            if (now) {
                const json parsed = json::parse(now.value(), nullptr, false);
                const json& b = obj_field(parsed, "bounds");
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
                              [weak](const CallResult& r) {
                                  auto self = weak.lock();
                                  if (!self) return;
                                  self->window_lookup_out_ = false;
                                  if (!r) return;
                                  json j = json::parse(r.value(), nullptr, false);
                                  if (!j.is_object() || !j.contains("windowId") || !j["windowId"].is_number_integer())
                                      return;
                                  self->window_id_ = j["windowId"];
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
                          [weak](const CallResult& r) {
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

std::optional<ExecutionContextInfo> ChromiumWebView::context(int id) const {
    auto it = contexts_.find(id);
    if (it == contexts_.end()) return std::nullopt;
    return it->second;
}

void ChromiumWebView::evaluate_in_context(int context_id, const std::string& script) {
    auto rt = runtime_.lock();
    if (closed_ || !rt || !rt->running()) return;
    rt->connection().send("Runtime.evaluate", json{{"expression", script}, {"contextId", context_id}}, own_session_,
                          nullptr);
}

void ChromiumWebView::call_in_context(int context_id, const std::string& function_declaration, const json& arguments) {
    auto rt = runtime_.lock();
    if (closed_ || !rt || !rt->running()) return;
    json args = json::array();
    if (arguments.is_array())
        for (const auto& a : arguments) args.push_back(json{{"value", a}});
    rt->connection().send(
        "Runtime.callFunctionOn",
        json{{"functionDeclaration", function_declaration}, {"executionContextId", context_id}, {"arguments", args}},
        own_session_, nullptr);
}

void ChromiumWebView::evaluate(const std::string& script) {
    auto rt = runtime_.lock();
    if (closed_ || !rt || !rt->running()) return;
    rt->connection().send("Runtime.evaluate", json{{"expression", script}}, own_session_, nullptr);
}

Result<void> ChromiumWebView::navigate(const std::string& url) {
    auto rt = runtime_.lock();
    if (closed_ || !rt || !rt->running()) return make_error("the web view is closed");
    rt->connection().send("Page.navigate", json{{"url", url}}, own_session_, nullptr);
    return success();
}

Result<void> ChromiumWebView::focus() {
    auto rt = runtime_.lock();
    if (closed_ || !rt || !rt->running()) return make_error("the web view is closed");
    rt->connection().send("Page.bringToFront", json::object(), own_session_, nullptr);
    if (rt->x11_ && xwindow_ && !has_parent_) rt->x11_->activate(xwindow_);
    return success();
}

Insets ChromiumWebView::window_insets() {
    if (has_parent_) return {};
    auto rt = runtime_.lock();
    if (rt && rt->x11_ && xwindow_ && !rt->x11_->parked(xwindow_) && !rt->x11_->maximised(xwindow_)) {
        FrameExtents now = rt->x11_->frame_extents(xwindow_);
        if (now.left || now.top || now.right || now.bottom) frame_ = now;
    }
    return Insets{static_cast<double>(frame_.left), frame_.top + bars_height_, static_cast<double>(frame_.right),
                  static_cast<double>(frame_.bottom)};
}

Result<void> ChromiumWebView::set_skip_taskbar(bool skip) {
    auto rt = runtime_.lock();
    if (closed_ || !rt || !rt->running()) return make_error("the web view is closed");
    skip_taskbar_ = skip;
    if (rt->x11_ && xwindow_ && !has_parent_) rt->x11_->set_skip_taskbar(xwindow_, skip);
    return success();
}

std::optional<Rect> ChromiumWebView::screen_work_area() {
    auto rt = runtime_.lock();
    if (closed_ || !rt || !rt->running()) return std::nullopt;
    if (rt->x11_) {
        if (auto area = rt->x11_->work_area()) return area;
    }
    CallResult r = rt->connection().call_sync(
        "Runtime.evaluate",
        json{{"expression", "[screen.availLeft || 0, screen.availTop || 0, screen.availWidth, screen.availHeight]"},
             {"returnByValue", true}},
        own_session_, std::chrono::seconds(2));
    if (!r) return std::nullopt;
    json j = json::parse(r.value(), nullptr, false);
    if (!j.is_object() || !j.contains("result") || !j["result"].contains("value")) return std::nullopt;
    const json& v = j["result"]["value"];
    if (!v.is_array() || v.size() != 4) return std::nullopt;
    for (const auto& x : v)
        if (!x.is_number()) return std::nullopt;
    return Rect{v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), v[3].get<double>()};
}

Result<void> ChromiumWebView::close() {
    auto rt = runtime_.lock();
    if (closed_ || !rt || !rt->running()) return make_error("the web view is closed");
    CallResult r = rt->connection().call_sync("Target.closeTarget", json{{"targetId", target_id_}}, "");
    if (!r) return r.error();
    mark_closed();
    return success();
}

void ChromiumWebView::mark_closed() {
    if (closed_) return;
    closed_ = true;
    if (probe_source_) g_source_remove(probe_source_);
    probe_source_ = 0;
    if (auto rt = runtime_.lock()) {
        rt->by_session_.erase(own_session_);
        rt->by_session_.erase(devtools_session_);
        rt->by_target_.erase(target_id_);
        if (rt->x11_ && xwindow_) rt->x11_->forget(xwindow_);
    }
    contexts_.clear();
    auto keep = shared_from_this();
    if (auto cb = std::move(on_closed_)) cb();
}

void ChromiumWebView::raise_process_failed(ProcessFailedKind kind) {
    auto keep = shared_from_this();
    ProcessFailedArgs args{static_cast<int32_t>(kind)};
    // Handlers may add or remove handlers.
    std::vector<std::function<void(const ProcessFailedArgs&)>> handlers;
    for (auto& [t, h] : failed_handlers_) handlers.push_back(h);
    for (auto& h : handlers) h(args);
}

void ChromiumWebView::on_own_event(const std::string& method, const json& params) {
    auto keep = shared_from_this();
    if (method == "Fetch.requestPaused") {
        // A document is never held: a navigation can keep the renderer from answering until it is done. What the
        // document then asks for waits until its binding is in place, so that no served script runs before it.
        const bool document = str_field(params, "resourceType") == "Document";
        if (!document && (awaiting_binding_ || binding_adds_in_flight_ > 0)) {
            held_requests_.push_back(params);
            return;
        }
        if (document && page_bridge_ && str_field(params, "frameId") == target_id_) awaiting_binding_ = true;
        answer_local_request(params);
    } else if (method == "Runtime.executionContextCreated") {
        const json& c = obj_field(params, "context");
        auto id = int_field(c, "id");
        if (!id) return;
        ExecutionContextInfo info;
        info.id = *id;
        info.origin = str_field(c, "origin");
        const json& aux = obj_field(c, "auxData");
        info.frame_id = str_field(aux, "frameId");
        info.is_default = bool_field(aux, "isDefault");
        contexts_[info.id] = info;
        bind_page_context(info);
    } else if (method == "Runtime.executionContextDestroyed") {
        if (auto id = int_field(params, "executionContextId")) contexts_.erase(*id);
    } else if (method == "Runtime.executionContextsCleared") {
        contexts_.clear();
    } else if (method == "Runtime.bindingCalled") {
        auto rt = runtime_.lock();
        if (!rt || !rt->options_.on_binding) return;
        if (str_field(params, "name") != rt->options_.binding_name) return;
        int ctx = int_field(params, "executionContextId").value_or(0);
        ExecutionContextInfo info;
        if (auto it = contexts_.find(ctx); it != contexts_.end()) {
            info = it->second;
        } else {
            info.id = ctx;  // unknown context: no origin, no frame, so no caller can pass for the page
        }
        rt->options_.on_binding(keep, info, str_field(params, "payload"));
    } else if (method == "Page.javascriptDialogOpening") {
        dialog_open_ = true;
        probe_outstanding_ticks_ = -1;
    } else if (method == "Page.javascriptDialogClosed") {
        dialog_open_ = false;
    } else if (method == "Inspector.targetCrashed") {
        // The renderer that was to put a binding in place is gone: what waited for it goes on.
        binding_adds_in_flight_ = 0;
        release_held_requests();
        raise_process_failed(ProcessFailedKind::renderer_exited);
    } else if (method == "Page.loadEventFired") {
        refit();
    } else if (method == "Page.frameNavigated") {
        const json& f = obj_field(params, "frame");
        if (!f.contains("parentId")) {
            std::string url = str_field(f, "url");
            if (!url.empty()) url_ = url;
            // The browser has no lasting memory target: each new document gets the pressure signal again.
            if (memory_level_ == MemoryUsageTargetLevel::low) (void)set_memory_usage_target_level(memory_level_);
        }
    }
}

void ChromiumWebView::release_held_requests() {
    awaiting_binding_ = false;
    auto held = std::move(held_requests_);
    held_requests_.clear();
    for (const auto& params : held) answer_local_request(params);
}

void ChromiumWebView::bind_page_context(const ExecutionContextInfo& info) {
    auto rt = runtime_.lock();
    if (!rt || !page_bridge_ || info.frame_id != main_frame_id() || !info.is_default) return;
    // The main frame's new document is there: either it gets the binding, or nothing is to wait for.
    if (rt->options_.binding_name.empty() || !gets_page_binding(info, main_frame_id(), rt->options_.local_origin)) {
        if (binding_adds_in_flight_ == 0) release_held_requests();
        return;
    }
    ++binding_adds_in_flight_;
    std::weak_ptr<ChromiumWebView> weak = weak_from_this();
    // The reply comes once the renderer has put the binding in place.
    rt->connection().send("Runtime.addBinding",
                          json{{"name", rt->options_.binding_name}, {"executionContextId", info.id}}, own_session_,
                          [weak](const CallResult&) {
                              auto v = weak.lock();
                              if (!v || v->binding_adds_in_flight_ == 0 || --v->binding_adds_in_flight_ > 0) return;
                              v->release_held_requests();
                          });
}

void ChromiumWebView::answer_local_request(const json& params) {
    auto rt = runtime_.lock();
    if (!rt || closed_) return;
    std::string id = str_field(params, "requestId");
    std::string url = str_field(obj_field(params, "request"), "url");
    const std::string& origin = rt->options_.local_origin;
    // The pattern is a wildcard match; only the exact origin followed by a path is ours.
    if (!origin.empty() && url.size() > origin.size() && url.compare(0, origin.size(), origin) == 0 &&
        url[origin.size()] == '/' && rt->options_.serve) {
        std::string path = url.substr(origin.size());
        path = path.substr(0, path.find_first_of("?#"));
        auto file = rt->options_.serve(path);
        if (file) {
            json headers = json::array({json{{"name", "Content-Type"}, {"value", file->mime_type}},
                                        json{{"name", "Cache-Control"}, {"value", "no-cache"}}});
            rt->connection().send("Fetch.fulfillRequest",
                                  json{{"requestId", id},
                                       {"responseCode", file->status},
                                       {"responseHeaders", headers},
                                       {"body", base64(file->body)}},
                                  own_session_, nullptr);
            return;
        }
        rt->connection().send("Fetch.fulfillRequest", json{{"requestId", id}, {"responseCode", 404}, {"body", ""}},
                              own_session_, nullptr);
        return;
    }
    rt->connection().send("Fetch.continueRequest", json{{"requestId", id}}, own_session_, nullptr);
}

void ChromiumWebView::on_devtools_event(const std::string& method, const json& params) {
    auto keep = shared_from_this();
    std::vector<std::function<void(const std::string&)>> matching;
    for (auto& [t, h] : devtools_handlers_) {
        if (h.first == method) matching.push_back(h.second);
    }
    if (matching.empty()) return;
    std::string text = params.dump(-1, ' ', false, json::error_handler_t::replace);
    for (auto& h : matching) h(text);
}

void ChromiumWebView::start_probe() {
    auto rt = runtime_.lock();
    if (!rt || rt->options_.renderer_probe_interval_ms == 0) return;
    guint interval = std::max(10u, rt->options_.renderer_probe_interval_ms);
    probe_source_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, interval,
        [](gpointer p) -> gboolean {
            auto* self = static_cast<ChromiumWebView*>(p);
            if (self->probe_tick()) return G_SOURCE_CONTINUE;
            self->probe_source_ = 0;
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

bool ChromiumWebView::probe_tick() {
    auto rt = runtime_.lock();
    if (closed_ || !rt || !rt->running()) return false;
    if (dialog_open_) return true;
    if (probe_outstanding_ticks_ >= 0) {
        if (++probe_outstanding_ticks_ >= kProbeUnresponsiveTicks && !reported_unresponsive_) {
            reported_unresponsive_ = true;
            raise_process_failed(ProcessFailedKind::renderer_unresponsive);
        }
        return true;
    }
    probe_outstanding_ticks_ = 0;
    std::weak_ptr<ChromiumWebView> weak = weak_from_this();
    rt->connection().send("Runtime.evaluate", json{{"expression", "0"}}, own_session_, [weak](const CallResult&) {
        if (auto v = weak.lock()) {
            if (v->dialog_open_) return;
            v->probe_outstanding_ticks_ = -1;
            v->reported_unresponsive_ = false;
        }
    });
    return true;
}

}  // namespace vn::webview
