// The web-view runtime over Debian's Chromium: one browser per program run, one DevTools target per web view,
// two flat sessions per target (the runtime's own one and the DevTools one that callers of
// call_devtools_method and event handlers see).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webview/browser_args.h"
#include "webview/browser_process.h"
#include "webview/cdp_connection.h"
#include "webview/webview.h"

namespace vn::webview {

// One file answered for the local origin.
struct ServedFile {
    int status = 200;
    std::string mime_type;
    std::string body;
};

// Answers a request of the local origin by its path (percent escapes still in, no query).
using LocalOriginHandler = std::function<std::optional<ServedFile>(const std::string& path)>;

// A JavaScript execution context of a web view: one per document and world.
struct ExecutionContextInfo {
    int id = 0;
    std::string origin;
    std::string frame_id;
    bool is_default = false;  // the page's own world, not an isolated one
};

class ChromiumWebView;

// A call of the page binding: which web view and context called it, and its text.
using BindingHandler = std::function<void(const std::shared_ptr<ChromiumWebView>& view,
                                          const ExecutionContextInfo& context, const std::string& payload)>;

struct RuntimeOptions {
    BrowserLaunchSettings launch;
    // The local origin served by the runtime itself (scheme://host[:port], no trailing slash); empty: none.
    std::string local_origin;
    LocalOriginHandler serve;
    // The page binding: a global function of this name in every context, reported with its caller.
    std::string binding_name;
    BindingHandler on_binding;
    // A script that every web view runs in every frame at document creation, before any other.
    std::string bridge_script;
    // How often a web view's renderer is probed; a probe left unanswered for three more ticks reports it
    // unresponsive. 0: no timer, the owner calls probe_tick() itself (tests do, to need no clock).
    unsigned renderer_probe_interval_ms = 5000;
};

struct WebViewOptions {
    std::string label;
    std::string url;
    // Top-level: outer position and inner size; child: rectangle in the parent's client area.
    Rect bounds{0, 0, 800, 600};
    // Set for a child web view.
    std::shared_ptr<ChromiumWebView> parent;
    std::vector<std::pair<std::string, ScriptFrames>> init_scripts;
};

class ChromiumRuntime : public Environment, public std::enable_shared_from_this<ChromiumRuntime> {
public:
    // Starts the browser and waits until it answers.
    static Result<std::shared_ptr<ChromiumRuntime>> start(RuntimeOptions options);
    ~ChromiumRuntime() override;

    // Creates a web view and starts loading its address; returns once the target is set up (the page loads
    // afterwards, on the main loop).
    Result<std::shared_ptr<ChromiumWebView>> create_webview(const WebViewOptions& options);

    // Ends the browser and every process of it. Web views close without a process failure: the end is wanted.
    void shutdown();

    uint32_t browser_process_id() const override;
    std::vector<ProcessInfo> process_infos() override;

    // Raised after the browser went away (after every web view has had its process-failed event).
    void set_browser_exited_handler(std::function<void()> handler) { on_browser_exited_ = std::move(handler); }

    CdpConnection& connection() { return *connection_; }
    const RuntimeOptions& options() const { return options_; }
    bool running() const { return connection_ && !connection_->closed(); }

private:
    friend class ChromiumWebView;
    ChromiumRuntime() = default;
    void on_event(const std::string& session, const std::string& method, const nlohmann::json& params);
    void on_closed();

    RuntimeOptions options_;
    BrowserProcess process_;
    uint32_t pid_ = 0;
    std::unique_ptr<CdpConnection> connection_;
    // Sessions to web views: both sessions of a target lead to its web view.
    std::map<std::string, std::weak_ptr<ChromiumWebView>> by_session_;
    std::map<std::string, std::weak_ptr<ChromiumWebView>> by_target_;
    std::function<void()> on_browser_exited_;
    bool stopping_ = false;
};

class ChromiumWebView : public WebView, public Controller, public std::enable_shared_from_this<ChromiumWebView> {
public:
    ~ChromiumWebView() override;

