#include "shell/app.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include <glib.h>

extern char** environ;

namespace vn::shell {

namespace {

[[noreturn]] void fatal(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

gboolean run_posted_closure(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_posted_closure(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

const Context& AppHandle::context() const { return state_->context; }

void AppHandle::run_on_main_thread(std::function<void()> closure) const {
    auto* boxed = new std::function<void()>(std::move(closure));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_closure, boxed, delete_posted_closure);
}

void AppHandle::exit(int code) const {
    state_->exit_code.store(code);
    if (state_->loop != nullptr) {
        g_main_loop_quit(state_->loop);
    } else {
        std::fflush(nullptr);
        std::_Exit(code);
    }
}

void AppHandle::restart() const {
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n > 0) {
        self.resize(static_cast<std::size_t>(n));
        char* argv[] = {self.data(), nullptr};
        pid_t pid = 0;
        posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ);
    }
    exit(0);
}

struct Responder::State {
    Sink sink;
    std::once_flag once;
    std::atomic<bool> answered{false};
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::resolve(nlohmann::json value) const {
    if (!state_) return;
    std::call_once(state_->once, [&] {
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
                          const auto code = request.args.value("code", 0);
                          request.responder.resolve();
                          request.app.exit(code);
                          return true;
                      }
                      if (request.command == "restart") {
                          request.responder.resolve();
                          request.app.restart();
                          return true;
                      }
                      return false;
                  }};
}

Plugin updater_plugin() {
    return Plugin{"updater", [](CommandRequest&) { return false; }};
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
        if (!names.insert(p.name).second) {
            return make_error("plugin \"" + p.name + "\" registered twice");
        }
    }
    auto state = std::make_shared<AppState>();
    state->context = std::move(context);
    state->plugins = plugins_;
    state->invoke_handler = handler_;
    state->setup = setup_;
    return AppHandle(std::move(state));
}

void Builder::run(Context context) {
    auto built = build(std::move(context));
    if (!built) fatal("erro ao iniciar o Vantrel: " + built.error().message);
    AppHandle app = std::move(built).value();

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    app.state()->loop = loop;

    // The setup hook runs once the loop is running, so it may post work and even exit at once.
    app.run_on_main_thread([app] {
        if (!app.state()->setup) return;
        auto outcome = app.state()->setup(app);
        if (!outcome) fatal("Failed to setup app: " + outcome.error().message);
    });

    g_main_loop_run(loop);
    const int code = app.state()->exit_code.load();
    std::fflush(nullptr);
    std::exit(code);
}

bool dispatch_command(const AppHandle& app, CommandRequest& request) {
    if (!request.app) request.app = app;
    constexpr std::string_view prefix = "plugin:";
    const std::string_view name = request.command;
    if (name.substr(0, prefix.size()) == prefix) {
        const auto bar = name.find('|');
        if (bar == std::string_view::npos) return false;
        const auto plugin = name.substr(prefix.size(), bar - prefix.size());
        for (const auto& p : app.state()->plugins) {
            if (p.name == plugin && p.handler) {
                CommandRequest inner = request;
                inner.command = std::string(name.substr(bar + 1));
                return p.handler(inner);
            }
        }
        return false;
    }
    const auto& handler = app.state()->invoke_handler;
    return handler ? handler(request) : false;
}

}  // namespace vn::shell
