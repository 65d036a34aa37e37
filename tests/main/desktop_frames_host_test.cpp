// What a frame of another site in the main window can make the program do, on a desktop of its own (Xvfb with
// openbox), with site isolation off as the program runs: the frame runs in the page's renderer. The frame's
// scripts run in a world of the test's own inside it, with the frame's origin; its clicks are the user's, through
// the X server. The user's web browser is a stand-in made the desktop's default for http and https.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

#include "support/host.h"
#include "support/stand_in_web_browser.h"
#include "support/temp_dir.h"
// Last: Xlib's macros would clash with names above.
#include "support/x_desktop.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class FrameOfAnotherSite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(desk_.start(), "");
        host_.use_display(desk_.name());
        // The other site's stand-in is on the loopback, which a site on the internet is not: the browser's checks
        // for pages that reach into the local network stay out.
        ASSERT_EQ(host_.start(std::nullopt, "", "--disable-features=LocalNetworkAccessChecks"), "");
        ASSERT_TRUE(until([&] { return desk_.clients().size() == 1; })) << "no window on the desktop";
        main_ = desk_.clients()[0];
        page_ = act("main", "location.href").value_or(json("")).get<std::string>();
    }
    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "%s\n", host_.log_tail().c_str());
    }

    bool until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 30s) {
        return vn::test::run_until(cond, limit);
    }

    // The addresses the stand-in web browser was handed, in order.
    std::vector<std::string> opened() { return web_browser_.opened(); }

    // A DevTools call on a web view's session for callers; its reply, or none.
    std::optional<json> devtools(const std::string& label, const std::string& method, const json& params) {
        auto target = host_.view(label);
        if (!target) return std::nullopt;
        auto answer = std::make_shared<std::optional<json>>();
        auto handed = target->with_webview([answer, method, params](vn::webview::PlatformWebView platform) {
            auto wv = platform.controller->webview();
            if (!wv) return *answer = json(), void();
            wv->call_devtools_method(method, params.dump(), [answer](const vn::webview::CallResult& r) {
                *answer = r ? json::parse(r.value(), nullptr, false) : json();
            });
        });
        if (!handed || !until([&] { return answer->has_value(); })) return std::nullopt;
        return **answer;
    }

    static json value_of(const std::optional<json>& reply) {
        return reply && reply->is_object() && (*reply)["result"].is_object() ? (*reply)["result"].value("value", json())
                                                                             : json();
    }

    // Runs a script in the page of a web view as a user's click would.
    std::optional<json> act(const std::string& label, const std::string& expression) {
        auto reply = devtools(
            label, "Runtime.evaluate",
            {{"expression", expression}, {"userGesture", true}, {"awaitPromise", true}, {"returnByValue", true}});
        if (!reply) return std::nullopt;
        return value_of(reply);
    }

    // Puts the frame of another site into the main page, over everything, and waits for it.
    void add_frame() {
        ASSERT_EQ(act("main",
                      "(() => { const f = document.createElement('iframe'); f.id = 'vn-foreign';"
                      " f.style.cssText = 'position:fixed;left:100px;top:100px;width:400px;height:300px;"
                      "border:0;z-index:2147483647';"
                      " f.addEventListener('load', () => { window.__framed = true; });"
                      " window.__framed = false; f.src = " +
                          json(frame_url()).dump() + "; document.documentElement.appendChild(f); return true; })()"),
                  json(true));
        ASSERT_TRUE(host_.eval_until("main", "window.__framed === true")) << "the frame never loaded";
        frame_world_ = 0;
    }

    std::string frame_url() { return host_.twitch_url("/frame"); }

    // Evaluates a script in the frame (without a gesture), in a world of the test's with the frame's origin.
    std::optional<json> in_frame(const std::string& expression) {
        if (frame_world_ == 0) {
            auto tree = devtools("main", "Page.getFrameTree", json::object());
            if (!tree || !(*tree)["frameTree"]["childFrames"].is_array()) return std::nullopt;
            std::string id;
            for (const auto& child : (*tree)["frameTree"]["childFrames"])
                if (child["frame"].value("url", "") == frame_url()) id = child["frame"].value("id", "");
            if (id.empty()) return std::nullopt;
            auto world =
                devtools("main", "Page.createIsolatedWorld", {{"frameId", id}, {"worldName", "vn-test-frame"}});
            if (!world || !(*world)["executionContextId"].is_number_integer()) return std::nullopt;
            frame_world_ = (*world)["executionContextId"].get<int>();
        }
        auto reply = devtools(
            "main", "Runtime.evaluate",
            {{"expression", expression}, {"contextId", frame_world_}, {"awaitPromise", true}, {"returnByValue", true}});
        if (!reply) return std::nullopt;
        return value_of(reply);
    }

    // A click of the user's in the middle of the frame.
    void click_frame() {
        const auto a = desk_.geometry(main_);
        ASSERT_TRUE(a);
        desk_.click(a->x + 300, a->y + 250, 1);
    }

    // The browser's page targets' addresses.
    std::vector<std::string> page_targets() {
        auto list = devtools("main", "Target.getTargets", json::object());
        std::vector<std::string> out;
        if (!list || !(*list)["targetInfos"].is_array()) return out;
        for (const auto& t : (*list)["targetInfos"])
            if (t.value("type", "") == "page") out.push_back(t.value("url", ""));
        std::sort(out.begin(), out.end());
        return out;
    }

    // The program's page is in the main window with its bridge, which answers a command.
    bool programs_page() {
        if (act("main", "location.href") != json(page_)) return false;
        if (act("main", "!!window.__VANTREL__ && document.readyState") != json("complete")) return false;
        return act("main",
                   "window.__VANTREL__.invoke('plugin:window|get_all_windows', {}).then(() => true, () => false)") ==
               json(true);
    }

    void mark() { ASSERT_EQ(act("main", "window.__vnMark = 'here', true"), json(true)); }
    bool marked() { return act("main", "window.__vnMark") == json("here"); }

    // How many pixels of the main window's page area have the colour.
    size_t pixels_of(uint32_t colour) {
        const auto a = desk_.geometry(main_);
        if (!a) return 0;
        const auto px = desk_.pixels(*a);
        return static_cast<size_t>(std::count(px.begin(), px.end(), colour));
    }

    // The desktop's default web browser, set before the host starts.
    vn::test::StandInWebBrowser web_browser_;
    vn::test::XDesktop desk_;  // outlives the host, which talks to its X server
    vn::test::TestHost host_;
    Window main_ = 0;
    std::string page_;
    int frame_world_ = 0;
};

