// Live views opened, driven and closed from the real page in the real host, against a loopback HTTPS
// stand-in for the channel pages' web domain.
#include "support/host_fixture.h"

namespace {

using nlohmann::json;
using vn::test::PageAnswer;

class LiveViews : public vn::test::HostFixture {
protected:
    PageAnswer open(const std::string& slug, const std::string& url, bool muted = true) {
        return invoke("open_live_view", {{"slug", slug}, {"url", url}, {"muted", muted}});
    }

    int live_view_count() {
        int n = 0;
        for (const auto& v : app_.webviews()) n += v.label().starts_with("live-");
        return n;
    }

    // Calls a command from the main window's page without waiting: its answer, "ok" or the failure's text,
    // lands in window.__answers[key].
    bool start(const std::string& key, const std::string& command, const json& args) {
        return eval("main", "window.__answers = window.__answers || {}; delete window.__answers[" + json(key).dump() +
                                "]; window.__VANTREL__.invoke(" + json(command).dump() + ", " + args.dump() +
                                ").then(function () { window.__answers[" + json(key).dump() +
                                "] = 'ok'; }, function (e) { window.__answers[" + json(key).dump() +
                                "] = String(e); }); 1")
            .has_value();
    }
    std::optional<json> answer_of(const std::string& key) {
        const std::string at = "window.__answers[" + json(key).dump() + "]";
        if (!eval_until("main", at + " !== undefined")) return std::nullopt;
        return eval("main", at);
    }

    std::optional<json> stored(const std::string& label) {
        auto v = eval(label,
                      "JSON.stringify(['video-quality','video-muted','volume','mature','lowLatencyModeEnabled']"
                      ".map(function (k) { return localStorage.getItem(k); }))");
        if (!v || !v->is_string()) return std::nullopt;
        return json::parse(v->get<std::string>());
    }
};

TEST_F(LiveViews, OpensOnceAt1x1WithTheChannelPageScript) {
    PageAnswer a = open("Some.Channel", twitch_url("/some_channel"));
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, json(nullptr));
    const std::string label = "live-twitch-some_channel";
    auto v = view(label);
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->is_window());
    EXPECT_EQ(v->window_label(), "main");
    auto b = v->bounds();
    EXPECT_EQ(std::vector<double>({b.x, b.y, b.width, b.height}), std::vector<double>({0, 0, 1, 1}));
    EXPECT_EQ(log_text(), "[live-view] aberta " + label + "\n");

    ASSERT_TRUE(eval_until(label, "document.readyState === 'complete' && !!window.clicks"));
    EXPECT_EQ(stored(label), json::array({R"({"default":"160p30"})", R"({"default":true})", "0", "true", "false"}));

    // A second open, even with something that is no address, changes nothing.
    PageAnswer again = open("some.channel", "not a url at all", false);
    EXPECT_TRUE(again.ok) << again.error;
    EXPECT_EQ(live_view_count(), 1);
    EXPECT_EQ(log_text(), "[live-view] aberta " + label + "\n");
    EXPECT_EQ(eval(label, "localStorage.getItem('volume')"), json("0"));

    // The style sheet comes back after its removal, and the notices are accepted on their schedule.
    EXPECT_EQ(eval(label, "getComputedStyle(document.querySelector('.top-nav')).display"), json("none"));
    eval(label,
         "document.getElementById('vn-only-player').remove(); "
         "document.documentElement.appendChild(document.createElement('div')); 0");
    EXPECT_TRUE(eval_until(label, "document.querySelectorAll('#vn-only-player').length === 1"));
    EXPECT_TRUE(eval_until(label, "clicks.gate >= 1 && clicks.mature >= 1 && clicks.consent >= 1"));

    // Bounds stay 1 x 1 until the first rectangle for the slug.
    EXPECT_TRUE(invoke("set_live_view_rects", {{"rects", json::parse(R"([["SOME.channel",4,5,6,7]])")}}).ok);
    b = v->bounds();
    EXPECT_EQ(std::vector<double>({b.x, b.y, b.width, b.height}), std::vector<double>({4, 5, 6, 7}));
}

