// Foreign pages against the real host in this process with headless Chromium: a live view's channel page, a
// sign-in window's page, a foreign frame inside the main page and a page of another origin in the main window
// find no page binding and reach no command; foreign pages that flood the browser with console messages, one of
// them of 200 MB, neither stall the main page's commands nor reach the host, and a 200 MB message that does reach
// it does not swell it.
#include <fstream>
#include <initializer_list>
#include <string>

#include "support/host_fixture.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// What a hostile page tries: the binding by name, through the top and the parent window, and the page API.
constexpr const char* kAttempt = R"JS((() => {
  const out = { binding: typeof window.__vantrelInvoke, api: typeof window.__VANTREL__, reached: [] };
  const msg = JSON.stringify({ id: 1, cmd: "client_log", args: { msg: "hostile " + location.href } });
  for (const [name, get] of [["own", () => window.__vantrelInvoke], ["top", () => window.top.__vantrelInvoke],
                             ["parent", () => window.parent.__vantrelInvoke],
                             ["api", () => window.top.__VANTREL__ && window.top.__VANTREL__.invoke]]) {
    try {
      const f = get();
      if (typeof f === "function") {
        name === "api" ? f("client_log", { msg: "hostile api " + location.href }) : f(msg);
        out.reached.push(name);
      }
    } catch (e) {}
  }
  return out;
})())JS";

// The host's peak resident memory so far, in KiB.
long peak_rss_kib() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

class PageBridgeReach : public vn::test::HostFixture {
protected:
    // Puts a frame of a foreign (opaque) origin into the main page that runs the script as its own and posts
    // the value to the page, which keeps it in window.__frameSaid.
    void add_foreign_frame(const std::string& script) {
        const std::string html = "<script>parent.postMessage(" + script + ", '*')</script>";
        ASSERT_TRUE(eval("main",
                         "(() => { window.__frameSaid = undefined;"
                         " addEventListener('message', (e) => { window.__frameSaid = e.data; });"
                         " const f = document.createElement('iframe'); f.src = 'data:text/html,' + " +
                             json(html).dump() + "; document.body.appendChild(f); return true; })()"));
    }
};