TEST_F(FrameOfAnotherSite, WindowOpensOfTheFrameNeitherStealThePairingNorReachTheBrowserWithoutAClick) {
    add_frame();
    mark();
    // A hundred openings without a gesture: the browser refuses each.
    ASSERT_EQ(in_frame("(() => { let nulls = 0; for (let i = 0; i < 100; ++i)"
                       " if (window.open('https://example.com/stale-' + i) === null) ++nulls; return nulls; })()"),
              json(100));

    // A link of the page reaches the web browser with its own address.
    ASSERT_EQ(act("main", "window.open('https://example.com/a'), true"), json(true));
    ASSERT_TRUE(until([&] { return !opened().empty(); })) << "the page's own window.open went nowhere";
    EXPECT_EQ(opened(), std::vector<std::string>{"https://example.com/a"});

    // Meanwhile the frame opens windows and navigates the page in a loop, without a gesture.
    ASSERT_EQ(in_frame("window.__loop = setInterval(() => { window.open('https://example.com/loop');"
                       " try { top.location = URL.createObjectURL(new Blob(['x'], {type: 'text/html'})); }"
                       " catch (e) {} }, 5), true"),
              json(true));

    // A live view opens, and a sign-in window.
    const auto live =
        host_.invoke("open_live_view", {{"slug", "framed"}, {"url", host_.twitch_url("/framed")}, {"muted", true}});
    ASSERT_TRUE(live.ok) << live.error;
    ASSERT_TRUE(host_.eval_until("live-twitch-framed", "document.readyState === 'complete'"))
        << "the live view never showed its page";
    EXPECT_EQ(host_.eval("live-twitch-framed", "location.href"), json(host_.twitch_url("/framed")));
    ASSERT_EQ(act("main",
                  "window.__VANTREL__.invoke('plugin:webview|create_webview_window', {options: {label: "
                  "'youtube-oauth', url: " +
                      json(host_.twitch_url("/sign-in")).dump() +
                      ", title: 'Entrar com YouTube', width: 520, height: 760}}).then(() => true, e => String(e))"),
              json(true));
    ASSERT_TRUE(until([&] { return desk_.clients().size() == 2; })) << "no sign-in window on the desktop";
    ASSERT_TRUE(host_.eval_until("youtube-oauth", "document.readyState === 'complete'"));
    EXPECT_EQ(host_.eval("youtube-oauth", "location.href"), json(host_.twitch_url("/sign-in")));
    ASSERT_TRUE(host_.view("youtube-oauth")->close().ok());
    ASSERT_TRUE(until([&] { return desk_.clients().size() == 1; }));
    EXPECT_TRUE(marked()) << "the frame's loop replaced the page";
    ASSERT_EQ(in_frame("clearInterval(window.__loop), true"), json(true));

    // A click of the user's in the frame lets it open one window: its address reaches the web browser once.
    ASSERT_EQ(in_frame("document.addEventListener('click', () => { window.open('https://example.com/from-frame');"
                       " window.open('https://example.com/from-frame-again'); }, {once: true}), true"),
              json(true));
    click_frame();
    ASSERT_TRUE(until([&] { return opened().size() >= 2; })) << "the frame's window.open after a click went nowhere";
    // The page's own last link comes after everything the click did.
    ASSERT_EQ(act("main", "window.open('https://example.com/last'), true"), json(true));
    ASSERT_TRUE(until([&] { return !opened().empty() && opened().back() == "https://example.com/last"; }));
    EXPECT_EQ(opened(), (std::vector<std::string>{"https://example.com/a", "https://example.com/from-frame",
                                                  "https://example.com/last"}));
    EXPECT_TRUE(until([&] { return desk_.clients().size() == 1 && page_targets().size() == 2; }))
        << "a window is left open";
    EXPECT_TRUE(marked());
    EXPECT_TRUE(programs_page());
}

