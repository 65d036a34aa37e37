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
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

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

    // Every process of the browser (browser, renderers, GPU, utilities). Waits for the browser's answer for
    // a bounded time (the main loop does not run meanwhile); an empty list when it cannot be had.
    virtual std::vector<ProcessInfo> process_infos() = 0;
};

// What the window shell hands to a closure that works on one web view.
struct PlatformWebView {
    std::shared_ptr<Controller> controller;
    std::shared_ptr<Environment> environment;
};

}  // namespace vn::webview
