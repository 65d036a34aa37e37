// Where the program's windows may go, on a desktop of their own (Xvfb with openbox): the main window stays on its
// page, links to other sites reach the user's web browser (a stand-in made the desktop's default for http and
// https), and a live view's page opens nothing. Every check reads the X server, the browser's targets and the
// pages, never the host's own record.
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

// Every window mapped anywhere on the screen from now on, menus and bubbles included: its own connection to the
// X server, listening to the root window.
class MapWatch {
public:
    explicit MapWatch(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        if (!display_) return;
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~MapWatch() {
        if (display_) XCloseDisplay(display_);
    }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    int maps() {
        if (!display_) return -1;
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == MapNotify) ++maps_;
        }
        return maps_;
    }

private:
    Display* display_ = nullptr;
    int maps_ = 0;
};

class Navigation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(desk_.start(), "");
        host_.use_display(desk_.name());
        ASSERT_EQ(host_.start(), "");
        ASSERT_TRUE(until([&] { return desk_.clients().size() == 1; })) << "no window on the desktop";
        watch_ = std::make_unique<MapWatch>(desk_.name());
        ASSERT_GE(watch_->maps(), 0);
    }

    bool until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 30s) {
        return vn::test::run_until(cond, limit);
    }

    // The addresses the stand-in web browser was handed, in order.
    std::vector<std::string> opened() { return web_browser_.opened(); }

    // Runs a script in a page as a user's click would (with the gesture pop-ups and downloads need).
    std::optional<json> act(const std::string& label, const std::string& expression) {
        auto target = host_.view(label);
        if (!target) return std::nullopt;
        auto answer = std::make_shared<std::optional<json>>();
        const json params = {
            {"expression", expression}, {"userGesture", true}, {"awaitPromise", true}, {"returnByValue", true}};
        auto handed = target->with_webview([answer, params](vn::webview::PlatformWebView platform) {
            auto wv = platform.controller->webview();
            if (!wv) return *answer = json(), void();
            wv->call_devtools_method("Runtime.evaluate", params.dump(), [answer](const vn::webview::CallResult& r) {
                auto reply = r ? json::parse(r.value(), nullptr, false) : json();
                *answer =
                    reply.is_object() && reply["result"].is_object() ? reply["result"].value("value", json()) : json();
            });
        });
        if (!handed || !until([&] { return answer->has_value(); })) return std::nullopt;
        return **answer;
    }

    // What a page may try, and what it is told.
    struct Attempt {
        const char* name;
        const char* script;
        json result;
    };

    // Makes each attempt in a page, then one step back of the page's own: it runs after every one asked before,
    // so they are all done once it is heard, and the page is still its own.
    void attempt_all(const std::string& label, const std::vector<Attempt>& attempts) {
        for (const Attempt& a : attempts) {
            SCOPED_TRACE(a.name);
            EXPECT_EQ(act(label, a.script), a.result);
        }
        EXPECT_EQ(act(label,
                      "new Promise(done => { history.pushState({}, '', location.href);"
                      " addEventListener('popstate', () => done(true), {once: true}); history.back(); })"),
                  json(true));
    }

    // The browser's page targets, as the browser lists them.
    std::optional<std::vector<std::string>> page_targets() {
        auto main = host_.view("main");
        if (!main) return std::nullopt;
        auto list = std::make_shared<std::optional<json>>();
        auto handed = main->with_webview([list](vn::webview::PlatformWebView platform) {
            auto wv = platform.controller->webview();
            if (!wv) return *list = json(), void();
            wv->call_devtools_method("Target.getTargets", "{}", [list](const vn::webview::CallResult& r) {
                *list = r ? json::parse(r.value(), nullptr, false) : json();
            });
        });
        if (!handed || !until([&] { return list->has_value(); })) return std::nullopt;
        if (!(**list).is_object() || !(**list)["targetInfos"].is_array()) return std::nullopt;
        std::vector<std::string> out;
        for (const auto& t : (**list)["targetInfos"])
            if (t.value("type", "") == "page") out.push_back(t.value("url", ""));
        std::sort(out.begin(), out.end());
        return out;
    }

    // What the detectors see when a window does open the allowed way (a sign-in window): a map on the X server,
    // a second window in the list, one more target. Closed again afterwards.
    void detectors_see_an_allowed_window() {
        const int maps = watch_->maps();
        const auto targets = page_targets();
        ASSERT_TRUE(targets);
        ASSERT_EQ(act("main",
                      "window.__VANTREL__.invoke('plugin:webview|create_webview_window', {options: {label: "
                      "'youtube-oauth', url: " +
                          json(host_.twitch_url("/sign-in")).dump() +
                          ", title: 'Entrar com YouTube', width: 520, height: 760}}).then(() => true, e => String(e))"),
                  json(true));
        EXPECT_TRUE(until([&] { return desk_.clients().size() == 2 && watch_->maps() > maps; }))
            << "the detectors miss a window that opens";
        EXPECT_TRUE(until([&] {
            auto now = page_targets();
            return now && now->size() == targets->size() + 1;
        })) << "the target list misses a window that opens";
        auto signin = host_.view("youtube-oauth");
        ASSERT_TRUE(signin);
        ASSERT_TRUE(signin->close().ok());
        ASSERT_TRUE(until([&] {
            auto now = page_targets();
            return desk_.clients().size() == 1 && now && now->size() == targets->size();
        }));
    }

    // A mark in a page's document: gone when the document is replaced.
    void mark(const std::string& label) { ASSERT_EQ(act(label, "window.__vnMark = 'here', true"), json(true)); }
    bool marked(const std::string& label) { return act(label, "window.__vnMark") == json("here"); }

    // The desktop's default web browser, set before the host starts.
    vn::test::StandInWebBrowser web_browser_;
    vn::test::XDesktop desk_;  // outlives the host, which talks to its X server
    vn::test::TestHost host_;
    std::unique_ptr<MapWatch> watch_;
};

