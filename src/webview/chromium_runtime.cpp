#include "webview/chromium_runtime.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <optional>

#include <glib.h>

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

}  // namespace

// ---- runtime ----------------------------------------------------------------------------------------------

Result<std::shared_ptr<ChromiumRuntime>> ChromiumRuntime::start(RuntimeOptions options) {
    // A closed pipe must be an error of the write, not the end of the host.
    std::signal(SIGPIPE, SIG_IGN);
    std::shared_ptr<ChromiumRuntime> rt(new ChromiumRuntime());
    rt->options_ = std::move(options);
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
    json create = browser_bounds(o.bounds, parent ? &parent->bounds_ : nullptr);
    create["url"] = "about:blank";
    create["newWindow"] = true;
    CallResult r = c.call_sync("Target.createTarget", create, "");
    if (!r) return make_error("cannot create the web view: " + r.error().message);
    std::string target = str_field(json::parse(r.value(), nullptr, false), "targetId");
    if (target.empty()) return make_error("cannot create the web view: no target");
    std::shared_ptr<ChromiumWebView> v(new ChromiumWebView());
    v->runtime_ = weak_from_this();
    v->parent_ = parent;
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
    bounds_ = b;
    apply_window_bounds();
    return success();
}

void ChromiumWebView::apply_window_bounds() {
    auto rt = runtime_.lock();
    if (!rt || !rt->running()) return;
    auto p = parent_.lock();
    json bounds = browser_bounds(bounds_, p ? &p->bounds_ : nullptr);
    std::weak_ptr<ChromiumWebView> weak = weak_from_this();
    auto* conn = &rt->connection();
    std::weak_ptr<ChromiumRuntime> wrt = rt;
    conn->send("Browser.getWindowForTarget", json{{"targetId", target_id_}}, "", [wrt, bounds](const CallResult& r) {
        auto rt2 = wrt.lock();
        if (!r || !rt2 || !rt2->running()) return;
        json j = json::parse(r.value(), nullptr, false);
        if (!j.is_object() || !j.contains("windowId")) return;
        rt2->connection().send("Browser.setWindowBounds", json{{"windowId", j["windowId"]}, {"bounds", bounds}}, "",
                               nullptr);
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
    return success();
}

std::optional<Rect> ChromiumWebView::screen_work_area() {
    auto rt = runtime_.lock();
    if (closed_ || !rt || !rt->running()) return std::nullopt;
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
