// The web-view runtime's interface: what the host asks of a web view, its controller and its environment.
//
// Everything here belongs to the main thread (the thread of the GLib main loop): call no method from another
// thread, and expect every handler and completion to run on the main thread. Other threads hand their work
// over through post (base/main_thread.h).
//
// The classes are abstract so that tests can put a fake of their own in place of the real runtime
// (src/webview/chromium_runtime.h), which drives Debian's Chromium over the DevTools protocol.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "webview/browser_args.h"

namespace vn::webview {

// The outcome of a DevTools method call or of a script evaluation. On success: the method's result object, or
// the script's value, as JSON text. On failure: why (the protocol's error message, a closed web view, a browser
// that went away...).
using CallResult = Result<std::string>;

using CallCompletion = std::function<void(const CallResult&)>;

// Kinds of the processes behind web views, as the environment lists them.
enum class ProcessKind : int32_t {
    browser = 0,
    renderer = 1,
    utility = 2,
    gpu = 4,
};

struct ProcessInfo {
    uint32_t pid = 0;
    // One of ProcessKind's values; carried as a plain number so that other kinds pass through unchanged.
    int32_t kind = 0;
};

// What went wrong with a process behind a web view.
enum class ProcessFailedKind : int32_t {
    browser_exited = 0,         // the browser process ended unasked; raised on every web view
    renderer_exited = 1,        // the web view's renderer crashed or was killed
    renderer_unresponsive = 2,  // the web view's renderer did not answer a probe in time
};

struct ProcessFailedArgs {
    int32_t kind = static_cast<int32_t>(ProcessFailedKind::renderer_exited);
};

enum class MemoryUsageTargetLevel : int32_t {
    normal = 0,
    low = 1,
};

// Which frames an initialization script runs in.
enum class ScriptFrames {
    all,
    main_only,
};

// A rectangle in logical pixels (device-independent; the host's scale factor is 1 without a display).
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// What lies around a top-level window's page area (the window manager's frame and whatever the browser draws
// above the page), in logical pixels; zero where nothing does (no display).
struct Insets {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// A window icon: width x height pixels, four bytes each (red, green, blue, alpha), row by row.
struct WindowIcon {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

using HandlerToken = uint64_t;

class Environment;

class WebView {
public:
    virtual ~WebView() = default;

    // Calls one DevTools-protocol method on the web view's own DevTools session. params_json is the text of
    // one JSON object; an empty text is sent as an empty object. The completion runs later, exactly once,
    // on the main thread, also when the web view or the browser goes away first. A null completion
    // ignores the outcome.
    virtual void call_devtools_method(std::string_view method, std::string_view params_json,
                                      CallCompletion completion) = 0;

    // Registers a handler for one DevTools event of the web view's DevTools session; the handler gets the
    // event's params as JSON text. Fails (returns 0) on a closed web view.
    virtual HandlerToken add_devtools_event_handler(std::string_view event_name,
                                                    std::function<void(const std::string& params_json)> handler) = 0;
    virtual void remove_devtools_event_handler(HandlerToken token) = 0;

    // Registers a handler for process failures of this web view (see ProcessFailedKind). Returns 0 on a
    // closed web view.
    virtual HandlerToken add_process_failed_handler(std::function<void(const ProcessFailedArgs&)> handler) = 0;
    virtual void remove_process_failed_handler(HandlerToken token) = 0;

    // The id of the browser process behind the web view; 0 when it is not running.
    virtual uint32_t browser_process_id() const = 0;

    // Reloads the top-level document.
    virtual Result<void> reload() = 0;

    // Asks the runtime to keep the web view's memory low (or back to normal). The level is remembered.
    virtual Result<void> set_memory_usage_target_level(MemoryUsageTargetLevel level) = 0;
    virtual MemoryUsageTargetLevel memory_usage_target_level() const = 0;

    // Deletes every cookie of the browser profile (shared by all web views). Fire and forget.
    virtual void delete_all_cookies() = 0;

    // Evaluates a script in the top-level document; the completion gets the value as JSON text. Returns a
    // failure at once on a closed web view (the completion does not run then).
    virtual Result<void> execute_script(std::string_view script, CallCompletion completion) = 0;

    // Registers a script that runs at the creation of each new document, before its own scripts: in the
    // top-level document only, or in every frame. Applies to documents created from now on.
    virtual Result<void> add_script_on_document_created(std::string_view script, ScriptFrames frames) = 0;

    // The current address of the top-level document.
    virtual std::string url() const = 0;

    // The environment (browser) the web view belongs to.
    virtual std::shared_ptr<Environment> environment() const = 0;

    virtual bool is_closed() const = 0;
};

class Controller {
public:
    virtual ~Controller() = default;

    // The web view; null once it is closed.
    virtual std::shared_ptr<WebView> webview() const = 0;

    // Placement of the web view in logical pixels: a top-level window's outer position and inner size, a
    // child web view's rectangle inside its parent window's client area.
    virtual Rect bounds() const = 0;
    virtual Result<void> set_bounds(Rect bounds) = 0;
};

class Environment {
public:
    virtual ~Environment() = default;

    // The id of the browser process; 0 when it is not running.
    virtual uint32_t browser_process_id() const = 0;