TEST_F(Navigation, LinksAndWindowOpenToOtherSitesReachTheDefaultBrowserAndLeaveNoWindow) {
    detectors_see_an_allowed_window();
    const auto targets = page_targets();
    ASSERT_TRUE(targets);
    const std::string page = act("main", "location.href").value_or(json("")).get<std::string>();
    mark("main");
    struct Case {
        const char* name;
        std::string url;
        std::string script;
        bool link;  // a click on a link: not even a moment of a window
    };
    const std::string base = "https://example.com/";
    const Case cases[] = {
        {"link with target _blank", base + "blank-link",
         "(() => { const a = document.createElement('a'); a.href = 'https://example.com/blank-link';"
         " a.target = '_blank'; a.rel = 'noreferrer noopener'; a.textContent = 'x'; document.body.appendChild(a);"
         " a.click(); a.remove(); return true; })()",
         true},
        {"window.open", base + "window-open", "window.open('https://example.com/window-open'), true", false},
        {"window.open without opener", base + "no-opener?x=1",
         "window.open('https://example.com/no-opener?x=1', '_blank', 'noopener,noreferrer'), true", false},
        {"plain http", "http://example.com/plain", "window.open('http://example.com/plain', 'named'), true", false},
        {"link without target", base + "link",
         "(() => { const a = document.createElement('a'); a.href = 'https://example.com/link';"
         " document.body.appendChild(a); a.click(); a.remove(); return true; })()",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = opened().size();
        const int maps = watch_->maps();
        ASSERT_EQ(act("main", c.script), json(true));
        ASSERT_TRUE(until([&] { return opened().size() > before; })) << "the web browser was not handed the address";
        EXPECT_EQ(opened().back(), c.url);
        EXPECT_TRUE(until([&] {
            auto now = page_targets();
            return desk_.clients().size() == 1 && desk_.shown_top_level().size() == 1 && now && *now == *targets;
        })) << "a window of the program is left open";
        EXPECT_TRUE(marked("main")) << "the main page was replaced";
        EXPECT_EQ(act("main", "location.href"), json(page));
        if (c.link) {
            EXPECT_EQ(watch_->maps(), maps) << "a window showed for a moment";
        }
    }
    EXPECT_EQ(opened().size(), std::size(cases)) << "an address reached the web browser twice";

    // A link the page handles itself stays the page's.
    ASSERT_EQ(act("main",
                  "(() => { const a = document.createElement('a'); a.href = 'https://example.com/own';"
                  " a.addEventListener('click', e => e.preventDefault()); document.body.appendChild(a); a.click();"
                  " a.remove(); return true; })()"),
              json(true));

    // What is no web address opens nowhere, and nothing stays open.
    for (const char* script : {"window.open('about:blank'), true", "window.open('file:///etc/hostname'), true",
                               "window.open('http://vantrel.localhost/index.html'), true"}) {
        SCOPED_TRACE(script);
        ASSERT_EQ(act("main", script), json(true));
    }
    // The last address the browser was handed comes after them: they are done once it is there.
    ASSERT_EQ(act("main", "window.open('https://example.com/last'), true"), json(true));
    ASSERT_TRUE(until([&] { return !opened().empty() && opened().back() == "https://example.com/last"; }));
    EXPECT_EQ(opened().size(), std::size(cases) + 1);
    EXPECT_TRUE(until([&] {
        auto now = page_targets();
        return desk_.clients().size() == 1 && now && *now == *targets;
    }));
    EXPECT_TRUE(marked("main"));
}

TEST_F(Navigation, ScriptNavigationsToAnotherSiteLeaveTheMainPageInPlace) {
    const std::string page = act("main", "location.href").value_or(json("")).get<std::string>();
    // The detector: a navigation the page may make (a reload of its own address) does replace the document.
    mark("main");
    ASSERT_TRUE(act("main", "location.reload(), true"));
    ASSERT_TRUE(host_.eval_until("main",
                                 "!window.__vnMark && !!window.__VANTREL__ && document.readyState === "
                                 "'complete'"))
        << "the mark does not show a new document";
    const auto targets = page_targets();
    ASSERT_TRUE(targets);

    // The browser's word that a document request of the main window failed: the moment to look.
    auto main = host_.view("main");
    ASSERT_TRUE(main);
    auto refused = std::make_shared<std::vector<std::string>>();
    ASSERT_TRUE(main->with_webview([refused](vn::webview::PlatformWebView platform) {
        auto wv = platform.controller->webview();
        wv->add_devtools_event_handler("Network.loadingFailed", [refused](const std::string& params) {
            auto p = json::parse(params, nullptr, false);
            if (p.is_object() && p.value("type", "") == "Document") refused->push_back(p.value("errorText", ""));
        });
        wv->call_devtools_method("Network.enable", "{}", nullptr);
    }));
    // The detector: a document request that fails is seen (an address nobody answers).
    mark("main");
    ASSERT_TRUE(act("main",
                    "(() => { const f = document.createElement('iframe'); f.src = "
                    "'http://127.0.0.1:9/'; document.body.appendChild(f); return true; })()"));
    ASSERT_TRUE(until([&] { return !refused->empty(); })) << "a failed document request goes unseen";
    ASSERT_TRUE(marked("main"));

    struct Case {
        const char* name;
        const char* script;
    };
    const Case cases[] = {
        {"location =", "location = 'https://example.com/away'"},
        {"location.assign", "location.assign('https://example.com/assign')"},
        {"location.replace", "location.replace('http://example.com/replace')"},
        {"form post",
         "(() => { const f = document.createElement('form'); f.method = 'post';"
         " f.action = 'https://example.com/form'; document.body.appendChild(f); f.submit(); })()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mark("main");
        const size_t before = refused->size();
        ASSERT_TRUE(act("main", "(() => { " + std::string(c.script) + " })(), true"));
        ASSERT_TRUE(until([&] { return refused->size() > before; })) << "the navigation was never tried";
        EXPECT_TRUE(marked("main")) << "the main page was replaced";
        EXPECT_EQ(act("main", "location.href"), json(page));
        EXPECT_EQ(act("main", "!!window.__VANTREL__ && document.readyState"), json("complete"));
        auto now = page_targets();
        ASSERT_TRUE(now);
        EXPECT_EQ(*now, *targets);
    }
    EXPECT_TRUE(opened().empty()) << "a script's navigation reached the web browser";
    EXPECT_EQ(desk_.clients().size(), 1u);
}

TEST_F(Navigation, NothingToGoBackToInTheMainWindowOrALiveView) {
    ASSERT_TRUE(
        host_.invoke("open_live_view", {{"slug", "back"}, {"url", host_.twitch_url("/back")}, {"muted", true}}).ok);
    const std::string live = "live-twitch-back";
    ASSERT_TRUE(host_.eval_until(live, "document.readyState === 'complete'"));
    for (const std::string label : {"main", live.c_str()}) {
        SCOPED_TRACE(label);
        const json page = act(label, "location.href").value_or(json());
        EXPECT_TRUE(until([&] { return act(label, "history.length") == json(1); }))
            << "the window's start page is still in its history";
        mark(label);
        // Back, and a step the page itself makes and undoes, whose end the page hears: the traversals run in
        // order, so the first one is done by then. The detector: the step back is heard.
        EXPECT_EQ(act(label,
                      "new Promise(done => { history.back(); history.pushState({}, '', location.href);"
                      " addEventListener('popstate', () => done(true), {once: true}); history.back(); })"),
                  json(true));
        EXPECT_TRUE(marked(label)) << "the page was replaced";
        EXPECT_EQ(act(label, "location.href"), page);
    }
}

TEST_F(Navigation, LiveViewPagesOpenNothingAndStayOnTheirChannel) {
    detectors_see_an_allowed_window();
    ASSERT_TRUE(
        host_.invoke("open_live_view", {{"slug", "bad"}, {"url", host_.twitch_url("/bad")}, {"muted", true}}).ok);
    const std::string live = "live-twitch-bad";
    ASSERT_TRUE(host_.eval_until(live, "document.readyState === 'complete'"));
    ASSERT_TRUE(host_.invoke("set_live_view_rects", {{"rects", json::parse(R"([["bad",10,10,320,180]])")}}).ok);
    const json page = act(live, "location.href").value_or(json());
    ASSERT_TRUE(until([&] { return page_targets().has_value(); }));
    const auto targets = page_targets();
    mark(live);
    mark("main");
    const int maps = watch_->maps();

    attempt_all(
        live,
        {
            {"window.open", "window.open('https://www.twitch.tv/other') === null", true},
            {"window.open of another site", "window.open('https://example.com/elsewhere') === null", true},
            {"link with target _blank",
             "(() => { const a = document.createElement('a'); a.href = 'https://example.com/blank'; a.target = '_blank';"
             " document.body.appendChild(a); a.click(); a.remove(); return true; })()",
             true},
            {"print", "(() => { try { print(); } catch (e) {} return true; })()", true},
            {"notifications", "Notification.requestPermission()", "denied"},
            {"camera",
             "navigator.mediaDevices.getUserMedia({video: true, audio: true}).then(() => 'granted', () => 'refused')"
             ".then(async r => r + ' ' + (await navigator.permissions.query({name: 'camera'})).state)",
             "refused denied"},
            {"download",
             "(() => { const a = document.createElement('a'); a.href = URL.createObjectURL(new Blob(['x']));"
             " a.download = 'x.txt'; document.body.appendChild(a); a.click(); a.remove(); return true; })()",
             true},
            {"history.back in a loop", "(() => { for (let i = 0; i < 50; ++i) history.back(); return true; })()", true},
        });
    EXPECT_TRUE(marked(live)) << "the live view left its page";
    EXPECT_EQ(act(live, "location.href"), page);
    EXPECT_EQ(watch_->maps(), maps) << "a window was shown";
    EXPECT_EQ(desk_.clients().size(), 1u);
    EXPECT_EQ(page_targets(), targets) << "a target was opened";
    EXPECT_TRUE(opened().empty()) << "a live view's page reached the web browser";
    EXPECT_TRUE(marked("main"));
}

TEST_F(Navigation, SignInWindowPagesOpenNothing) {
    ASSERT_EQ(act("main",
                  "window.__VANTREL__.invoke('plugin:webview|create_webview_window', {options: {label: "
                  "'youtube-oauth', url: " +
                      json(host_.twitch_url("/sign-in")).dump() +
                      ", title: 'Entrar com YouTube', width: 520, height: 760}}).then(() => true, e => String(e))"),
              json(true));
    const std::string signin = "youtube-oauth";
    ASSERT_TRUE(host_.eval_until(signin, "document.readyState === 'complete'"));
    ASSERT_TRUE(until([&] { return desk_.clients().size() == 2; }));
    const json page = act(signin, "location.href").value_or(json());
    ASSERT_TRUE(until([&] { return act(signin, "history.length") == json(1); }))
        << "the window's start page is still in its history";
    const auto targets = page_targets();
    ASSERT_TRUE(targets);
    ASSERT_EQ(targets->size(), 2u);
    mark(signin);

    attempt_all(
        signin,
        {
            {"window.open", "window.open('https://example.com/from-sign-in'), true", true},
            {"link with target _blank",
             "(() => { const a = document.createElement('a'); a.href = 'https://example.com/blank'; a.target = '_blank';"
             " document.body.appendChild(a); a.click(); a.remove(); return true; })()",
             true},
            {"notifications", "Notification.requestPermission()", "denied"},
            {"history.back in a loop", "(() => { for (let i = 0; i < 50; ++i) history.back(); return true; })()", true},
        });
    EXPECT_TRUE(marked(signin)) << "the sign-in window left its page";
    EXPECT_EQ(act(signin, "location.href"), page);
    EXPECT_TRUE(until([&] {
        auto now = page_targets();
        return desk_.clients().size() == 2 && now && *now == *targets;
    })) << "a window opened by the sign-in page is left open";
    EXPECT_TRUE(opened().empty()) << "a sign-in page reached the web browser";
}

}  // namespace