TEST_F(LiveViews, UnmutedViewStoresItsVolumeAndMuteFollowsTheCommand) {
    ASSERT_TRUE(open("loud", twitch_url("/loud"), false).ok);
    const std::string label = "live-twitch-loud";
    ASSERT_TRUE(eval_until(label, "document.readyState === 'complete' && !!window.clicks"));
    EXPECT_EQ(stored(label), json::array({R"({"default":"160p30"})", R"({"default":false})", "0.5", "true", "false"}));

    EXPECT_TRUE(invoke("live_view_set_muted", {{"slug", "LOUD"}, {"muted", true}}).ok);
    EXPECT_TRUE(eval_until(label,
                           "localStorage.getItem('video-muted') === '{\"default\":true}' && "
                           "document.querySelector('video').muted === true"));
    EXPECT_TRUE(invoke("live_view_set_muted", {{"slug", "loud"}, {"muted", false}}).ok);
    EXPECT_TRUE(eval_until(label, "document.querySelector('video').muted === false"));
    EXPECT_TRUE(invoke("live_view_set_muted", {{"slug", "loud"}, {"muted", true}}).ok);
    EXPECT_TRUE(eval_until(label, "localStorage.getItem('video-muted') === '{\"default\":true}'"));

    // A reload keeps the state last set, not the one of the opening, and the other stored values stay.
    ASSERT_TRUE(eval(label, "window.__before_reload = 1; localStorage.setItem('video-muted', 'stale'); 1"));
    EXPECT_TRUE(invoke("reload_live_view", {{"slug", "loud"}}).ok);
    EXPECT_TRUE(eval_until(label, "window.__before_reload === undefined && document.readyState === 'complete'"));
    EXPECT_EQ(stored(label), json::array({R"({"default":"160p30"})", R"({"default":true})", "0", "true", "false"}));
}

TEST_F(LiveViews, ChannelPagesLoadedAfterAMuteChangeKeepItAndAReopenedViewStartsAfresh) {
    // A page navigated to right after the command's answer loads with the new state: when the change came
    // while the first channel page was still on its way (the browser holds the change until that load is
    // over, and so does the answer), and when the loaded page's renderer was too busy to take the change at
    // once (a navigation started before the browser has the change would start from the state before).
    struct Case {
        const char* slug;
        const char* first_path;
        const char* busy_script;  // run in the view just before the mute change; null: none
        bool stop_first_load;     // the first load is given up after the mute change
    };
    const Case cases[] = {
        {"slow", "/hang", nullptr, true},
        {"busy", "/busy", "var t = Date.now(); while (Date.now() - t < 3000) {} 0", false},
    };
    auto devtools = [](vn::shell::WebviewHandle& v, const char* method, json params) {
        return v.with_webview([method, params](vn::webview::PlatformWebView p) {
            if (auto wv = p.controller->webview()) wv->call_devtools_method(method, params.dump(), nullptr);
        });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slug);
        const std::string label = std::string("live-twitch-") + c.slug;
        ASSERT_TRUE(open(c.slug, twitch_url(c.first_path), true).ok);
        auto v = view(label);
        ASSERT_TRUE(v);
        if (c.busy_script) {
            ASSERT_TRUE(eval_until(label, "document.readyState === 'complete' && !!window.clicks"));
            ASSERT_TRUE(v->eval(c.busy_script));
        }
        ASSERT_TRUE(start(c.slug, "live_view_set_muted", {{"slug", c.slug}, {"muted", false}}));
        if (c.stop_first_load) ASSERT_TRUE(devtools(*v, "Page.stopLoading", json::object()));
        EXPECT_EQ(answer_of(c.slug), json("ok"));
        ASSERT_TRUE(devtools(*v, "Page.navigate", {{"url", twitch_url("/next")}}));
        ASSERT_TRUE(eval_until(label, "location.pathname === '/next' && !!window.clicks"));
        EXPECT_EQ(stored(label),
                  json::array({R"({"default":"160p30"})", R"({"default":false})", "0.5", "true", "false"}));
    }

    // Closed after a mute change and opened again: the new view loads with its own opening state, and
    // keeps it through a reload.
    ASSERT_TRUE(open("again", twitch_url("/again"), false).ok);
    EXPECT_TRUE(invoke("live_view_set_muted", {{"slug", "again"}, {"muted", true}}).ok);
    EXPECT_TRUE(invoke("close_live_view", {{"slug", "again"}}).ok);
    ASSERT_TRUE(open("again", twitch_url("/again"), false).ok);
    ASSERT_TRUE(eval_until("live-twitch-again", "document.readyState === 'complete' && !!window.clicks"));
    ASSERT_TRUE(eval("live-twitch-again", "window.__before_reload = 1; 1"));
    EXPECT_TRUE(invoke("reload_live_view", {{"slug", "again"}}).ok);
    EXPECT_TRUE(eval_until("live-twitch-again", "window.__before_reload === undefined && !!window.clicks"));
    EXPECT_EQ(stored("live-twitch-again"),
              json::array({R"({"default":"160p30"})", R"({"default":false})", "0.5", "true", "false"}));
}