    // Every process of the browser (browser, renderers, GPU, utilities). The completion runs later on the
    // main thread, exactly once: with the list, or with an empty list when it cannot be had (no browser, or no
    // answer within a few seconds).
    virtual void process_infos(std::function<void(std::vector<ProcessInfo>)> completion) = 0;
};

// What the window shell hands to a closure that works on one web view.
struct PlatformWebView {
    std::shared_ptr<Controller> controller;
    std::shared_ptr<Environment> environment;
};

// ---- What the window shell needs beyond the platform's interface: its own pages' bridge and its windows.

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

class ShellWebView;

// A call of the page binding: which web view and context called it, and its text.
using BindingHandler = std::function<void(const std::shared_ptr<ShellWebView>& view,
                                          const ExecutionContextInfo& context, const std::string& payload)>;

struct RuntimeOptions {
    BrowserLaunchSettings launch;
    // The local origin served by the runtime itself (scheme://host[:port], no trailing slash); empty: none.
    std::string local_origin;
    LocalOriginHandler serve;
    // The page binding: a global function of this name, reported with its caller. It exists only in the
    // main frame's page world of the local origin, in web views that ask for the page bridge.
    std::string binding_name;
    BindingHandler on_binding;
    // A script that every web view with the page bridge runs in every frame at document creation, before any
    // other.
    std::string bridge_script;
    // How the program's windows present themselves to the desktop: their class (instance and class name) and
    // icon. Empty: the browser's own.
    std::string window_instance;
    std::string window_class;
    std::optional<WindowIcon> window_icon;
    // The title the program's first window shows from its first moment, and the colour of the program's page
    // behind it (0xRRGGBB), which the browser draws before the page has painted.
    std::string window_title;
    std::optional<uint32_t> page_background;
    // The same icon in more sizes; when there are any, the windows carry these instead.
    std::vector<WindowIcon> window_icons;
    // Hands an http(s) address outside the local origin, which a program's own window asked to open, to the user's
    // web browser. Empty: such an address opens nowhere.
    std::function<void(const std::string& url)> open_external;
    // Where the runtime reports what it had to drop (a DevTools message over its size limit).
    std::function<void(std::string_view)> log;
    // How often a web view's renderer is probed. 0: no timer, the owner calls probe_tick() itself (tests do).
    unsigned renderer_probe_interval_ms = 5000;
    // How long a probe may go unanswered before its renderer counts as unresponsive. Measured on the clock, not
    // in ticks: a loaded machine that delays the ticks delays the verdict and never brings it forward.
    unsigned renderer_unresponsive_ms = 15000;
    // The monotonic clock the probe reads, in microseconds; empty: GLib's. Tests put one of their own here.
    std::function<int64_t()> clock;
};

// Whether a web view shows the program's own pages, which talk to the host, or foreign ones, which must not.
enum class PageBridge {
    none,
    // The binding, the bridge script and the execution contexts' events: only for the program's own windows.
    local_main_frame,
};

struct WebViewOptions {
    std::string label;
    std::string url;
    // Top-level: outer position and inner size; child: rectangle in the parent's client area.
    Rect bounds{0, 0, 800, 600};
    // Set for a child web view.
    std::shared_ptr<ShellWebView> parent;
    // Top-level windows: the title the desktop shows, whatever the page calls itself, and the smallest page
    // area the user may resize the window to.
    std::string title;
    std::optional<std::pair<double, double>> min_size;
    std::vector<std::pair<std::string, ScriptFrames>> init_scripts;
    PageBridge page_bridge = PageBridge::none;
};

// A web view as the window shell drives it: the platform's web view and controller, plus the page bridge
// (execution contexts, replies into one context) and window handling.
class ShellWebView : public WebView, public Controller {
public:
    virtual const std::string& label() const = 0;
    // The main frame's id (the frame id of the top-level document's contexts).
    virtual const std::string& main_frame_id() const = 0;
    virtual std::optional<ExecutionContextInfo> context(int id) const = 0;
    // Evaluates a script in one execution context (replies to the page); fire and forget.
    virtual void evaluate_in_context(int context_id, const std::string& script) = 0;
    // Calls a function in one execution context with JSON values as its arguments; fire and forget. The same
    // function text is compiled once, where a script of its own for every call would be compiled every time.
    virtual void call_in_context(int context_id, const std::string& function_declaration,
                                 const nlohmann::json& arguments) = 0;
    // Evaluates a script in the main frame's page world; fire and forget.
    virtual void evaluate(const std::string& script) = 0;
    virtual Result<void> focus() = 0;
    // The work area of the screen the web view is on (waits for the page's answer); none when it cannot tell.
    virtual std::optional<Rect> screen_work_area() = 0;
    // Placement as bounds() gives it, a window's size first brought up to date with what it has now (the
    // user may have resized it); waits for the browser's answer.
    virtual Rect current_bounds() { return bounds(); }
    // A window's frame and bars around its page area.
    virtual Insets window_insets() { return {}; }
    // Whether the task bar shows a button for the window.
    virtual Result<void> set_skip_taskbar(bool) { return success(); }
    // Iconifies the window; the task bar keeps its button.
    virtual Result<void> minimize() { return success(); }
    virtual Result<void> close() = 0;
    // Raised once when the web view is gone (closed by the host, the user or the browser's end).
    virtual void set_closed_handler(std::function<void()> handler) = 0;
};

// The runtime as the window shell drives it: web views made on demand, ended with the program.
class ShellRuntime : public Environment {
public:
    // Creates a web view and starts loading its address; returns once it is set up.
    virtual Result<std::shared_ptr<ShellWebView>> open_webview(const WebViewOptions& options) = 0;
    // Ends the browser and every process of it; web views close without a process failure.
    virtual void shutdown() = 0;
    virtual bool running() const = 0;
};

// Starts this build's runtime (Debian's Chromium over the DevTools pipe) and waits until it answers.
Result<std::shared_ptr<ShellRuntime>> start_runtime(RuntimeOptions options);

}  // namespace vn::webview