    // WebView
    void call_devtools_method(std::string_view method, std::string_view params_json,
                              CallCompletion completion) override;
    HandlerToken add_devtools_event_handler(std::string_view event_name,
                                            std::function<void(const std::string&)> handler) override;
    void remove_devtools_event_handler(HandlerToken token) override;
    HandlerToken add_process_failed_handler(std::function<void(const ProcessFailedArgs&)> handler) override;
    void remove_process_failed_handler(HandlerToken token) override;
    uint32_t browser_process_id() const override;
    Result<void> reload() override;
    Result<void> set_memory_usage_target_level(MemoryUsageTargetLevel level) override;
    MemoryUsageTargetLevel memory_usage_target_level() const override { return memory_level_; }
    void delete_all_cookies() override;
    Result<void> execute_script(std::string_view script, CallCompletion completion) override;
    Result<void> add_script_on_document_created(std::string_view script, ScriptFrames frames) override;
    std::string url() const override { return url_; }
    std::shared_ptr<Environment> environment() const override;
    bool is_closed() const override { return closed_; }

    // Controller
    std::shared_ptr<WebView> webview() const override;
    Rect bounds() const override { return bounds_; }
    Result<void> set_bounds(Rect bounds) override;

    // What the window shell needs beyond the platform interface.
    const std::string& label() const { return label_; }
    const std::string& target_id() const { return target_id_; }
    // The main frame's id (a target's main frame shares the target's id).
    const std::string& main_frame_id() const { return target_id_; }
    std::optional<ExecutionContextInfo> context(int id) const;
    // Evaluates a script in one execution context (replies to the page); fire and forget.
    void evaluate_in_context(int context_id, const std::string& script);
    // Evaluates a script in the main frame's page world; fire and forget.
    void evaluate(const std::string& script);
    Result<void> navigate(const std::string& url);
    Result<void> focus();
    // The work area of the screen the web view is on (waits for the page's answer); none when it cannot tell.
    std::optional<Rect> screen_work_area();
    Result<void> close();
    std::shared_ptr<ChromiumWebView> parent() const { return parent_.lock(); }
    // One tick of the renderer probe: sends a probe, or counts one more tick of the probe that is out and
    // reports the renderer unresponsive at the third. False once the web view or the browser is gone.
    bool probe_tick();
    // True while a probe waits for its answer.
    bool probe_outstanding() const { return probe_outstanding_ticks_ >= 0; }
    // Raised once when the web view is gone (closed by the host, the user or the browser's end).
    void set_closed_handler(std::function<void()> handler) { on_closed_ = std::move(handler); }

private:
    friend class ChromiumRuntime;
    ChromiumWebView() = default;
    void on_own_event(const std::string& method, const nlohmann::json& params);
    void on_devtools_event(const std::string& method, const nlohmann::json& params);
    void raise_process_failed(ProcessFailedKind kind);
    void mark_closed();
    void start_probe();
    void apply_window_bounds();

    std::weak_ptr<ChromiumRuntime> runtime_;
    std::weak_ptr<ChromiumWebView> parent_;
    std::string label_;
    std::string target_id_;
    std::string own_session_;
    std::string devtools_session_;
    std::string url_;
    Rect bounds_;
    bool closed_ = false;
    MemoryUsageTargetLevel memory_level_ = MemoryUsageTargetLevel::normal;
    HandlerToken next_token_ = 1;
    std::map<HandlerToken, std::pair<std::string, std::function<void(const std::string&)>>> devtools_handlers_;
    std::map<HandlerToken, std::function<void(const ProcessFailedArgs&)>> failed_handlers_;
    std::map<int, ExecutionContextInfo> contexts_;
    std::function<void()> on_closed_;
    guint probe_source_ = 0;
    int probe_outstanding_ticks_ = -1;  // -1: no probe out
    bool reported_unresponsive_ = false;
    // A page that shows a dialog waits for the user; that is no hang.
    bool dialog_open_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vn::webview
