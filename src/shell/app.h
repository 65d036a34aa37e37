// The application: its handle for every thread, the page command types, plugins and the builder that runs it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/context.h"
#include "shell/single_instance.h"
#include "shell/tray.h"
#include "shell/webviews.h"

namespace vn::shell {

struct AppState;

// A cheap handle to the running application; copies share one state and may be used from any thread.
class AppHandle {
public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

    const Context& context() const;

    // Posts the closure to the main loop; it runs there later, on the main thread.
    void run_on_main_thread(std::function<void()> closure) const;

    // Ends the event loop; the browser is stopped and the process exits with this code.
    void exit(int code) const;

    // True once the program ends its browser itself (exit, restart): the browser's end is then no failure.
    // Main thread only.
    bool is_stopping() const;

    // Stops the browser, starts the program's file again with the arguments of this process and ends this
    // process with exit code 0. Does not return.
    [[noreturn]] void restart() const;

    // The window (top-level web view) with this label, or none.
    std::optional<WebviewHandle> get_webview_window(const std::string& label) const;
    // The web view with this label, a window's or a child's, or none.
    std::optional<WebviewHandle> get_webview(const std::string& label) const;
    // Whether a web view of this label is there or on its way (being set up right now).
    bool has_webview(const std::string& label) const;
    // Every web view, windows and children, in order of creation.
    std::vector<WebviewHandle> webviews() const;
    // The labels of the windows, in order of creation.
    std::vector<std::string> window_labels() const;

    // Creates a window with its web view (the browser starts with the first one). Waits for the main thread.
    Result<WebviewHandle> create_webview_window(WebviewWindowSettings settings) const;
    // Adds a child web view to the window at a logical rectangle of its client area. Waits until the main
    // thread has created it; then on_created (when given) runs there with the new web view's platform handle.
    Result<WebviewHandle> add_child_webview(const std::string& window_label, ChildWebviewSettings settings,
                                            Rect logical,
                                            std::function<void(webview::PlatformWebView)> on_created = nullptr) const;

    // Sends a host event to every page of the program that listens to it. Never fails its caller.
    void emit(const std::string& event, nlohmann::json payload) const;

    // Runs the task on the asynchronous task runtime (a pool of worker threads).
    void spawn(std::function<void()> task) const;

    // The browser's profile folder; takes effect when the browser starts, with the first window.
    void set_webview_data_dir(std::string dir) const;
    // Where the browser connection reports what it had to drop (a message over its size limit); takes effect
    // when the browser starts. Without one, standard error.
    void set_webview_log(std::function<void(std::string_view)> log) const;
    // How long a renderer may leave the runtime's probe unanswered before it counts as unresponsive; takes
    // effect when the browser starts.
    void set_renderer_unresponsive_after(std::chrono::milliseconds span) const;

    // Ends the browser and with it every web view, as the program does before it ends. Main thread only.
    void stop_browser() const;

    // Claims the program's identifier on the session bus, so that a later start shows this instance instead
    // of running beside it. Main thread, before the loop runs; Builder::run does it.
    InstanceClaim claim_instance() const;
    // Gives the claim up: a later start no longer finds this instance. Main thread; restart() does it.
    void release_instance() const;
    // What a later start of the program does in this instance; runs on the main thread. A start that came
    // before this was set is answered once, right after.
    void on_second_start(std::function<void(const AppHandle&)> handler) const;

    // The code the program ends with (the last exit's).
    int exit_code() const;

    // Runs the shell in a loop of the caller's own: exit() then ends that loop (not the process). Builder::run
    // does this with its loop; tests that run the loop themselves hand theirs in.
    void attach_loop(GMainLoop* loop) const;

    // Keeps the tray icon until the program ends; null lets the one kept go.
    void keep_tray(std::unique_ptr<TrayIcon> tray) const;
    const TrayIcon* tray() const;

    const std::shared_ptr<AppState>& state() const { return state_; }
    explicit operator bool() const { return state_ != nullptr; }

private:
    std::shared_ptr<AppState> state_;
};

// The answer side of one page command. Copies share one answer: the first resolve or reject counts,
// later ones are ignored. May be used later and from any thread.
class Responder {
public:
    using Sink = std::function<void(bool ok, nlohmann::json payload)>;

    Responder() = default;
    explicit Responder(Sink sink);

    void resolve(nlohmann::json value = nullptr) const;
    void reject(std::string message) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// One call of a page command.
struct CommandRequest {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    std::string window_label;
    AppHandle app;
    Responder responder;
    // The web view that made the call.
    WebviewHandle webview = {};
};

// Returns false when it does not know the command's name (the request is then left unanswered).
using CommandHandler = std::function<bool(CommandRequest& request)>;

// Runs once on the main thread when the event loop starts; an error ends the program.
using SetupHook = std::function<Result<void>(AppHandle app)>;

// A named group of the shell's own commands, called from the page as "plugin:<name>|<command>".
struct Plugin {
    std::string name;
    CommandHandler handler;
    // Runs once when the program ends, on the main thread, before the browser stops: work of the plugin
    // still under way ends with it. May be empty.
    std::function<void()> stop = nullptr;
};

// exit {code}, restart.
Plugin process_plugin();

class Builder {
public:
    Builder& plugin(Plugin plugin);
    Builder& invoke_handler(CommandHandler handler);
    Builder& setup(SetupHook hook);

    // Builds the application around the context without running anything.
    Result<AppHandle> build(Context context);

    // Builds the application and runs GLib's main loop on the calling (main) thread until exit. When the
    // program runs already, asks it to show itself instead and ends with exit code 0 (with a session bus), or
    // says so on standard error and ends with exit code 1 once the browser profile turns out held.
    // A failure to build ends the process abnormally with "erro ao iniciar o Vantrel: <details>" on
    // standard error; a setup hook error with "Failed to setup app: <error>". Never returns.
    [[noreturn]] void run(Context context);

private:
    std::vector<Plugin> plugins_;
    CommandHandler handler_;
    SetupHook setup_;
};

// Hands one page command to the plugin it names ("plugin:<name>|<command>") or to the application's
// command handler; returns false when nobody takes it.
bool dispatch_command(const AppHandle& app, CommandRequest& request);

}  // namespace vn::shell
