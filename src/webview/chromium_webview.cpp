/*
 * Drives one browser page through the DevTools protocol. Each ChromiumWebView holds only a weak
 * reference to its runtime and sends every command over the runtime's connection: on own_session_
 * for its own work, on devtools_session_ for raw calls from the host, or on the browser session.
 * on_own_event is the hub. It answers paused fetches by serving files of the local origin, holds
 * subresource requests until the page binding is in place, and pulls the program's window back to
 * its own origin. It also tracks execution contexts and routes binding calls. Flags such as
 * awaiting_binding_, binding_adds_in_flight_, runtime_domain_on_ and contexts_watched_ tie the
 * fetch path and the Runtime path together. GLib timeouts drive the history-reset retries and the
 * renderer probe.
 */
#include "webview/chromium_webview.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <glib.h>

#include "webview/chromium_runtime.h"
#include "webview/runtime_parts.h"
#include "webview/session_setup.h"

namespace vn::webview {

using nlohmann::json;

namespace {

// Fetch.fulfillRequest takes its body only as base64. GLib allocates the encoded text, so it is
// copied into a std::string and freed here.
std::string base64(const std::string& bytes) {
    gchar* enc = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(enc);
    g_free(enc);
    return out;
}

// Seen in the runtime's own world only: the page cannot call it.
constexpr const char* kLinkBinding = "__vnOpenLink";

// Runs last for a click: a link the page handled itself is left alone.
constexpr const char* kLinkCatcher = R"JS((() => {
  const send = globalThis[NAME];
  const open = (e) => {
    if (e.defaultPrevented || (e.type === "auxclick" && e.button !== 1)) return;
    const link = e.composedPath().find((n) => n instanceof HTMLAnchorElement || n instanceof HTMLAreaElement);
    if (!link || !link.href) return;
    let url;
    try { url = new URL(link.href); } catch (_) { return; }
    if ((url.protocol !== "http:" && url.protocol !== "https:") || url.origin === location.origin) return;
    e.preventDefault();
    send(url.href);
  };
  addEventListener("click", open);
  addEventListener("auxclick", open);
})())JS";

// Empty text means no parameters and gives an empty object. Other text is parsed without
// exceptions, so malformed text comes back as a discarded value that the caller must test with
// is_discarded().
json parse_params(std::string_view text) {
    if (text.empty()) return json::object();
    json p = json::parse(text, nullptr, false);
    return p;
}

}  // namespace

// ---- web view ---------------------------------------------------------------------------------------------

ChromiumWebView::~ChromiumWebView() {
    *alive_ = false;
    // The probe timer's callback holds a raw pointer to this view, so its source must go before
    // the view does. mark_closed zeroes probe_source_, so a source is never removed twice.
    if (probe_source_) g_source_remove(probe_source_);
}

// The environment is the runtime object itself; null means the runtime is already gone.
std::shared_ptr<Environment> ChromiumWebView::environment() const { return runtime_.lock(); }

// Gives the runtime only while this view is open and the browser is running. Most commands go
// through it, so nothing is sent for a closed view or over a stopped connection.
std::shared_ptr<ChromiumRuntime> ChromiumWebView::live_runtime() const {
    if (closed_) return nullptr;
    auto rt = runtime_.lock();
    return rt && rt->running() ? rt : nullptr;
}

// Aliasing constructor: the pointer addresses the parent's placement_ but shares ownership of the
// whole parent view, so the placement lives as long as the caller holds it.
std::shared_ptr<WindowPlacement> ChromiumWebView::parent_placement() const {
    auto p = parent_.lock();
    return p ? std::shared_ptr<WindowPlacement>(p, &p->placement_) : nullptr;
}

// Each child of this view, as the runtime records it, is mapped to an aliasing pointer to its
// placement. With no runtime the list is empty.
std::vector<std::shared_ptr<WindowPlacement>> ChromiumWebView::child_placements() const {
    std::vector<std::shared_ptr<WindowPlacement>> out;
    if (auto rt = runtime_.lock())
        for (auto& child : rt->children_of(*this)) out.emplace_back(child, &child->placement_);
    return out;
}

// Lists the placements of the runtime's other open windows; this view itself is skipped by
// address.
std::vector<std::shared_ptr<WindowPlacement>> ChromiumWebView::window_placements() const {
    std::vector<std::shared_ptr<WindowPlacement>> out;
    if (auto rt = runtime_.lock())
        for (auto& view : rt->open_windows())
            if (view.get() != this) out.emplace_back(view, &view->placement_);
    return out;
}

