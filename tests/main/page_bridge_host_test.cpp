// Foreign pages against the real host in this process with headless Chromium: a live view's channel page, a
// sign-in window's page, a foreign frame inside the main page and a page of another origin in the main window
// find no page binding and reach no command; foreign pages that flood the browser with console messages, one of
// them of 200 MB, neither stall the main page's commands nor swell the host.
#include <fstream>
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
        {"other_origin_in_the_main_window", "main", true,
         "location.origin === 'https://look-alike.test' || (location.href = 'https://look-alike.test/away', false)"},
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

    // Back on the program's own page: its binding is back, and it is the only caller the log has seen.
    ASSERT_TRUE(eval("main", "location.href = 'http://vantrel.localhost/index.html'; true"));
    ASSERT_TRUE(eval_until("main", "!!window.__VANTREL__ && typeof window.__vantrelInvoke === 'function'"));
    ASSERT_TRUE(invoke("client_log", {{"msg", "own page"}}).ok);
    const std::string log = log_text();
    EXPECT_NE(log.find("[front] own page\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("hostile"), std::string::npos) << log;
}

TEST_F(PageBridgeReach, FloodAndHugeMessageFromForeignPagesLeaveTheHostAnsweringAndSmall) {
    ASSERT_TRUE(invoke("open_live_view", {{"slug", "noisy"}, {"url", twitch_url("/noisy")}, {"muted", true}}).ok);
    ASSERT_TRUE(eval_until("live-twitch-noisy", "document.readyState === 'complete'"));
    const long before = peak_rss_kib();

    const std::string flood =
        "(() => { console.log('x'.repeat(200e6)); for (let i = 0; i < 20000; i++) console.log('flood ' + i);"
        " return 'flooded'; })()";
    ASSERT_TRUE(eval("live-twitch-noisy", "setTimeout(() => { window.__flooded = " + flood + "; }, 0); true"));
    add_foreign_frame(flood);

    // The main page's own command is answered while the foreign pages are at it, and after they are done.
    auto during = invoke("client_log", {{"msg", "during the flood"}});
    EXPECT_TRUE(during.ok) << during.error;
    ASSERT_TRUE(eval_until("live-twitch-noisy", "window.__flooded === 'flooded'", 60s));
    ASSERT_TRUE(eval_until("main", "window.__frameSaid === 'flooded'", 60s));
    auto after = invoke("client_log", {{"msg", "after the flood"}});
    EXPECT_TRUE(after.ok) << after.error;

    // The huge message reached the host's reader and was dropped there, with one line in the log.
    const std::string log = log_text();
    EXPECT_NE(log.find("[front] during the flood\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[front] after the flood\n"), std::string::npos) << log;
    size_t dropped = 0;
    for (size_t at = log.find("was dropped"); at != std::string::npos; at = log.find("was dropped", at + 1)) ++dropped;
    EXPECT_EQ(dropped, 1u) << log;
    EXPECT_NE(log.find("Runtime.consoleAPICalled"), std::string::npos) << log;
    // Holding the 200 MB text even once, let alone its JSON tree, would take more than this.
    const long grown_mib = (peak_rss_kib() - before) / 1024;
    EXPECT_LT(grown_mib, 100) << "the host's peak grew by " << grown_mib << " MiB";
}

}  // namespace
