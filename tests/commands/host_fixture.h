// The real host in this process against headless Chromium: the application built as main builds it, the
// setup hook run, the page loaded from the embedded assets, and a loopback HTTPS stand-in for the channel
// pages' web domain. Commands are called from the page through its bridge, as the page calls them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include "../runtime/loop_util.h"
#include "../startup/test_support.h"
#include "main/browser_args.h"
#include "main/commands.h"
#include "main/context.h"
#include "main/live_view.h"
#include "main/log.h"
#include "main/setup.h"
#include "shell/app.h"
#include "shell/webview_registry.h"
#include "stand_in.h"

namespace vn::test {

using nlohmann::json;

// What a page's call of a host command came back with.
struct PageAnswer {
    bool ok = false;
    json value;        // on success
    std::string error;  // on failure
};

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<StandInServer>(dir_.path() / "stand-in");
        // The rules hold blanks, so the browser gets them from a small launcher rather than a switch list.
        const auto launcher = dir_.path() / "browser";
        {
            std::ofstream out(launcher);
            out << "#!/bin/sh\nexec chromium '--host-resolver-rules="
                << server_->resolver_rules(std::string(kTwitchWebDomain))
                << ",MAP look-alike.test 127.0.0.1:" << server_->port()
                << "' --ignore-certificate-errors --disable-gpu \"$@\"\n";
        }
        ::chmod(launcher.c_str(), 0755);
        env_.emplace_back(std::make_unique<ScopedEnv>("VN_BROWSER", launcher.string()));
        env_.emplace_back(std::make_unique<ScopedEnv>("LOCALAPPDATA", (dir_.path() / "data").string()));
        env_.emplace_back(std::make_unique<ScopedEnv>("DISPLAY", std::nullopt));
        env_.emplace_back(std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", std::nullopt));
        env_.emplace_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_address()));
        apply_browser_arguments();

        shell::Builder builder;
        builder.plugin(shell::process_plugin()).invoke_handler(invoke_handler).setup(setup_app);
        auto built = builder.build(build_context(shell::embedded_assets()));
        ASSERT_TRUE(built) << built.error().message;
        app_ = built.value();
        auto set_up = setup_app(app_);
        ASSERT_TRUE(set_up) << set_up.error().message;
        ASSERT_TRUE(eval_until("main", "!!window.__VANTREL__ && document.readyState === 'complete'"))
            << "the page never got its bridge";
    }

    void TearDown() override {
        if (app_) shell::stop_runtime(app_.state());
    }

    // The session bus the host sees; none by default, so the tray stays silently absent.
    virtual std::optional<std::string> bus_address() { return std::nullopt; }

    std::optional<shell::Webview> view(const std::string& label) { return app_.get_webview(label); }

    // Evaluates an expression (promises awaited) in a web view's top-level document.
    std::optional<json> eval(const std::string& label, const std::string& expression) {
        auto target = view(label);
        if (!target) return std::nullopt;
        auto result = std::make_shared<std::optional<webview::CallResult>>();
        const json params = {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}};
        auto handed = target->with_webview([result, params](webview::PlatformWebView platform) {
            auto wv = platform.controller->webview();
            if (!wv) return;
            wv->call_devtools_method("Runtime.evaluate", params.dump(),
                                     [result](const webview::CallResult& r) { *result = r; });
        });
        if (!handed) return std::nullopt;
        if (!testing::run_until([&] { return result->has_value(); })) return std::nullopt;
        if (!(*result)->ok) return std::nullopt;
        json reply = json::parse((*result)->json, nullptr, false);
        if (!reply.is_object() || reply.contains("exceptionDetails")) return std::nullopt;
        return reply["result"].value("value", json());
    }

    bool eval_until(const std::string& label, const std::string& expression,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (eval(label, expression) == json(true)) return true;
            testing::run_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Calls a host command from the main window's page and waits for its answer.
    PageAnswer invoke(const std::string& command, const json& args = json::object()) {
        const std::string expression =
            "window.__VANTREL__.invoke(" + json(command).dump() + ", " + args.dump() +
            ").then(function (v) { return { ok: true, value: v === undefined ? null : v }; },"
            " function (e) { return { ok: false, error: typeof e === 'string' ? e : String(e && e.message || e) }; })";
        auto r = eval("main", expression);
        PageAnswer answer;
        if (!r || !r->is_object()) {
            answer.error = "no answer";
            return answer;
        }
        answer.ok = r->value("ok", false);
        answer.value = r->value("value", json());
        answer.error = r->value("error", std::string());
        return answer;
    }

    std::string log_text() { return read_text(log_dir() / "mem-watch.log").value_or(""); }

    std::string twitch_url(const std::string& path) { return "https://www." + std::string(kTwitchWebDomain) + path; }

    TempDir dir_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    std::unique_ptr<StandInServer> server_;
    shell::AppHandle app_;
};

}  // namespace vn::test