// Relies on weak_from_this, so the view must already be owned by a shared_ptr. The weak pointer
// expires together with the view.
std::weak_ptr<WindowPlacement> ChromiumWebView::weak_placement() {
    return std::shared_ptr<WindowPlacement>(weak_from_this().lock(), &placement_);
}

// A closed view hands out nothing. constness is cast away because the interface returns a mutable
// view.
std::shared_ptr<WebView> ChromiumWebView::webview() const {
    if (closed_) return nullptr;
    return std::const_pointer_cast<ChromiumWebView>(shared_from_this());
}

// Zero is reported when the runtime is gone.
uint32_t ChromiumWebView::browser_process_id() const {
    auto rt = runtime_.lock();
    return rt ? rt->browser_process_id() : 0;
}

// Sends a raw protocol command on devtools_session_, kept apart from own_session_, and reports the
// reply to the caller as JSON text.
void ChromiumWebView::call_devtools_method(std::string_view method, std::string_view params_json,
                                           CallCompletion completion) {
    auto rt = live_runtime();
    json params = parse_params(params_json);
    // Nothing is sent. The error names the closed view first, and only otherwise the stopped
    // browser.
    if (!rt) {
        complete_later(std::move(completion),
                       make_error(closed_ ? "the web view is closed" : "the browser is not running"));
        return;
    }
    // Example: "[1]" parses but is not an object, and "{" does not parse; both end here with an
    // error. "" already became an empty object in parse_params and is sent.
    if (params.is_discarded() || !params.is_object()) {
        // Sent as it is so that the browser, not we, judges it; an unparsable text cannot be sent at all.
        params = json::object();
        if (!params_json.empty()) {
            complete_later(std::move(completion), make_error("the parameters are not a JSON object"));
            return;
        }
    }
    // The host's callers read the reply as text, as the protocol wrote it.
    CdpCompletion as_text;
    // Without a completion no reply callback is registered, and the reply is dropped.
    if (completion) {
        as_text = [completion = std::move(completion)](const CdpReply& r) {
            // A successful reply is serialized again with dump(), so the caller gets compact JSON
            // text; an error is passed through unchanged.
            completion(r ? CallResult(r.value().dump()) : CallResult(r.error()));
        };
    }
    rt->connection().send(method, std::move(params), devtools_session_, std::move(as_text));
}

HandlerToken ChromiumWebView::add_devtools_event_handler(std::string_view event_name,
                                                         std::function<void(const std::string&)> handler) {
    // Token 0 means nothing was registered: an empty handler is refused, and so is any handler
    // once the view is closed.
    if (closed_ || !handler) return 0;
    // next_token_ feeds both handler maps, so a token is unique across the two kinds.
    HandlerToken t = next_token_++;
    // on_devtools_event calls a handler only when its stored name equals the event name exactly.
    devtools_handlers_.emplace(t, std::make_pair(std::string(event_name), std::move(handler)));
    return t;
}

// Erasing an unknown or zero token does nothing.
void ChromiumWebView::remove_devtools_event_handler(HandlerToken token) { devtools_handlers_.erase(token); }

HandlerToken ChromiumWebView::add_process_failed_handler(std::function<void(const ProcessFailedArgs&)> handler) {
    if (closed_ || !handler) return 0;
    HandlerToken t = next_token_++;
    failed_handlers_.emplace(t, std::move(handler));
    return t;
}

void ChromiumWebView::remove_process_failed_handler(HandlerToken token) { failed_handlers_.erase(token); }

// No reply is awaited, so success means only that the command was handed to the connection.
Result<void> ChromiumWebView::reload() {
    auto rt = live_runtime();
    if (!rt) return make_error("the web view is closed");
    rt->connection().send("Page.reload", json::object(), own_session_, nullptr);
    return success();
}

// The level is stored whatever it is, so frameNavigated can apply it again. Only low sends a
// moderate pressure notification; other levels send nothing.
Result<void> ChromiumWebView::set_memory_usage_target_level(MemoryUsageTargetLevel level) {
    auto rt = live_runtime();
    if (!rt) return make_error("the web view is closed");
    memory_level_ = level;
    if (level == MemoryUsageTargetLevel::low) {
        rt->connection().send("Memory.simulatePressureNotification", json{{"level", "moderate"}}, own_session_,
                              nullptr);
    }
    return success();
}

// The command goes on the browser session (empty session id). Unlike most commands here, it still
// works after the view is closed, as long as the browser runs.
void ChromiumWebView::delete_all_cookies() {
    auto rt = runtime_.lock();
    if (!rt || !rt->running()) return;
    rt->connection().send("Storage.clearCookies", json::object(), "", nullptr);
}