TEST_F(PageBridgeReach, ForeignPagesFindNoBindingAndReachNoCommand) {
    const std::string channel_origin = "https://www." + std::string(vn::kTwitchWebDomain);
    ASSERT_TRUE(invoke("open_live_view", {{"slug", "visitor"}, {"url", twitch_url("/visitor")}, {"muted", true}}).ok);
    auto signin = invoke("plugin:webview|create_webview_window",
                         {{"options", {{"label", "youtube-oauth"}, {"url", twitch_url("/login")}}}});
    ASSERT_TRUE(signin.ok) << signin.error;

    struct Case {
        const char* name;
        std::string label;
        // The web view's top-level document when true, else a foreign frame inside it.
        bool top_level;
        std::string ready;
    };
    const Case cases[] = {
        {"live_view_page", "live-twitch-visitor", true, "location.origin === '" + channel_origin + "'"},
        {"sign_in_window_page", "youtube-oauth", true, "location.origin === '" + channel_origin + "'"},
        {"foreign_frame_in_the_main_page", "main", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<json> seen;
        if (c.top_level) {
            ASSERT_TRUE(eval_until(c.label, c.ready + " && document.readyState === 'complete'"));
            seen = eval(c.label, kAttempt);
        } else {
            add_foreign_frame(kAttempt);
            ASSERT_TRUE(eval_until(c.label, "window.__frameSaid !== undefined"));
            seen = eval(c.label, "window.__frameSaid");
        }
        ASSERT_TRUE(seen.has_value() && seen->is_object());
        EXPECT_EQ((*seen)["binding"], "undefined");
        EXPECT_EQ((*seen)["api"], "undefined");
        EXPECT_EQ((*seen)["reached"], json::array());
    }

    // The main window does not go to another origin at all: the browser reports the attempt refused, and the
    // program's own page stays.
    auto failed = std::make_shared<int>(0);
    ASSERT_TRUE(view("main")->with_webview([failed](vn::webview::PlatformWebView p) {
        auto wv = p.controller->webview();
        wv->add_devtools_event_handler("Network.loadingFailed", [failed](const std::string& params) {
            if (json::parse(params, nullptr, false).value("type", "") == "Document") ++*failed;
        });
        wv->call_devtools_method("Network.enable", "{}", nullptr);
    }));
    ASSERT_TRUE(eval("main", "window.__vnStay = 1; location.href = 'https://look-alike.test/away'; true"));
    ASSERT_TRUE(vn::test::run_until([&] { return *failed > 0; }, std::chrono::seconds(20))) << "never tried";
    EXPECT_EQ(eval("main", "location.origin + ' ' + window.__vnStay"), json("http://vantrel.localhost 1"));

    // A new document of the program's own page: its binding is there, and it is the only caller the log has seen.
    ASSERT_TRUE(eval("main", "location.href = 'http://vantrel.localhost/index.html'; true"));
    ASSERT_TRUE(
        eval_until("main", "!window.__vnStay && !!window.__VANTREL__ && typeof window.__vantrelInvoke === 'function'"));
    ASSERT_TRUE(invoke("client_log", {{"msg", "own page"}}).ok);
    const std::string log = log_text();
    EXPECT_NE(log.find("[front] own page\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("hostile"), std::string::npos) << log;
}

// The floods below keep a renderer busy for a minute or more on purpose; the host under test leaves such a
// renderer alone (the guard's own tests show its probe).
class PageBridgeFlood : public PageBridgeReach {
protected:
    std::string url_of(const std::string& label) {
        auto v = view(label);
        return v ? v->url() : std::string();
    }
    size_t dropped_lines() {
        const std::string log = log_text();
        size_t n = 0;
        for (size_t at = log.find("was dropped"); at != std::string::npos; at = log.find("was dropped", at + 1)) ++n;
        return n;
    }
    // The host logged each message the page sent, dropped `dropped` messages, heard no console message, and its
    // peak memory grew by less than 100 MiB since `before`: holding a 200 MB text even once would take more.
    void expect_answered_and_small(std::initializer_list<const char*> sent, size_t dropped, long before) {
        const std::string log = log_text();
        for (const char* msg : sent)
            EXPECT_NE(log.find("[front] " + std::string(msg) + "\n"), std::string::npos) << msg << log;
        EXPECT_EQ(dropped_lines(), dropped) << log;
        EXPECT_EQ(log.find("Runtime.consoleAPICalled"), std::string::npos) << log;
        const long grown_mib = (peak_rss_kib() - before) / 1024;
        EXPECT_LT(grown_mib, 100) << "the host's peak grew by " << grown_mib << " MiB";
    }
};

// A 200 MB console line and 20,000 more after it; the page's value says when they have all passed.
constexpr const char* kFlood =
    "(() => { console.log('x'.repeat(200e6)); for (let i = 0; i < 20000; i++) console.log('flood ' + i);"
    " return 'flooded'; })()";

// The three floods below are tests of their own so that they run side by side: each keeps a renderer busy for
// a minute or more on a loaded machine.
TEST_F(PageBridgeFlood, ALiveViewsFloodLeavesTheMainPagesCommandsAnswered) {
    ASSERT_TRUE(invoke("open_live_view", {{"slug", "noisy"}, {"url", twitch_url("/noisy")}, {"muted", true}}).ok);
    ASSERT_TRUE(eval_until("live-twitch-noisy", "document.readyState === 'complete'"));
    const long before = peak_rss_kib();

    // The live view says in its address when its flood begins and when it ends: the browser hears of that while
    // the view's own renderer is busy.
    ASSERT_TRUE(
        eval("live-twitch-noisy", std::string("setTimeout(() => { location.hash = 'flooding'; window.__flooded = ") +
                                      kFlood + "; location.hash = 'flooded'; }, 0); true"));
    ASSERT_TRUE(vn::test::run_until([&] { return url_of("live-twitch-noisy").ends_with("#flooding"); }, 60s))
        << url_of("live-twitch-noisy");

    // The main page runs in a renderer of its own: its command is answered while the live view is at it.
    auto during = invoke("client_log", {{"msg", "during the flood"}});
    EXPECT_TRUE(during.ok) << during.error;
    EXPECT_TRUE(url_of("live-twitch-noisy").ends_with("#flooding")) << "the flood was over before the answer came";
    // The browser takes each console message whole from its renderer, flooded or not: a minute or more on a
    // loaded machine, and several with a second suite running beside it.
    ASSERT_TRUE(vn::test::run_until([&] { return url_of("live-twitch-noisy").ends_with("#flooded"); }, 600s));
    auto after = invoke("client_log", {{"msg", "after the flood"}});
    EXPECT_TRUE(after.ok) << after.error;

    expect_answered_and_small({"during the flood", "after the flood"}, 0, before);
}

// A foreign frame inside the main page shares its renderer, but none of its console reaches the host: had the
// 200 MB line come, its reader would have dropped it with a line in the log (as the next test shows).
TEST_F(PageBridgeFlood, AForeignFramesFloodInTheMainPageReachesNothing) {
    const long before = peak_rss_kib();
    add_foreign_frame(kFlood);
    ASSERT_TRUE(eval_until("main", "window.__frameSaid === 'flooded'", 600s));
    auto after = invoke("client_log", {{"msg", "after the flood"}});
    EXPECT_TRUE(after.ok) << after.error;

    expect_answered_and_small({"after the flood"}, 0, before);
}

// What does reach the host, however large, is dropped at its reader with one line: here the program's own page
// sends a 200 MB message through its binding.
TEST_F(PageBridgeFlood, AHugeMessageOfTheOwnPageIsDroppedWithOneLineAndLeavesTheHostSmall) {
    const long before = peak_rss_kib();
    ASSERT_TRUE(eval("main", "setTimeout(() => window.__vantrelInvoke('x'.repeat(200e6)), 0); true"));
    ASSERT_TRUE(vn::test::run_until([&] { return dropped_lines() == 1; }, 600s)) << log_text();
    auto last = invoke("client_log", {{"msg", "after the huge message"}});
    EXPECT_TRUE(last.ok) << last.error;

    // The dropped line names what it dropped.
    EXPECT_NE(log_text().find("Runtime.bindingCalled"), std::string::npos) << log_text();
    expect_answered_and_small({"after the huge message"}, 1, before);
}

}  // namespace
