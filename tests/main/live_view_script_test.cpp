// The channel-page script in a real headless Chromium, on a loopback HTTPS stand-in for the channel pages'
// web domain: stored player settings, the style sheet that stays, the notices accepted.
#include <gtest/gtest.h>

#include "main/live_view.h"
#include "support/browser.h"
#include "support/loop.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "webview/chromium_runtime.h"

namespace {

using nlohmann::json;
using vn::test::run_until;
using namespace vn::webview;

class ChannelScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<vn::test::StandInServer>();
        RuntimeOptions o;
        o.launch = vn::test::test_launch_settings((dir_.path() / "EBWebView").string());
        o.launch.extra_args.push_back(
            "--host-resolver-rules=" + server_->resolver_rules(std::string(vn::kTwitchWebDomain)) +
            ",MAP look-alike.test 127.0.0.1:" + std::to_string(server_->port()));
        o.launch.extra_args.push_back("--ignore-certificate-errors");
        auto runtime_made = ChromiumRuntime::start(o);
        ASSERT_TRUE(runtime_made) << runtime_made.error().message;
        runtime_ = runtime_made.value();
    }
    void TearDown() override {
        if (runtime_) runtime_->shutdown();
    }

    std::shared_ptr<ChromiumWebView> open(const std::string& url, bool muted) {
        WebViewOptions wo;
        wo.label = "live-twitch-x";
        wo.url = url;
        wo.init_scripts = {{vn::channel_page_script(muted), ScriptFrames::main_only}};
        auto view_made = runtime_->create_webview(wo);
        EXPECT_TRUE(view_made) << view_made.error().message;
        auto view = view_made ? view_made.value() : nullptr;
        return view;
    }

    // Evaluates an expression in the top-level document and waits for its value.
    json eval(const std::shared_ptr<ChromiumWebView>& view, const std::string& expression) {
        std::optional<CallResult> out;
        auto s = view->execute_script(expression, [&](const CallResult& r) { out = r; });
        EXPECT_TRUE(s.ok()) << s.error().message;
        EXPECT_TRUE(run_until([&] { return out.has_value(); }));
        if (!out || !out->ok()) return json();
        return json::parse(out->value(), nullptr, false);
    }

    bool eval_until(const std::shared_ptr<ChromiumWebView>& view, const std::string& expression,
                    std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (eval(view, expression) == json(true)) return true;
            vn::test::run_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    vn::test::TempDir dir_;
    std::unique_ptr<vn::test::StandInServer> server_;
    std::shared_ptr<ChromiumRuntime> runtime_;
};

TEST_F(ChannelScriptTest, StoresSettingsKeepsTheStyleAndAcceptsNotices) {
    struct Case {
        bool muted;
        const char* stored_muted;
        const char* volume;
    };
    for (Case c : {Case{true, R"({"default":true})", "0"}, Case{false, R"({"default":false})", "0.5"}}) {
        auto view = open("https://www.twitch.tv/some_channel", c.muted);
        ASSERT_TRUE(view);
        ASSERT_TRUE(eval_until(view, "document.readyState === 'complete' && !!window.clicks"));
        json stored = eval(view,
                           "JSON.stringify(['video-quality','video-muted','volume','mature','lowLatencyModeEnabled']"
                           ".map(function(k){return localStorage.getItem(k)}))");
        ASSERT_TRUE(stored.is_string());
        EXPECT_EQ(json::parse(stored.get<std::string>()),
                  json::array({R"({"default":"160p30"})", c.stored_muted, c.volume, "true", "false"}));

        // Only the player is left: navigation and the area without the player are hidden.
        EXPECT_EQ(eval(view, "document.querySelectorAll('#vn-only-player').length"), json(1));
        EXPECT_EQ(eval(view, "getComputedStyle(document.querySelector('.top-nav')).display"), json("none"));
        EXPECT_EQ(eval(view, "getComputedStyle(document.getElementById('info')).display"), json("none"));
        EXPECT_EQ(eval(view, "getComputedStyle(document.getElementById('with-player')).display"), json("block"));
        EXPECT_EQ(eval(view, "getComputedStyle(document.querySelector('[data-a-target=video-player]')).position"),
                  json("fixed"));
        // The frame inside the channel page does not get the script.
        EXPECT_EQ(eval(view, "document.querySelector('iframe').contentDocument.getElementById('vn-only-player')"),
                  json(nullptr));

        // Removed, the style sheet comes back at the next change of the document element's children.
        eval(view,
             "document.getElementById('vn-only-player').remove(); "
             "document.documentElement.appendChild(document.createElement('div')); 0");
        EXPECT_TRUE(eval_until(view, "document.querySelectorAll('#vn-only-player').length === 1"));

        // Every notice is clicked on the 3000 ms schedule.
        EXPECT_TRUE(eval_until(view, "clicks.gate >= 1 && clicks.mature >= 1 && clicks.consent >= 1",
                               std::chrono::seconds(20)));
        (void)view->close();
    }
}

TEST_F(ChannelScriptTest, DoesNothingOutsideTheDomain) {
    auto view = open("https://look-alike.test/channel", true);
    ASSERT_TRUE(view);
    ASSERT_TRUE(eval_until(view, "document.readyState === 'complete' && !!window.clicks"));
    EXPECT_EQ(eval(view, "localStorage.length"), json(0));
    EXPECT_EQ(eval(view, "document.getElementById('vn-only-player')"), json(nullptr));
}

}  // namespace