// returnByValue makes the result arrive serialized as JSON. With awaitPromise off, a promise is
// not waited for.
Result<void> ChromiumWebView::execute_script(std::string_view script, CallCompletion completion) {
    auto rt = live_runtime();
    if (!rt) return make_error("the web view is closed");
    json params{{"expression", std::string(script)}, {"returnByValue", true}, {"awaitPromise", false}};
    rt->connection().send("Runtime.evaluate", std::move(params), own_session_,
                          [completion = std::move(completion)](const CdpReply& r) {
                              if (!completion) return;
                              if (!r) return completion(r.error());
                              const json& j = r.value();
                              // A thrown exception becomes an error. The exception's description
                              // is preferred, then the details' text, then a fixed message.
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
                              // Example: "1+1" yields result.value 2, passed on as "2". An
                              // undefined result has no value field and is passed on as "null".
                              std::string value = "null";
                              if (j.is_object() && j.contains("result") && j["result"].contains("value")) {
                                  value = j["result"]["value"].dump();
                              }
                              completion(CallResult(value));
                          });
    return success();
}

// Unlike most commands this waits for the reply with call_sync, so a refusal from the browser
// reaches the caller as an error.
Result<void> ChromiumWebView::add_script_on_document_created(std::string_view script, ScriptFrames frames) {
    auto rt = live_runtime();
    if (!rt) return make_error("the web view is closed");
    CdpReply r = rt->connection().call_sync("Page.addScriptToEvaluateOnNewDocument",
                                            document_script_params(script, frames), own_session_);
    if (!r) return r.error();
    return success();
}

// Only contexts recorded in contexts_ are known, and on_own_event records them selectively; an
// unknown id gives nullopt.
std::optional<ExecutionContextInfo> ChromiumWebView::context(int id) const {
    auto it = contexts_.find(id);
    if (it == contexts_.end()) return std::nullopt;
    return it->second;
}

// No reply is awaited, and nothing is sent once the view is closed or the browser has stopped.
void ChromiumWebView::evaluate_in_context(int context_id, const std::string& script) {
    auto rt = live_runtime();
    if (!rt) return;
    rt->connection().send("Runtime.evaluate", json{{"expression", script}, {"contextId", context_id}}, own_session_,
                          nullptr);
}

// Each argument is wrapped as {"value": a}. A non-array value for arguments calls the function
// with none.
void ChromiumWebView::call_in_context(int context_id, const std::string& function_declaration, const json& arguments) {
    auto rt = live_runtime();
    if (!rt) return;
    json args = json::array();
    if (arguments.is_array())
        for (const auto& a : arguments) args.push_back(json{{"value", a}});
    rt->connection().send(
        "Runtime.callFunctionOn",
        json{{"functionDeclaration", function_declaration}, {"executionContextId", context_id}, {"arguments", args}},
        own_session_, nullptr);
}

// No context id is given, so the page's default context runs the script; the result is discarded.
void ChromiumWebView::evaluate(const std::string& script) {
    auto rt = live_runtime();
    if (!rt) return;
    rt->connection().send("Runtime.evaluate", json{{"expression", script}}, own_session_, nullptr);
}

// navigated_ lets frameNavigated reset the history once the new document arrives.
Result<void> ChromiumWebView::navigate(const std::string& url) {
    auto rt = live_runtime();
    if (!rt) return make_error("the web view is closed");
    navigated_ = true;
    rt->connection().send("Page.navigate", json{{"url", url}}, own_session_, nullptr);
    return success();
}

Result<void> ChromiumWebView::set_bounds(Rect bounds) { return placement_.set_bounds(bounds); }

// With a live runtime, placement_ is asked against it; otherwise the last stored bounds are
// returned.
Rect ChromiumWebView::current_bounds() {
    auto rt = live_runtime();
    return rt ? placement_.current_bounds(*rt) : placement_.bounds();
}

Insets ChromiumWebView::window_insets() { return placement_.window_insets(); }

Result<void> ChromiumWebView::focus() {
    auto rt = live_runtime();
    if (!rt) return make_error("the web view is closed");
    return placement_.focus(*rt);
}

Result<void> ChromiumWebView::set_skip_taskbar(bool skip) {
    auto rt = live_runtime();
    if (!rt) return make_error("the web view is closed");
    return placement_.set_skip_taskbar(*rt, skip);
}

Result<void> ChromiumWebView::minimize() {
    auto rt = live_runtime();
    if (!rt) return make_error("the web view is closed");
    return placement_.minimize(*rt);
}