TEST_F(LiveViews, OnlyTheDomainAndItsSubdomainsOpen) {
    struct Case {
        const char* url;
        const char* error;  // empty: opens
    };
    const Case cases[] = {
        {"https://twitch.tv/a", ""},
        {"https://m.twitch.tv/a", ""},
        {"https://WWW.TWITCH.TV/a", ""},
        {"https://eviltwitch.tv/a", "url fora da twitch.tv"},
        {"https://twitch.tv.look-alike.test/a", "url fora da twitch.tv"},
        {"https://look-alike.test/twitch.tv", "url fora da twitch.tv"},
        {"https://look-alike.test\\@www.twitch.tv/a", "url fora da twitch.tv"},
        {"https://www.twitch.tv\\backslashed", ""},
        {"file:///etc/twitch.tv", "url fora da twitch.tv"},
        {"twitch.tv/a", nullptr},  // no scheme: the URL parser's own text
        {"", nullptr},
    };
    int n = 0;
    int opened = 0;
    for (const Case& c : cases) {
        const std::string slug = "s" + std::to_string(n++);
        PageAnswer a = open(slug, c.url);
        if (c.error && !*c.error) {
            EXPECT_TRUE(a.ok) << c.url << ": " << a.error;
            EXPECT_TRUE(view(vn::live_view_label(slug)).has_value()) << c.url;
            ++opened;
        } else {
            EXPECT_FALSE(a.ok) << c.url;
            if (c.error) EXPECT_EQ(a.error, c.error) << c.url;
            else EXPECT_FALSE(a.error.empty()) << c.url;
            EXPECT_FALSE(view(vn::live_view_label(slug)).has_value()) << c.url;
        }
    }
    EXPECT_EQ(live_view_count(), opened);
    // The upper-case host reaches the browser lower-cased.
    ASSERT_TRUE(eval_until("live-twitch-s2", "document.readyState === 'complete'"));
    EXPECT_EQ(eval("live-twitch-s2", "location.host"), json("www.twitch.tv"));
}

TEST_F(LiveViews, OpensCalledTogetherForOneSlugAllAnswerNullAndMakeOneView) {
    // The page's calls reach the task runtime together, so each may look for the label before any has made it.
    const json args = {{"slug", "Together"}, {"url", twitch_url("/together")}, {"muted", true}};
    const std::string call =
        "window.__VANTREL__.invoke('open_live_view', " + args.dump() +
        ").then(function (v) { return v === undefined ? null : v; }, function (e) { return String(e); })";
    std::string calls;
    for (int i = 0; i < 8; ++i) calls += (i ? ", " : "") + call;
    auto answers = eval("main", "Promise.all([" + calls + "])");
    ASSERT_TRUE(answers && answers->is_array()) << (answers ? answers->dump() : "no answer");
    for (const json& a : *answers) EXPECT_EQ(a, json(nullptr)) << answers->dump();
    EXPECT_EQ(live_view_count(), 1);
    EXPECT_EQ(log_text(), "[live-view] aberta live-twitch-together\n");
}

