// The real host in this process against headless Chromium: the application built as main builds it, the
// setup hook run, the page loaded from the embedded assets, and a loopback HTTPS stand-in for the channel
// pages' web domain reached through the runtime's test switches, or on a display through the stand-ins' proxies
// and a test authority the browser trusts (support/routes.h, support/authority.h). Commands are called from the
// page through its bridge, as the page calls them. Used by the tests and the benchmark.
#pragma once

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "main/browser_args.h"
#include "main/commands.h"
#include "main/context.h"
#include "main/live_view.h"
#include "main/log.h"
#include "main/setup.h"
#include "shell/app.h"
#include "support/authority.h"
#include "support/loop.h"
#include "support/no_update_server.h"
#include "support/page.h"
#include "support/routes.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "updater/updater.h"

namespace vn::test {

using nlohmann::json;

// What a page's call of a host command came back with.
struct PageAnswer {
    bool ok = false;
    json value;         // on success
    std::string error;  // on failure
};

// Sends the runtime's traffic trace, written to standard error, into a file while it lives.
class StderrCapture {
public:
    explicit StderrCapture(const std::filesystem::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { stop(); }
    void stop() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    // The messages the host sent to the browser, in order (each trace line: "cdp> ", the milliseconds since the
    // host started, a blank, the message).
    std::vector<json> sent() {
        stop();
        std::vector<json> out;
        std::istringstream in(read_text(file_).value_or(""));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("cdp> ", 0) == 0)
                out.push_back(json::parse(line.substr(std::min(line.size(), line.find(' ', 5) + 1)), nullptr, false));
        return out;
    }

private:
    std::filesystem::path file_;
    int saved_ = -1;
};

class TestHost {
public:
    // Starts the stand-in and the host; bus_address is the session bus the host sees (none: no tray), and
    // more_rules and more_switches further host-resolver rules and browser switches for stand-ins of a test's
    // own. A host on a display takes no resolver rules: give it routes. Returns an error text, empty on success.
    std::string start(std::optional<std::string> bus_address = std::nullopt, const std::string& more_rules = "",
                      const std::string& more_switches = "") {
        return start_with(std::move(bus_address), {}, more_rules, more_switches);
    }
    // The same with the hosts that stand-ins of the test's own answer, in either form the browser takes them.
    std::string start(std::optional<std::string> bus_address, const Routes& more_routes,
                      const std::string& more_switches = "") {
        return start_with(std::move(bus_address), more_routes, "", more_switches);
    }

    ~TestHost() { stop(); }

    // Set before start: a test's own change to the compiled-in context (e.g. the update key of its own
    // signatures), and the updater's settings of this machine (by default the environment's, whose update
    // route start() closes).
    std::function<void(shell::Context&)> adjust_context;
    std::optional<updater::UpdaterHooks> updater_hooks;
    // Set before start: what the test sets on the application before its first window opens.
    std::function<void(const shell::AppHandle&)> before_setup;

    // The host starts on this X display instead of headless (call before start).
    void use_display(std::string display) { display_ = std::move(display); }

    void stop() {
        if (app_) app_.stop_browser();
    }

    std::optional<shell::WebviewHandle> view(const std::string& label) { return app_.get_webview(label); }

    // Evaluates an expression (promises awaited) in a web view's top-level document; none when it threw or
    // could not run.
    std::optional<json> eval(const std::string& label, const std::string& expression,
                             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto target = view(label);
        if (!target) return std::nullopt;
        PageValue r = evaluate_in_page(*target, expression, limit);
        if (!r.ok()) return std::nullopt;
        return r.value.value_or(json());
    }