TEST_F(FrameOfAnotherSite, TopNavigationsOfTheFrameLeaveTheProgramsPageInItsWindow) {
    constexpr uint32_t kForeign = 0xff00ff;
    struct Case {
        const char* name;
        const char* script;  // run at the user's click in the frame
        bool replaces;       // the navigation gets through to the window, or the browser or the host stops it first
    };
    const Case cases[] = {
        {"blob:",
         "top.location = URL.createObjectURL(new Blob(['<title>foreign</title><body style=\"background:#ff00ff\">'],"
         " {type: 'text/html'}))",
         true},
        {"about:blank", "top.location = 'about:blank'", true},
        {"data:", "top.location = 'data:text/html,<body style=\"background:%23ff00ff\">'", false},
        {"https of another site", "top.location = 'https://example.com/foreign'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        add_frame();
        mark();
        // The detector: the frame's colour is seen on the screen.
        ASSERT_EQ(in_frame("document.body.style.background = '#ff00ff', true"), json(true));
        ASSERT_TRUE(until([&] { return pixels_of(kForeign) > 0; })) << "the screen does not show the frame";
        ASSERT_EQ(in_frame("document.addEventListener('click', () => { " + std::string(c.script) +
                           "; window.__tried = true; }, {once: true}), true"),
                  json(true));
        click_frame();
        if (c.replaces) {
            ASSERT_TRUE(until([&] { return !marked(); })) << "the navigation never reached the window";
        } else {
            ASSERT_TRUE(until([&] { return in_frame("window.__tried === true") == json(true); }))
                << "the click never reached the frame";
        }
        EXPECT_TRUE(until([&] { return programs_page(); })) << "the program's page is not back";
        if (c.replaces) {
            EXPECT_TRUE(until([&] { return pixels_of(kForeign) == 0; })) << "the foreign page still shows";
            EXPECT_TRUE(until([&] { return act("main", "history.length") == json(1); }))
                << "the foreign page is left in the history";
        } else {
            EXPECT_TRUE(marked()) << "the page was replaced";
            ASSERT_EQ(act("main", "document.getElementById('vn-foreign').remove(), true"), json(true));
        }
        EXPECT_EQ(desk_.clients().size(), 1u);
    }
    EXPECT_TRUE(opened().empty()) << "a navigation reached the web browser";
}

}  // namespace
