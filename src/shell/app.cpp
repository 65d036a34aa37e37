/*
 * Implements the application handle, the command responder, the process plugin, the builder and
 * command routing. AppHandle wraps a shared AppState, and most of its methods return quietly when
 * that state or its web view registry is absent. Work bound to the main thread goes through post
 * or on_main. Builder::build checks the plugins and creates the state. Builder::run claims the
 * single instance, creates the GLib loop, posts the setup hook and runs the loop; after the loop
 * it stops the plugins and then the browser, and exits with the stored code. dispatch_command
 * sends "plugin:" commands to the named plugin and all other commands to the application's
 * handler.
 */
#include "shell/app.h"

#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <glib.h>

#include "base/main_thread.h"
#include "shell/app_state.h"
#include "shell/arguments.h"
#include "shell/bridge.h"
#include "shell/command_router.h"
#include "shell/registry.h"
#include "shell/task_runtime.h"

extern char** environ;

namespace vn::shell {

namespace {

// Ends the process through abort after printing the text, so destructors and exit handlers do not
// run; the flush makes sure the message is written first.
[[noreturn]] void fatal(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace

const Context& AppHandle::context() const { return state_->context; }

void AppHandle::run_on_main_thread(std::function<void()> closure) const { post(std::move(closure)); }

namespace {

// The arguments this process was started with, read back from the kernel.
std::vector<std::string> own_arguments() {
    // The kernel gives each argument followed by a NUL byte: "vn\0--x\0" becomes {"vn", "--x"}. An
    // empty argument ("\0\0") stays in the list as an empty string.
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string cur;
    for (char c : all) {
        if (c == '\0') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    // Keeps a final argument that has no trailing NUL.
    if (!cur.empty()) args.push_back(cur);
    return args;
}

}  // namespace

void AppHandle::exit(int code) const {
    // The code is stored first, because run reads it with exit_code() after the loop returns.
    // Without a loop, the process ends at once without unwinding.
    state_->exit_code.store(code);
    if (state_->loop != nullptr) {
        g_main_loop_quit(state_->loop);
    } else {
        std::fflush(nullptr);
        std::_Exit(code);
    }
}

// A handle without state or registry also counts as stopping.
bool AppHandle::is_stopping() const { return !state_ || !state_->webviews || state_->webviews->shutting_down; }

void AppHandle::restart() const {
    // The new instance needs the browser profile, which the running browser holds, and must find the bus name
    // free, or it would hand itself over to this ending one.
    if (state_ && state_->webviews) {
        // The closure holds its own reference to the state; the result of on_main is discarded.
        auto state = state_;
        (void)on_main([state] {
            AppHandle(state).release_instance();
            stop_runtime(state);
            return success();
        });
        // Also drops the registry's reference to the runtime from this thread once on_main has
        // returned.
        if (state->webviews->runtime) state->webviews->runtime.reset();
    }
    std::string self(4096, '\0');
    // readlink does not write a terminating NUL and returns the length it wrote, so the string is
    // cut to n below.
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    // If readlink fails, no new process starts, but this one still ends with code 0.
    if (n > 0) {
        self.resize(static_cast<std::size_t>(n));
        // A program file replaced while it runs (an update) shows as "<path> (deleted)": start the new file.
        constexpr std::string_view deleted = " (deleted)";
        // For example, "/usr/bin/vn (deleted)" (21 bytes) is cut back to "/usr/bin/vn" (11 bytes).
        if (self.size() > deleted.size() && self.compare(self.size() - deleted.size(), deleted.size(), deleted) == 0)
            self.resize(self.size() - deleted.size());
        std::vector<std::string> args = own_arguments();
        // Without readable arguments, the new process gets the executable's path as its only
        // argument.
        if (args.empty()) args.push_back(self);
        std::vector<char*> argv;
        // The argv pointers point into the strings of args, which stay alive until after
        // posix_spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // The child starts a session of its own instead of staying in this process's session.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        posix_spawn(&pid, self.c_str(), nullptr, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
    }
    std::fflush(nullptr);
    // Exits without running destructors or exit handlers; the flush above keeps buffered output
    // from being lost.
    std::_Exit(0);
}

std::optional<WebviewHandle> AppHandle::get_webview_window(const std::string& label) const {
    auto w = get_webview(label);
    // A label that belongs to a child web view gives no window.
    if (w && !w->is_window()) return std::nullopt;
    return w;
}

std::optional<WebviewHandle> AppHandle::get_webview(const std::string& label) const {
    if (!state_ || !state_->webviews) return std::nullopt;
    auto e = state_->webviews->find(label);
    if (!e) return std::nullopt;
    return WebviewHandle(state_, e);
}

bool AppHandle::has_webview(const std::string& label) const {
    if (!state_ || !state_->webviews) return false;
    // Web views that are still being created are checked under the registry lock.
    if (state_->webviews->find(label)) return true;
    std::lock_guard lock(state_->webviews->mu);
    return state_->webviews->being_created.count(label) > 0;
}

std::vector<WebviewHandle> AppHandle::webviews() const {
    std::vector<WebviewHandle> out;
    if (!state_ || !state_->webviews) return out;
    std::lock_guard lock(state_->webviews->mu);
    for (auto& e : state_->webviews->entries)
        if (!e->closed) out.emplace_back(state_, e);
    return out;
}

std::vector<std::string> AppHandle::window_labels() const {
    std::vector<std::string> out;
    for (auto& w : webviews())
        if (w.is_window()) out.push_back(w.label());
    return out;
}

Result<WebviewHandle> AppHandle::create_webview_window(WebviewWindowSettings settings) const {
    if (!state_ || !state_->webviews) return make_error("the application is not running");
    auto state = state_;
    return on_main([state, settings]() -> Result<WebviewHandle> {
        // Creation and registration run inside on_main; the Result of on_main is what the caller
        // receives.
        auto entry = VN_TRY(create_and_register(state, new_window(settings)));
        return WebviewHandle(state, entry);
    });
}

Result<WebviewHandle> AppHandle::add_child_webview(const std::string& window_label, ChildWebviewSettings settings,
                                                   Rect logical,
                                                   std::function<void(webview::PlatformWebView)> on_created) const {
    if (!state_ || !state_->webviews) return make_error("the application is not running");
    auto state = state_;
    return on_main([state, window_label, settings, logical, on_created]() -> Result<WebviewHandle> {
        auto entry = VN_TRY(create_and_register(state, new_child(window_label, settings, logical)));
        WebviewHandle w(state, entry);
        // The result of on_created is ignored, so the new web view is returned either way.
        if (on_created) (void)w.with_webview(on_created);
        return w;
    });
}

void AppHandle::emit(const std::string& event, nlohmann::json payload) const {
    if (!state_ || !state_->webviews) return;
    auto state = state_;
    // On the main thread the event goes out at once; other threads post copies of the event name
    // and payload.
    if (is_main_thread()) return emit_on_main(state, event, payload);
    post([state, event, payload] { emit_on_main(state, event, payload); });
}

void AppHandle::spawn(std::function<void()> task) const {
    if (!state_) return;
    // The runtime is created on the first spawn, only once even when several threads spawn at the
    // same time.
    std::call_once(state_->tasks_once, [this] { state_->tasks = std::make_unique<TaskRuntime>(); });
    // A task may hold the last handle of the application; its end joins the task runtime's threads, which
    // must not happen on one of them. The finished task is released on the main thread.
    state_->tasks->spawn([task = std::move(task)]() mutable {
        task();
        post([done = std::move(task)] {});
    });
}

void AppHandle::stop_browser() const { stop_runtime(state_); }

int AppHandle::exit_code() const { return state_ ? state_->exit_code.load() : 0; }

InstanceClaim AppHandle::claim_instance() const {
    std::weak_ptr<AppState> weak = state_;
    // The callback holds the state weakly because the state owns the single-instance object; a
    // strong reference would keep the state alive through its own member.
    state_->instance = std::make_unique<SingleInstance>([weak] {
        auto state = weak.lock();
        if (!state) return;
        // A start that arrives before any handler is set is only recorded; on_second_start answers
        // it later.
        if (state->on_second_start) state->on_second_start(AppHandle(state));
        else state->second_start_waiting = true;
    });
    return state_->instance->claim(state_->context.config.identifier);
}

void AppHandle::release_instance() const {
    if (state_) state_->instance.reset();
}

void AppHandle::on_second_start(std::function<void(const AppHandle&)> handler) const {
    state_->on_second_start = std::move(handler);
    // exchange clears the flag, so a start recorded earlier is answered once, even if the handler
    // is set again.
    if (!std::exchange(state_->second_start_waiting, false)) return;
    // A start that came while this one was still starting: answered once the caller's work is done.
    std::weak_ptr<AppState> weak = state_;
    post([weak] {
        auto state = weak.lock();
        if (state && state->on_second_start) state->on_second_start(AppHandle(state));
    });
}

void AppHandle::attach_loop(GMainLoop* loop) const { state_->loop = loop; }

void AppHandle::keep_tray(std::unique_ptr<TrayIcon> tray) const { state_->tray = std::move(tray); }

const TrayIcon* AppHandle::tray() const { return state_ ? state_->tray.get() : nullptr; }

void AppHandle::set_webview_data_dir(std::string dir) const {
    if (!state_ || !state_->webviews) return;
    std::lock_guard lock(state_->webviews->mu);
    state_->webviews->data_dir = std::move(dir);
}

void AppHandle::set_webview_log(std::function<void(std::string_view)> log) const {
    if (!state_ || !state_->webviews) return;
    std::lock_guard lock(state_->webviews->mu);
    state_->webviews->log = std::move(log);
}

void AppHandle::set_renderer_unresponsive_after(std::chrono::milliseconds span) const {
    if (!state_ || !state_->webviews) return;
    std::lock_guard lock(state_->webviews->mu);
    // Clamps the span to at least 1 ms: 0 or -5 ms both become 1.
    state_->webviews->renderer_unresponsive_ms = static_cast<unsigned>(std::max<int64_t>(1, span.count()));
}

// Shared by all copies of a Responder. The once flag lets the first resolve or reject reach the
// sink, and answered can be read without that flag.
struct Responder::State {
    Sink sink;
    std::once_flag once;
    std::atomic<bool> answered{false};
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::resolve(nlohmann::json value) const {
    if (!state_) return;
    std::call_once(state_->once, [&] {
        // answered is set before the sink is called.
        state_->answered = true;
        if (state_->sink) state_->sink(true, std::move(value));
    });
}

void Responder::reject(std::string message) const {
    if (!state_) return;
    std::call_once(state_->once, [&] {
        state_->answered = true;
        if (state_->sink) state_->sink(false, nlohmann::json(std::move(message)));
    });
}

bool Responder::answered() const { return state_ && state_->answered; }

Plugin process_plugin() {
    return Plugin{"process", [](CommandRequest& request) {
                      if (request.command == "exit") {
                          int code = 0;
                          if (request.args.contains("code")) {
                              // Values outside the int range are rejected: 2147483648 gets "the
                              // exit code is out of range", and nothing exits.
                              auto given = arg_integer(request.args, "code", "plugin:process|exit");
                              if (given && (given.value() < INT32_MIN || given.value() > INT32_MAX))
                                  given = make_error(invalid_args_text("code", "plugin:process|exit",
                                                                       "the exit code is out of range"));
                              if (!given) {
                                  request.responder.reject(given.error().message);
                                  return true;
                              }
                              code = static_cast<int>(given.value());
                          }
                          // The page is answered before the loop is ended; restart() below does
                          // not return at all.
                          request.responder.resolve();
                          request.app.exit(code);
                          return true;
                      }
                      if (request.command == "restart") {
                          request.responder.resolve();
                          request.app.restart();
                          return true;
                      }
                      // Other process commands are not taken and stay unanswered.
                      return false;
                  }};
}

Builder& Builder::plugin(Plugin plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Result<AppHandle> Builder::build(Context context) {
    std::set<std::string> names;
    for (const auto& p : plugins_) {
        // A duplicate plugin name fails the build before any state exists.
        if (!names.insert(p.name).second) {
            return make_error("plugin \"" + p.name + "\" registered twice");
        }
    }
    auto state = std::make_shared<AppState>();
    state->context = std::move(context);
    state->webviews = std::make_shared<WebviewRegistry>();
    // run calls build on the thread that then runs the loop.
    set_main_thread();
    state->plugins = plugins_;
    state->invoke_handler = handler_;
    state->setup = setup_;
    return AppHandle(std::move(state));
}

void Builder::run(Context context) {
    auto built = build(std::move(context));
    if (!built) fatal("erro ao iniciar o Vantrel: " + built.error().message);
    AppHandle app = std::move(built).value();

    // Before anything of the running instance is touched (its browser profile above all).
    if (app.claim_instance() == InstanceClaim::handed_over) {
        std::fflush(nullptr);
        std::_Exit(0);
    }

    std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
    app.attach_loop(loop.get());

    // The setup hook runs once the loop is running, so it may post work and even exit at once.
    post([app] {
        if (!app.state()->setup) return;
        auto outcome = app.state()->setup(app);
        // exit(1) only quits the loop, so the plugins and the browser are still stopped below.
        if (!outcome && outcome.error().kind == ErrorKind::already_running) {
            // No session bus told this start apart from the running one: the browser profile's lock did.
            std::fprintf(stderr, "o Vantrel já está rodando: %s\n", outcome.error().message.c_str());
            app.exit(1);
            return;
        }
        // Any other setup error ends the process abnormally through fatal.
        if (!outcome) fatal("Failed to setup app: " + outcome.error().message);
    });

    g_main_loop_run(loop.get());
    // Plugins stop while the browser still runs, as Plugin::stop requires.
    stop_plugins(*app.state());
    // The browser never outlives the program.
    stop_runtime(app.state());
    // The code comes from the last exit() before the loop ended, or 0.
    const int code = app.exit_code();
    // std::exit leaves this frame without unwinding it: the loop is given back here.
    app.attach_loop(nullptr);
    loop.reset();
    std::fflush(nullptr);
    std::exit(code);
}

bool dispatch_command(const AppHandle& app, CommandRequest& request) {
    // A request that arrives without an application handle gets this one.
    if (!request.app) request.app = app;
    constexpr std::string_view prefix = "plugin:";
    const std::string_view name = request.command;
    // "plugin:process|exit" names plugin "process" and inner command "exit"; a "plugin:" name
    // without "|" is taken by nobody.
    if (name.substr(0, prefix.size()) == prefix) {
        const auto bar = name.find('|');
        if (bar == std::string_view::npos) return false;
        const auto plugin = name.substr(prefix.size(), bar - prefix.size());
        for (const auto& p : app.state()->plugins) {
            if (p.name == plugin && p.handler) {
                // The copy carries the inner command name while the caller's request keeps its
                // full name; the responder copy shares the original answer.
                CommandRequest inner = request;
                inner.command = std::string(name.substr(bar + 1));
                return p.handler(inner);
            }
        }
        return false;
    }
    const auto& handler = app.state()->invoke_handler;
    // Without an application handler, commands that are not plugin commands stay unanswered.
    return handler ? handler(request) : false;
}

}  // namespace vn::shell