    // A new web view's renderer may take tens of seconds to start and load on a loaded machine; the
    // deadline costs nothing when the condition comes true early.
    bool eval_until(const std::string& label, const std::string& expression,
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            if (eval(label, expression, left) == json(true)) return true;
            test::run_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Calls a host command from the main window's page and waits for its answer: a command that opens a web
    // view waits for the browser, which takes its time on a loaded machine.
    PageAnswer invoke(const std::string& command, const json& args = json::object()) {
        const std::string expression =
            "window.__VANTREL__.invoke(" + json(command).dump() + ", " + args.dump() +
            ").then(function (v) { return { ok: true, value: v === undefined ? null : v }; },"
            " function (e) { return { ok: false, error: typeof e === 'string' ? e : String(e && e.message || e) }; })";
        PageAnswer answer;
        auto target = view("main");
        if (!target) {
            answer.error = "no answer: no main window";
            return answer;
        }
        PageValue r = evaluate_in_page(*target, expression, std::chrono::seconds(90));
        if (!r.ok() || !r.value || !r.value->is_object()) {
            answer.error = "no answer: " + (r.error.empty() ? std::string("not an object") : r.error);
            // Whether the page itself still answers tells a lost answer from a page or browser that stopped.
            PageValue alive = evaluate_in_page(*target, "document.visibilityState", std::chrono::seconds(10));
            answer.error += alive.ok() && alive.value
                                ? "; the page answers a plain evaluation (" + alive.value->dump() + ")"
                                : "; the page does not answer a plain evaluation either (" + alive.error + ")";
            return answer;
        }
        answer.ok = r.value->value("ok", false);
        answer.value = r.value->value("value", json());
        answer.error = r.value->value("error", std::string());
        return answer;
    }

    // The end of the host's log, memory watch included, for the output of a test that failed.
    std::string log_tail(size_t lines = 60) {
        const std::string log = read_text(log_dir() / "mem-watch.log").value_or("");
        size_t from = log.size();
        for (size_t n = 0; n <= lines && from > 0; ++n) {
            const size_t newline = log.rfind('\n', from - 1);
            from = newline == std::string::npos ? 0 : newline;
        }
        return "--- the host's log, its last lines ---\n" + log.substr(from == 0 ? 0 : from + 1);
    }

    // The log without the memory watch's own lines, which come on their own schedule.
    std::string log_text() {
        std::istringstream in(read_text(log_dir() / "mem-watch.log").value_or(""));
        std::string out;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("mem-watch: ", 0) != 0 && line.rfind("up=", 0) != 0) out += line + "\n";
        return out;
    }

    std::string twitch_url(const std::string& path) { return "https://www." + std::string(kTwitchWebDomain) + path; }

    const std::filesystem::path& dir() const { return dir_.path(); }
    StandInServer& server() { return *server_; }
    shell::AppHandle& app() { return app_; }

private:
    std::string start_with(std::optional<std::string> bus_address, const Routes& more_routes,
                           const std::string& more_rules, const std::string& more_switches) {
        server_ = std::make_unique<StandInServer>(
            "channel", std::vector<std::string>{std::string(kTwitchWebDomain), "*." + std::string(kTwitchWebDomain),
                                                "look-alike.test"});
        Routes routes = server_->routes();
        routes.insert(routes.end(), more_routes.begin(), more_routes.end());
        std::string reach;
        if (!display_) {
            gchar* rules = g_shell_quote(("--host-resolver-rules=" + resolver_rules(routes) + more_rules).c_str());
            reach = std::string(rules) + " --ignore-certificate-errors";
            g_free(rules);
        } else {
            // A browser on a display puts a warning bar over every window for resolver rules and for ignored
            // certificate errors; a proxy script and an authority it trusts leave its windows as a user sees them.
            if (!more_rules.empty()) return "a host on a display takes routes, not resolver rules";
            gchar* proxy = g_shell_quote(proxy_switch(routes).c_str());
            reach = proxy;
            g_free(proxy);
            std::optional<std::filesystem::path> home = private_home();
            if (!home) {
                // The account's own home holds the user's own database: the browser gets a home of this host's.
                home = dir_.path() / "home";
                env_.emplace_back(std::make_unique<ScopedEnv>("HOME", home->string()));
            }
            TestAuthority::get().trust_in(*home);
        }
        env_.emplace_back(
            std::make_unique<ScopedEnv>("VN_BROWSER_EXTRA_ARGS", reach + " --disable-gpu " + more_switches));
        env_.emplace_back(std::make_unique<ScopedEnv>("LOCALAPPDATA", (dir_.path() / "data").string()));
        env_.emplace_back(std::make_unique<ScopedEnv>("DISPLAY", display_));
        env_.emplace_back(std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", std::nullopt));
        env_.emplace_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_address));
        env_.emplace_back(std::make_unique<ScopedEnv>(kUpdateRouteVariable, kClosedUpdateRoute));
        apply_browser_arguments();

        shell::Builder builder;
        builder.plugin(shell::process_plugin())
            .invoke_handler(invoke_handler)
            .plugin(updater_hooks ? updater::updater_plugin(*updater_hooks) : updater::updater_plugin())
            .setup(setup_app);
        auto context = build_context(shell::embedded_assets());
        if (adjust_context) adjust_context(context);
        auto built = builder.build(std::move(context));
        if (!built) return built.error().message;
        app_ = built.value();
        // The renderer probe is the guard's tests' subject. Here a loaded machine can starve a page past the
        // probe's 15 s and have it killed and reloaded in the middle of a test about something else.
        app_.set_renderer_unresponsive_after(std::chrono::minutes(10));
        if (before_setup) before_setup(app_);
        auto set_up = setup_app(app_);
        if (!set_up) return set_up.error().message;
        if (!eval_until("main", "!!window.__VANTREL__ && document.readyState === 'complete'"))
            return "the page never got its bridge";
        return {};
    }

    TempDir dir_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    std::unique_ptr<StandInServer> server_;
    shell::AppHandle app_;
    std::optional<std::string> display_;
};

}  // namespace vn::test
