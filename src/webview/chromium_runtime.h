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
#include "webview/chromium_webview.h"
#include "webview/webview.h"
#include "webview/x11_windows.h"

namespace vn::webview {

class ChromiumRuntime : public ShellRuntime, public std::enable_shared_from_this<ChromiumRuntime> {
public:
    // Starts the browser and waits until it answers.
    static Result<std::shared_ptr<ChromiumRuntime>> start(RuntimeOptions options);
    ~ChromiumRuntime() override;

    // Creates a web view and starts loading its address; returns once the target is set up (the page loads
    // afterwards, on the main loop).
    Result<std::shared_ptr<ChromiumWebView>> create_webview(const WebViewOptions& options);

    // ShellRuntime
    Result<std::shared_ptr<ShellWebView>> open_webview(const WebViewOptions& options) override;
    // Ends the browser and every process of it. Web views close without a process failure: the end is wanted.
    void shutdown() override;
    bool running() const override { return connection_ && !connection_->closed(); }

    uint32_t browser_process_id() const override;
    void process_infos(std::function<void(std::vector<ProcessInfo>)> completion) override;

    // Raised after the browser went away (after every web view has had its process-failed event).
    void set_browser_exited_handler(std::function<void()> handler) { on_browser_exited_ = std::move(handler); }

    CdpConnection& connection() { return *connection_; }
    // The X server's view of the windows, when there is one.
    X11Windows* x11() const { return x11_.get(); }
    const RuntimeOptions& options() const { return options_; }

private:
    friend class ChromiumWebView;
    ChromiumRuntime() = default;
    void on_event(const std::string& session, const std::string& method, const nlohmann::json& params);
    // Whether an event is handled by anybody; what is not is dropped unparsed.
    bool wants_event(std::string_view session, std::string_view method) const;
    void on_closed();
    // Every new target waits for the runtime before it runs: one of the runtime's own windows goes on, a window a
    // page opened is closed at once (its address, when the program's own page asked for it, goes to the user's
    // web browser).
    void on_target_attached(const nlohmann::json& params);
    // A frame of another site in a web view (or in such a frame) was attached, waiting: it gets the web view's
    // frame scripts, then runs, whether they came through or not.
    void on_frame_attached(const std::shared_ptr<ChromiumWebView>& view, const std::string& parent_session,
                           const nlohmann::json& params);
    // Forgets a frame's session and those of the frames inside it.
    void forget_frame(const std::string& session);
    // Forgets the frames of a web view that is gone.
    void forget_frames_of(const ChromiumWebView* view);
    // The web views made inside a window.
    std::vector<std::shared_ptr<ChromiumWebView>> children_of(const ChromiumWebView& window) const;
    // The open top-level web views, oldest first.
    std::vector<std::shared_ptr<ChromiumWebView>> open_windows() const;
    // A new target for a web view: a tab without a display, else an application window (the one the browser
    // started with, then pop-ups opened from an open window). Sets the title the new window carries until
    // the runtime has found it on the display.
    Result<std::string> new_target(const WebViewOptions& options, const ChromiumWebView* parent, std::string* marker);
    Result<std::string> open_app_window(bool child, std::string* marker);
    // Finds the new web view's window on the display and reads what the browser draws above its page; the
    // window that had the focus before.
    XWindowId adopt_window(ChromiumWebView& view, const std::string& marker);
    // A window a page opened has shown the address it goes to, or has waited too long for one (empty): it is the
    // runtime's own one, or it is closed and its address perhaps handed on.
    void settle_window(const std::string& target, const std::string& url);

    RuntimeOptions options_;
    BrowserProcess process_;
    uint32_t pid_ = 0;
    std::unique_ptr<CdpConnection> connection_;
    // Sessions to web views: both sessions of a target lead to its web view.
    std::map<std::string, std::weak_ptr<ChromiumWebView>> by_session_;
    std::map<std::string, std::weak_ptr<ChromiumWebView>> by_target_;
    // Sessions of frames of other sites, which run in renderers of their own: the web view they are in, and the
    // session they were attached on (the web view's own one, or a frame's).
    struct FrameSession {
        std::weak_ptr<ChromiumWebView> view;
        std::string parent;
    };
    std::map<std::string, FrameSession> frame_sessions_;
    std::function<void()> on_browser_exited_;
    bool stopping_ = false;
    // With a display: every window is an application window; the first one is the browser's own start window.
    bool app_windows_ = false;
    std::string first_target_;
    std::string first_marker_;
    unsigned windows_opened_ = 0;
    // The address of the window the runtime is opening itself (empty: none); its opener's target; and the target
    // that showed that address, once one has.
    std::string opening_address_;
    std::string opening_from_;
    std::string opened_target_;
    // Windows that a web view's page opened, running but held before their first request until their address
    // is known: the opener, the session they were attached on, whether the opener's own page (not a frame in
    // it) opened them, whether they may be the runtime's own, and whether a gesture opened them.
    struct PendingWindow {
        std::weak_ptr<ChromiumWebView> opener;
        std::string session;
        bool from_page = false;
        bool may_be_own = false;
        bool gesture = false;
    };
    std::map<std::string, PendingWindow> pending_windows_;
    static constexpr size_t kPendingWindowsMax = 16;
    static constexpr unsigned kPendingWindowSeconds = 10;
    uint64_t webviews_created_ = 0;
    // The X server's view of the windows, when there is one.
    std::unique_ptr<X11Windows> x11_;
};

}  // namespace vn::webview