std::optional<Rect> ChromiumWebView::screen_work_area() {
    auto rt = live_runtime();
    if (!rt) return std::nullopt;
    return placement_.screen_work_area(*rt);
}

// The target is closed synchronously on the browser session. Local teardown runs only after the
// browser confirms, so a failed close leaves the view as it was.
Result<void> ChromiumWebView::close() {
    auto rt = live_runtime();
    if (!rt) return make_error("the web view is closed");
    CdpReply r = rt->connection().call_sync("Target.closeTarget", json{{"targetId", target_id_}}, "");
    if (!r) return r.error();
    mark_closed();
    return success();
}

// Teardown runs once; later calls return at once because closed_ is already set.
void ChromiumWebView::mark_closed() {
    if (closed_) return;
    closed_ = true;
    if (probe_source_) g_source_remove(probe_source_);
    probe_source_ = 0;
    // Removes this view from the runtime's session and target maps and its frame records, so later
    // events for these ids no longer reach it.
    if (auto rt = runtime_.lock()) {
        // Calls the browser held for the view while its document was being replaced are never answered now.
        if (rt->running()) {
            rt->connection().fail_session(own_session_, "the web view is closed");
            rt->connection().fail_session(devtools_session_, "the web view is closed");
        }
        rt->by_session_.erase(own_session_);
        rt->by_session_.erase(devtools_session_);
        rt->by_target_.erase(target_id_);
        rt->forget_frames_of(this);
        // The X window is forgotten only when the runtime has X11 support and the placement has a
        // window.
        if (rt->x11_ && placement_.xwindow()) rt->x11_->forget(placement_.xwindow());
    }
    contexts_.clear();
    // keep holds a strong reference while on_closed_ runs, in case the callback drops the last
    // outside owner. The callback is moved out first, so it can run at most once.
    auto keep = shared_from_this();
    if (auto cb = std::move(on_closed_)) cb();
}

void ChromiumWebView::raise_process_failed(ProcessFailedKind kind) {
    auto keep = shared_from_this();
    // The kind is passed on as its integer value.
    ProcessFailedArgs args{static_cast<int32_t>(kind)};
    // Handlers may add or remove handlers.
    std::vector<std::function<void(const ProcessFailedArgs&)>> handlers;
    // Handlers are copied before any is called, so a handler that changes failed_handlers_ does
    // not disturb this loop; keep holds the view alive meanwhile.
    for (auto& [t, h] : failed_handlers_) handlers.push_back(h);
    for (auto& h : handlers) h(args);
}

