// The window shell with the real runtime and the program's setup hook, against headless Chromium, plus a
// loopback stand-in for foreign sites (HTTP and HTTPS) that the browser reaches through host resolver rules.
#pragma once

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "main/context.h"
#include "main/setup.h"
#include "shell/app.h"
#include "shell/arguments.h"
#include "shell/bridge.h"
#include "support/browser.h"
#include "support/loop.h"
#include "support/no_update_server.h"
#include "support/page.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "updater/updater.h"
#include "webview/chromium_runtime.h"

namespace vn::test {

// Hosts the browser maps to the probe server.
inline std::string resolver_rules(const StandInServer& s) {
    std::string https = "127.0.0.1:" + std::to_string(s.port());
    std::string http = "127.0.0.1:" + std::to_string(s.http_port());
    std::string rules;
    for (const char* h : {"www.youtube.com", "youtube.com", "m.youtube.com", "www.youtube-nocookie.com",
                          "notyoutube.com", "youtube.com.evil.test", "secure.example"})
        rules += "MAP " + std::string(h) + " " + https + ",";
    for (const char* h : {"other.example", "vantrel.localhost.example.com"})
        rules += "MAP " + std::string(h) + " " + http + ",";
    rules.pop_back();
    return rules;
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LOCALAPPDATA", dir_.path().c_str(), 1);
        setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", test_browser_args().c_str(), 1);
        // The stand-ins for foreign sites answer on loopback, where real ones would be public addresses.
        std::string extra = "--ignore-certificate-errors --host-resolver-rules='" + resolver_rules(server_) +
                            "' --ip-address-space-overrides=127.0.0.1:" + std::to_string(server_.http_port()) +
                            "=public,127.0.0.1:" + std::to_string(server_.port()) + "=public";
        setenv("VN_BROWSER_EXTRA_ARGS", extra.c_str(), 1);
        keep_updates_off_the_network();
        auto built = shell::Builder()
                         .plugin(shell::process_plugin())
                         .invoke_handler([this](shell::CommandRequest& r) { return handle(r); })
                         .plugin(updater::updater_plugin())
                         .build(vn::build_context(shell::embedded_assets()));
        ASSERT_TRUE(built) << built.error().message;
        app_ = built.value();
        // A loop that is never run: exit() then only stops it.
        app_.attach_loop(g_main_loop_new(nullptr, FALSE));
        auto setup = vn::setup_app(app_);
        ASSERT_TRUE(setup) << setup.error().message;
        auto main = vn::main_window(app_);
        ASSERT_TRUE(main);
        main_ = *main;
        ASSERT_TRUE(
            wait_js(main_, "document.getElementById('root') && document.getElementById('root').childElementCount > 0"))
            << "the page did not render";
    }

    void TearDown() override {
        app_.stop_browser();
        unsetenv("VN_BROWSER_EXTRA_ARGS");
    }

    // The program's own commands as a test sees them: echo answers its arguments.
    bool handle(shell::CommandRequest& r) {
        // The page closes the live views an earlier page left as it starts; that call is its own, not a test's.
        if (r.command == "close_all_live_views") {
            r.responder.resolve(nullptr);
            return true;
        }
        own_calls_.push_back(r.command + "@" + r.window_label);
        if (r.command == "echo") {
            r.responder.resolve(r.args);
            return true;
        }
        if (r.command == "throws") {
            r.responder.resolve(r.args.at("missing"));
            return true;
        }
        if (r.command == "needs_msg") {
            auto msg = shell::arg_string(r.args, "msg", r.command);
            if (!msg) {
                r.responder.reject(msg.error().message);
            } else {
                r.responder.resolve(msg.value());
            }
            return true;
        }
        return false;
    }

    // Evaluates an expression in the page of a web view (promises awaited); the value as JSON text, or
    // "error: ..." when it threw or could not run.
    std::string js(const shell::WebviewHandle& w, const std::string& expression) {
        PageValue r = evaluate_in_page(w, expression);
        if (!r.ok()) return "error: " + r.error;
        return r.value ? r.value->dump() : "undefined";
    }

    std::string frame_tree() {
        auto out = std::make_shared<std::optional<std::string>>();
        (void)main_.with_webview([out](webview::PlatformWebView p) {
            p.controller->webview()->call_devtools_method(
                "Page.getFrameTree", "{}",
                [out](const webview::CallResult& r) { *out = r.ok() ? r.value() : r.error().message; });
        });
        run_until([&] { return out->has_value(); });
        return out->value_or("no frame tree in time");
    }

    bool wait_js(const shell::WebviewHandle& w, const std::string& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (js(w, "!!(" + condition + ")") == "true") return true;
            run_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    TempDir dir_;
    StandInServer server_{"probe"};
    shell::AppHandle app_;
    shell::WebviewHandle main_;
    std::vector<std::string> own_calls_;
};

}  // namespace vn::test