TEST_F(LiveViews, CloseAllLeavesTheMainAndOtherWindowsOpen) {
    ASSERT_TRUE(open("one", twitch_url("/one")).ok);
    ASSERT_TRUE(open("two", twitch_url("/two")).ok);
    vn::shell::WebviewWindowSettings signin;
    signin.label = "twitch-oauth";
    signin.url = twitch_url("/login");
    ASSERT_TRUE(app_.create_webview_window(signin));
    vn::shell::ChildWebviewSettings other;
    other.label = "lively-but-not-live";
    other.url = twitch_url("/other");
    ASSERT_TRUE(app_.add_child_webview("main", other, {0, 0, 5, 5}));

    const std::string before = log_text();
    PageAnswer a = invoke("close_all_live_views");
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_EQ(live_view_count(), 0);
    EXPECT_TRUE(view("main").has_value());
    EXPECT_TRUE(view("twitch-oauth").has_value());
    EXPECT_TRUE(view("lively-but-not-live").has_value());
    EXPECT_EQ(log_text(), before);  // nothing logged
    EXPECT_TRUE(invoke("close_all_live_views").ok);
}

// A crashed view's renderer starts again on its reload, which a loaded machine can make take longer than the
// hung-renderer probe allows; the host under test leaves the probe to its own tests.
class LiveViewsBesideAFailure : public LiveViews {};

TEST_F(LiveViewsBesideAFailure, AHangingOrCrashedViewLeavesTheOtherCommandsWorking) {
    ASSERT_TRUE(open("hanging", twitch_url("/hang")).ok);
    ASSERT_TRUE(open("crashing", twitch_url("/crash-me")).ok);
    ASSERT_TRUE(eval_until("live-twitch-crashing", "document.readyState === 'complete'"));
    auto crashing = view("live-twitch-crashing");
    ASSERT_TRUE(crashing);
    (void)crashing->with_webview([](vn::webview::PlatformWebView p) {
        if (auto wv = p.controller->webview()) wv->call_devtools_method("Page.crash", "{}", nullptr);
    });
    // The crash has been seen (and its recovery begun) before the other commands run.
    ASSERT_TRUE(
        vn::test::run_until([&] { return log_text().find("!!! renderer caiu (kind=1)") != std::string::npos; }));

    EXPECT_TRUE(
        invoke("set_live_view_rects", {{"rects", json::parse(R"([["hanging",1,2,3,4],["crashing",5,6,7,8]])")}}).ok);
    EXPECT_EQ(view("live-twitch-hanging")->bounds().width, 3);
    // The hanging view's mute change waits for its load, which never ends: its answer comes with the view's close.
    ASSERT_TRUE(start("hanging", "live_view_set_muted", {{"slug", "hanging"}, {"muted", false}}));
    invoke("reload_live_view", {{"slug", "crashing"}});
    EXPECT_TRUE(invoke("client_log", {{"msg", "ainda vivo"}}).ok);
    const auto healthy = open("healthy", twitch_url("/healthy"));
    ASSERT_TRUE(healthy.ok) << healthy.error;
    EXPECT_TRUE(eval_until("live-twitch-healthy", "document.readyState === 'complete'"));
    EXPECT_EQ(eval("main", "window.__answers.hanging === undefined"), json(true));
    EXPECT_TRUE(invoke("close_live_view", {{"slug", "hanging"}}).ok);
    EXPECT_EQ(answer_of("hanging"), json("webview not found"));
    EXPECT_TRUE(invoke("close_all_live_views").ok);
    EXPECT_EQ(live_view_count(), 0);
    EXPECT_NE(log_text().find("[live-view] fechada live-twitch-hanging\n"), std::string::npos);
}

}  // namespace