void ChromiumWebView::on_own_event(const std::string& method, const json& params) {
    // Every event of own_session_ comes here. keep holds the view alive while the branches below
    // call out to handlers.
    auto keep = shared_from_this();
    if (method == "Fetch.requestPaused") {
        // A pause with a status code or an error reason is at the response stage; only documents
        // are paused there, and answer_document_response decides what to do.
        if (params.contains("responseStatusCode") || params.contains("responseErrorReason")) {
            answer_document_response(params);
            return;
        }
        // A document is never held: a navigation can keep the renderer from answering until it is done. What the
        // document then asks for waits until its binding is in place, so that no served script runs before it.
        const bool document = str_field(params, "resourceType") == "Document";
        // The navigation is stopped only for a main-frame document of a view with page_bridge_
        // that leaves the local origin; any other document goes on.
        if (document && page_bridge_ && str_field(params, "frameId") == target_id_ &&
            !in_origin(str_field(obj_field(params, "request"), "url"), rt_origin())) {
            // The program's own window never leaves its page: the navigation ends before it began.
            if (auto rt = runtime_.lock())
                rt->connection().send("Fetch.failRequest",
                                      json{{"requestId", str_field(params, "requestId")}, {"errorReason", "Aborted"}},
                                      own_session_, nullptr);
            return;
        }
        // Subresources wait while the next document's binding is pending or any binding add is
        // unanswered; release_held_requests answers them later in arrival order.
        if (!document && (awaiting_binding_ || binding_adds_in_flight_ > 0)) {
            held_requests_.push_back(params);
            return;
        }
        // A main-frame document of the program's window comes through here only if it stays on the
        // local origin. Its new context must be seen and bound, so the Runtime domain is turned
        // on.
        if (document && page_bridge_ && str_field(params, "frameId") == target_id_) {
            awaiting_binding_ = true;
            watch_contexts();
        }
        // Answers from the local files or passes the request to the network.
        answer_local_request(params);
    } else if (method == "Runtime.executionContextCreated") {
        const json& c = obj_field(params, "context");
        // An event without a context id is ignored.
        auto id = int_field(c, "id");
        if (!id) return;
        ExecutionContextInfo info;
        info.id = *id;
        info.origin = str_field(c, "origin");
        const json& aux = obj_field(c, "auxData");
        info.frame_id = str_field(aux, "frameId");
        info.is_default = bool_field(aux, "isDefault");
        const std::string unique_id = str_field(c, "uniqueId");
        // Turning the domain on reports the contexts that are there already: the document on its way out is none
        // of the new one's business.
        if (!unique_id.empty() && unique_id == bound_context_) return;
        // Before Runtime.enable has replied, only contexts that gets_page_binding accepts are
        // kept; afterwards every reported context is recorded.
        if (!contexts_watched_ && !gets_page_binding(info, main_frame_id(), rt_origin())) return;
        contexts_[info.id] = info;
        bind_page_context(info, unique_id);
    } else if (method == "Runtime.executionContextDestroyed") {
        // Drops the single context the browser reports destroyed.
        if (auto id = int_field(params, "executionContextId")) contexts_.erase(*id);
    } else if (method == "Runtime.executionContextsCleared") {
        // All contexts went together, for example with a new document.
        contexts_.clear();
    } else if (method == "Runtime.bindingCalled" && str_field(params, "name") == kLinkBinding) {
        auto rt = runtime_.lock();
        const std::string url = str_field(params, "payload");
        // A link is opened outside only when the call came from the isolated world catch_links
        // made, and opens_outside agrees; a call from any other context is ignored.
        if (rt && links_context_ != 0 && int_field(params, "executionContextId") == links_context_ &&
            rt->options_.open_external && opens_outside(url, rt_origin()))
            rt->options_.open_external(url);
    } else if (method == "Runtime.bindingCalled") {
        auto rt = runtime_.lock();
        // Calls are dispatched only when the host set on_binding, and only for its binding name.
        if (!rt || !rt->options_.on_binding) return;
        if (str_field(params, "name") != rt->options_.binding_name) return;
        // A missing context id reads as 0 and is treated as an unknown context.
        int ctx = int_field(params, "executionContextId").value_or(0);
        ExecutionContextInfo info;
        if (auto it = contexts_.find(ctx); it != contexts_.end()) {
            info = it->second;
        } else {
            info.id = ctx;  // unknown context: no origin, no frame, so no caller can pass for the page
        }
        rt->options_.on_binding(keep, info, str_field(params, "payload"));
    } else if (method == "Page.javascriptDialogOpening") {
        // A modal dialog blocks the renderer. Any outstanding probe is forgotten so the dialog's
        // time is not counted as unresponsiveness.
        dialog_open_ = true;
        probe_sent_us_ = -1;
    } else if (method == "Page.javascriptDialogClosed") {
        dialog_open_ = false;
    } else if (method == "Inspector.targetCrashed") {
        // The renderer that was to put a binding in place is gone: what waited for it goes on.
        binding_adds_in_flight_ = 0;
        release_held_requests();
        // No page will draw in the window that waits for one: it shows as it is.
        placement_.lift_curtain();
        raise_process_failed(ProcessFailedKind::renderer_exited);
    } else if (method == "Page.loadEventFired") {
        // Refits the placement once the page has loaded.
        placement_.refit();
    } else if (method == "Page.windowOpen") {
        // A user's gesture lets a page open one window: a frame's window is handed on only against one of these.
        if (bool_field(params, "userGesture")) gesture_opens_ = std::min(gesture_opens_ + 1, kGestureOpensMax);
    } else if (method == "Page.frameStartedNavigating") {
        // A navigation that asks the network for nothing (a blob:, about: or data: address) is beyond the
        // document requests' guard, and the browser gives no way to stop it: the page is on its way back at once.
        const std::string url = str_field(params, "url");
        // Only a different-document navigation of the main frame counts. The target is neither the
        // local origin nor http(s), and a home page must be known to go back to.
        if (page_bridge_ && !home_url_.empty() && str_field(params, "frameId") == target_id_ &&
            str_field(params, "navigationType") == "differentDocument" && !in_origin(url, rt_origin()) &&
            !url.starts_with("http://") && !url.starts_with("https://"))
            restore_page();
    } else if (method == "Page.navigatedWithinDocument") {
        const std::string url = str_field(params, "url");
        // A same-document move within the local origin becomes the new page to come back to.
        if (page_bridge_ && str_field(params, "frameId") == target_id_ && in_origin(url, rt_origin())) home_url_ = url;
    } else if (method == "Page.frameNavigated") {
        const json& f = obj_field(params, "frame");
        // Only the main frame has no parentId; subframe navigations change nothing here.
        if (!f.contains("parentId")) {
            std::string url = str_field(f, "url");
            if (!url.empty()) url_ = url;
            // An in-origin page of the program's window becomes home_url_. An outside page is
            // replaced at once, and nothing below runs for it.
            if (page_bridge_ && in_origin(url, rt_origin())) {
                home_url_ = url;
            } else if (page_bridge_ && !home_url_.empty()) {
                // Another page got into the program's window after all: its own comes back.
                restore_page();
                return;
            }
            // The old document's isolated world is gone with it. catch_links sets links_context_
            // again for in-origin pages, and until then link bindings are ignored.
            links_context_ = 0;
            if (page_bridge_ && in_origin(url, rt_origin())) catch_links();
            // Nothing to go back to: not the window's start page, and in the program's own windows nothing before
            // the page now shown.
            if (navigated_ && (page_bridge_ || !history_reset_) && !url.starts_with("about:") &&
                !url.starts_with("data:")) {
                history_reset_ = true;
                // documents_ identifies this document, so retries for an older one stop. 250
                // attempts 20 ms apart give the browser about 5 s.
                reset_history(++documents_, 250);
            }
            // The page the window waits for is the one that now comes; the start's own document is not.
            if (placement_.awaiting_first_page() && !url_.starts_with("data:") && !url_.starts_with("about:"))
                placement_.lift_curtain_once_drawn();
            // The browser has no lasting memory target: each new document gets the pressure signal again.
            if (memory_level_ == MemoryUsageTargetLevel::low) (void)set_memory_usage_target_level(memory_level_);
        }
    }
}

