// One web view of the runtime over Debian's Chromium: a DevTools target with two flat sessions (the runtime's own
// one and the DevTools one that callers of call_devtools_method and event handlers see), and the window that
// shows it. Made by ChromiumRuntime (chromium_runtime.h), whose state it shares; where its window goes is up to the
// WindowPlacement it owns (window_placement.h).
#pragma once

#include <glib.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview/webview.h"
#include "webview/window_placement.h"

namespace vn::webview {

class ChromiumRuntime;

class ChromiumWebView : public ShellWebView,
                        public std::enable_shared_from_this<ChromiumWebView>,
                        private PlacementContext {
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
    Rect bounds() const override { return placement_.bounds(); }
    Result<void> set_bounds(Rect bounds) override;

    // ShellWebView
    const std::string& label() const override { return label_; }
    const std::string& target_id() const override { return target_id_; }
    // The main frame's id (a target's main frame shares the target's id).
    const std::string& main_frame_id() const override { return target_id_; }
    std::optional<ExecutionContextInfo> context(int id) const override;
    // Evaluates a script in one execution context (replies to the page); fire and forget.
    void evaluate_in_context(int context_id, const std::string& script) override;
    void call_in_context(int context_id, const std::string& function_declaration,
                         const nlohmann::json& arguments) override;
    // Evaluates a script in the main frame's page world; fire and forget.
    void evaluate(const std::string& script) override;
    Result<void> navigate(const std::string& url);
    Result<void> focus() override;
    // The work area of the screen the web view is on (waits for the page's answer); none when it cannot tell.
    std::optional<Rect> screen_work_area() override;
    Insets window_insets() override;
    Rect current_bounds() override;
    Result<void> set_skip_taskbar(bool skip) override;
    Result<void> minimize() override;
    Result<void> close() override;
    std::shared_ptr<ChromiumWebView> parent() const { return parent_.lock(); }
    // One tick of the renderer probe: sends a probe, or reports the renderer unresponsive once the probe that is
    // out has waited longer than the runtime allows. False once the web view or the browser is gone.
    bool probe_tick();
    // True while a probe waits for its answer.
    bool probe_outstanding() const { return probe_sent_us_ >= 0; }
    // Raised once when the web view is gone (closed by the host, the user or the browser's end).
    void set_closed_handler(std::function<void()> handler) override { on_closed_ = std::move(handler); }

private:
    friend class ChromiumRuntime;
    ChromiumWebView() = default;
    // PlacementContext
    std::shared_ptr<ChromiumRuntime> runtime() const override { return runtime_.lock(); }
    std::shared_ptr<ChromiumRuntime> live_runtime() const override;
    bool is_child() const override { return has_parent_; }
    const std::string& own_session() const override { return own_session_; }
    std::shared_ptr<WindowPlacement> parent_placement() const override;
    std::vector<std::shared_ptr<WindowPlacement>> child_placements() const override;
    std::vector<std::shared_ptr<WindowPlacement>> window_placements() const override;
    std::weak_ptr<WindowPlacement> weak_placement() override;
    void on_own_event(const std::string& method, const nlohmann::json& params);
    void on_devtools_event(const std::string& method, const nlohmann::json& params);
    void raise_process_failed(ProcessFailedKind kind);
    void mark_closed();
    void start_probe();
    // The page binding for one new execution context, when it is the page world of the local origin's main frame.
    void bind_page_context(const ExecutionContextInfo& info, const std::string& unique_id);
    // The runtime domain of the own session is on only while a new document of the program's own waits for its
    // binding: on, it reports the execution contexts, and the console output of every frame as well.
    void watch_contexts();
    void unwatch_contexts();
    std::string rt_origin() const;
    void answer_local_request(const nlohmann::json& params);
    // A document's answer in a sandboxed web view: its own, with the sandbox added for the main frame.
    void answer_document_response(const nlohmann::json& params);
    void release_held_requests();
    // In a document of the program's own: a world of the runtime's that sends a click on a link to another site to
    // the user's web browser instead of opening a window for it.
    void catch_links();
    // Drops every history entry but the current one, once the browser has the document of that count as its own
    // (asked again every 20 ms, at most `attempts` times).
    void reset_history(uint64_t document, int attempts);
    // Brings the program's page back into its window after a navigation to another address got through.
    void restore_page();

    std::weak_ptr<ChromiumRuntime> runtime_;
    std::weak_ptr<ChromiumWebView> parent_;
    bool has_parent_ = false;
    uint64_t created_ = 0;
    std::string title_;
    std::string label_;
    std::string target_id_;
    std::string own_session_;
    std::string devtools_session_;
    std::string url_;
    // Set once the web view was sent to its address; the history before its first document there (the window's
    // start page) is dropped once, and in the program's own windows at every new document.
    bool navigated_ = false;
    bool history_reset_ = false;
    uint64_t documents_ = 0;
    // Window openings at a user's gesture the page has made, not yet spent by a window (a few at most).
    static constexpr int kGestureOpensMax = 4;
    int gesture_opens_ = 0;
    // The last address of the local origin the main frame showed: where a window of the program's goes back to.
    std::string home_url_;
    // The context of the world that catches links in the current document (0: none yet).
    int links_context_ = 0;
    WindowPlacement placement_{*this};
    bool closed_ = false;
    MemoryUsageTargetLevel memory_level_ = MemoryUsageTargetLevel::normal;
    HandlerToken next_token_ = 1;
    std::map<HandlerToken, std::pair<std::string, std::function<void(const std::string&)>>> devtools_handlers_;
    std::map<HandlerToken, std::function<void(const ProcessFailedArgs&)>> failed_handlers_;
    std::map<int, ExecutionContextInfo> contexts_;
    bool page_bridge_ = false;
    // A web view inside a window: its page is foreign and gets a sandbox that keeps it from opening anything.
    bool sandboxed_ = false;
    // Requests for the local origin wait while a binding is on its way, so that no served script of the new
    // document runs before the binding is there.
    int binding_adds_in_flight_ = 0;
    // Set from the main frame's document request until its context is there.
    bool awaiting_binding_ = false;
    std::vector<nlohmann::json> held_requests_;
    // Whether the own session's runtime domain is on (the set-up turns it on for a web view with the page bridge),
    // and whether it has reported the contexts that were there when it came on.
    bool runtime_domain_on_ = false;
    bool contexts_watched_ = true;
    // The context that got the binding last (its unique id), whose document may be reported again.
    std::string bound_context_;
    std::function<void()> on_closed_;
    guint probe_source_ = 0;
    int64_t probe_sent_us_ = -1;  // -1: no probe out
    bool reported_unresponsive_ = false;
    // A page that shows a dialog waits for the user; that is no hang.
    bool dialog_open_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vn::webview