namespace {

// State for one GLib retry timeout, allocated per retry and deleted by the timeout's destroy
// function.
struct Retry {
    std::weak_ptr<ChromiumWebView> view;
    uint64_t document = 0;
    int attempts = 0;
};

}  // namespace

// Stops when the runtime is gone, the view is closed, a newer document has arrived or no attempts
// are left.
void ChromiumWebView::reset_history(uint64_t document, int attempts) {
    auto rt = runtime_.lock();
    if (!rt || closed_ || document != documents_ || attempts <= 0) return;
    std::weak_ptr<ChromiumWebView> weak = weak_from_this();
    // The browser reports the new document a moment before it takes its history to be that document's: until then
    // it refuses, and is asked again.
    rt->connection().send(
        "Page.resetNavigationHistory", json::object(), own_session_, [weak, document, attempts](const CdpReply& r) {
            auto v = weak.lock();
            // Success ends the retries. A failure schedules another attempt in 20 ms, unless the
            // view is gone or closed or its document has changed.
            if (r || !v || v->closed_ || document != v->documents_) return;
            g_timeout_add_full(
                G_PRIORITY_DEFAULT, 20,
                [](gpointer p) -> gboolean {
                    auto* again = static_cast<Retry*>(p);
                    if (auto view = again->view.lock()) view->reset_history(again->document, again->attempts);
                    return G_SOURCE_REMOVE;
                },
                new Retry{weak, document, attempts - 1}, [](gpointer p) { delete static_cast<Retry*>(p); });
        });
}

// Makes a separate world named vn-links in the main frame and gives only it the link binding, so
// the page's own scripts cannot call it. The click catcher then runs there.
void ChromiumWebView::catch_links() {
    auto rt = runtime_.lock();
    if (!rt || closed_) return;
    std::weak_ptr<ChromiumWebView> weak = weak_from_this();
    rt->connection().send(
        "Page.createIsolatedWorld", json{{"frameId", target_id_}, {"worldName", "vn-links"}}, own_session_,
        [weak](const CdpReply& r) {
            auto v = weak.lock();
            auto runtime = v ? v->runtime_.lock() : nullptr;
            auto id = r ? int_field(r.value(), "executionContextId") : std::nullopt;
            if (!runtime || !id) return;
            // links_context_ is set before the binding is added, so calls from this world are
            // accepted as soon as they can arrive.
            v->links_context_ = *id;
            runtime->connection().send("Runtime.addBinding", json{{"name", kLinkBinding}, {"executionContextId", *id}},
                                       v->own_session_, nullptr);
            std::string script = kLinkCatcher;
            // The first "NAME" is replaced by the binding name as a JSON string literal, so the
            // script reads globalThis["__vnOpenLink"].
            script.replace(script.find("NAME"), 4, json(kLinkBinding).dump());
            runtime->connection().send("Runtime.evaluate", json{{"expression", script}, {"contextId", *id}},
                                       v->own_session_, nullptr);
        });
}

// Goes back to home_url_; its callers call it only when home_url_ is not empty.
void ChromiumWebView::restore_page() {
    auto rt = live_runtime();
    if (!rt) return;
    rt->connection().send("Page.navigate", json{{"url", home_url_}}, own_session_, nullptr);
}

// awaiting_binding_ is cleared first so that answer_local_request handles each request now. The
// moved-from vector is cleared because its contents after a move are unspecified.
void ChromiumWebView::release_held_requests() {
    awaiting_binding_ = false;
    auto held = std::move(held_requests_);
    held_requests_.clear();
    for (const auto& params : held) answer_local_request(params);
}

// Gives an empty string when the runtime is gone.
std::string ChromiumWebView::rt_origin() const {
    auto rt = runtime_.lock();
    return rt ? rt->options_.local_origin : std::string();
}

void ChromiumWebView::watch_contexts() {
    auto rt = runtime_.lock();
    if (!rt || runtime_domain_on_) return;
    // The document is being replaced: what is known of its contexts goes with it.
    contexts_.clear();
    runtime_domain_on_ = true;
    contexts_watched_ = false;
    std::weak_ptr<ChromiumWebView> weak = weak_from_this();
    rt->connection().send("Runtime.enable", json::object(), own_session_, [weak](const CdpReply&) {
        if (auto v = weak.lock()) v->contexts_watched_ = true;
    });
}

// Does nothing when the domain is already off. The binding stays in its context after this.
void ChromiumWebView::unwatch_contexts() {
    auto rt = runtime_.lock();
    if (!rt || !runtime_domain_on_) return;
    // With the domain on, the renderer packs every console message of every frame it runs for the host, whose
    // frames are not all the program's own. The binding stays in its context without it.
    runtime_domain_on_ = false;
    contexts_watched_ = false;
    rt->connection().send("Runtime.disable", json::object(), own_session_, nullptr);
}

void ChromiumWebView::bind_page_context(const ExecutionContextInfo& info, const std::string& unique_id) {
    auto rt = runtime_.lock();
    // Only the default context of the main frame, in a view with page_bridge_, is bound.
    if (!rt || !page_bridge_ || info.frame_id != main_frame_id() || !info.is_default) return;
    // The main frame's new document is there: either it gets the binding, or nothing is to wait for.
    if (rt->options_.binding_name.empty() || !gets_page_binding(info, main_frame_id(), rt->options_.local_origin)) {
        // The held requests are released here only when no binding add is still unanswered;
        // otherwise the last reply releases them.
        if (binding_adds_in_flight_ == 0) {
            release_held_requests();
            unwatch_contexts();
        }
        return;
    }
    // One count per add sent. Only the reply that brings the count back to zero releases requests
    // and turns the domain off.
    ++binding_adds_in_flight_;
    std::weak_ptr<ChromiumWebView> weak = weak_from_this();
    // The reply comes once the renderer has put the binding in place.
    rt->connection().send("Runtime.addBinding",
                          json{{"name", rt->options_.binding_name}, {"executionContextId", info.id}}, own_session_,
                          [weak, unique_id](const CdpReply& r) {
                              auto v = weak.lock();
                              // A count of zero means the renderer crashed or the adds were
                              // settled, so a late reply is ignored.
                              if (!v || v->binding_adds_in_flight_ == 0 || --v->binding_adds_in_flight_ > 0) return;
                              // The bound context's unique id is kept. When the domain is turned
                              // on for the next document, its repeated report is skipped.
                              if (r) v->bound_context_ = unique_id;
                              v->release_held_requests();
                              v->unwatch_contexts();
                          });
}

void ChromiumWebView::answer_document_response(const json& params) {
    auto rt = runtime_.lock();
    if (!rt || closed_) return;
    const std::string id = str_field(params, "requestId");
    const int status = int_field(params, "responseStatusCode").value_or(0);
    // The response passes unchanged unless the view is sandboxed, the document is the main frame's
    // and the status is 2xx; for example, a 302 goes on as it came. A pause with an error reason
    // is continued as a request, not as a response.
    if (!sandboxed_ || str_field(params, "frameId") != target_id_ || status < 200 || status >= 300) {
        rt->connection().send(
            params.contains("responseErrorReason") ? "Fetch.continueRequest" : "Fetch.continueResponse",
            json{{"requestId", id}}, own_session_, nullptr);
        return;
    }
    // The page's own headers stay; the sandbox comes on top of whatever policy it brings. The browser reads a
    // document's policy before it lets the answer be changed, so the answer is given anew, body and all.
    json headers = json::array();
    // Each header is copied with only its name and value. The sandbox policy is then added as one
    // more header.
    if (auto it = params.find("responseHeaders"); it != params.end() && it->is_array())
        for (const auto& h : *it)
            if (h.is_object())
                headers.push_back(json{{"name", str_field(h, "name")}, {"value", str_field(h, "value")}});
    headers.push_back(json{{"name", "Content-Security-Policy"}, {"value", kForeignPageSandbox}});
    std::weak_ptr<ChromiumWebView> weak = weak_from_this();
    rt->connection().send(
        "Fetch.getResponseBody", json{{"requestId", id}}, own_session_,
        [weak, id, status, headers = std::move(headers)](const CdpReply& r) {
            auto v = weak.lock();
            auto runtime = v ? v->runtime_.lock() : nullptr;
            if (!runtime || v->closed_) return;
            // A static empty value stands in for a failed body fetch, so the check below covers
            // both cases.
            static const json none;
            const json& body = r ? r.value() : none;
            if (!body.is_object() || !body.contains("body")) {
                // No body to give again: the page loads as it came; the windows it opens are still closed.
                runtime->connection().send("Fetch.continueResponse", json{{"requestId", id}}, v->own_session_, nullptr);
                return;
            }
            std::string data = str_field(body, "body");
            // A text body is encoded here, because the fulfilled body must be base64.
            if (!bool_field(body, "base64Encoded")) data = base64(data);
            runtime->connection().send("Fetch.fulfillRequest",
                                       json{{"requestId", id},
                                            {"responseCode", status},
                                            {"responseHeaders", headers},
                                            {"body", std::move(data)}},
                                       v->own_session_, nullptr);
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
        // No file found yields a 404 with an empty body; the request never reaches the network.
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
    // Every other address, including all of them when no origin or serve is set, goes to the
    // network unchanged.
    rt->connection().send("Fetch.continueRequest", json{{"requestId", id}}, own_session_, nullptr);
}

void ChromiumWebView::on_devtools_event(const std::string& method, const json& params) {
    auto keep = shared_from_this();
    // Matching handlers are copied first so they can add or remove handlers. keep holds the view
    // alive while they run.
    std::vector<std::function<void(const std::string&)>> matching;
    for (auto& [t, h] : devtools_handlers_) {
        if (h.first == method) matching.push_back(h.second);
    }
    if (matching.empty()) return;
    // Serialized once for all handlers; invalid UTF-8 is replaced instead of throwing.
    std::string text = params.dump(-1, ' ', false, json::error_handler_t::replace);
    for (auto& h : matching) h(text);
}

void ChromiumWebView::start_probe() {
    auto rt = runtime_.lock();
    // An interval of 0 turns the probe off; any other value is raised to at least 10 ms.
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

// Returns false to stop the timer once the view is closed or the browser has stopped.
bool ChromiumWebView::probe_tick() {
    auto rt = live_runtime();
    if (!rt) return false;
    // While a dialog is open the renderer cannot answer, so no probe is sent or timed.
    if (dialog_open_) return true;
    const int64_t now = rt->options_.clock ? rt->options_.clock() : g_get_monotonic_time();
    if (probe_sent_us_ >= 0) {
        // Example: with renderer_unresponsive_ms 5000 and a probe sent at 0 µs, the tick at
        // 5,000,000 µs or later raises one report. Only a reply clears reported_unresponsive_.
        if (now - probe_sent_us_ >= int64_t{rt->options_.renderer_unresponsive_ms} * 1000 && !reported_unresponsive_) {
            reported_unresponsive_ = true;
            raise_process_failed(ProcessFailedKind::renderer_unresponsive);
        }
        return true;
    }
    // The send time marks a probe as outstanding; a trivial expression is enough to show that the
    // renderer answers.
    probe_sent_us_ = now;
    std::weak_ptr<ChromiumWebView> weak = weak_from_this();
    rt->connection().send("Runtime.evaluate", json{{"expression", "0"}}, own_session_, [weak](const CdpReply&) {
        if (auto v = weak.lock()) {
            // A reply while a dialog is open is ignored; the dialog event has already cleared the
            // outstanding probe.
            if (v->dialog_open_) return;
            v->probe_sent_us_ = -1;
            v->reported_unresponsive_ = false;
        }
    });
    return true;
}

}  // namespace vn::webview
