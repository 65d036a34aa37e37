// Site-data and cache clearing called from the real page in the real host: the DevTools traffic they cause,
// recorded from the runtime's trace in order, and cookies that are really gone (or really kept).
#include "support/host_fixture.h"

namespace {

using nlohmann::json;
using vn::test::PageAnswer;

// Host fixture whose runtime traces the DevTools messages it sends, so a test can read back
// exactly what a command put on the wire.
class SiteDataFromPage : public vn::test::HostFixture {
protected:
    void SetUp() override {
        // The variable must be set before HostFixture::SetUp starts the host, or the host runs
        // without the trace.
        trace_ = std::make_unique<vn::test::ScopedEnv>("VN_CDP_TRACE", "1");
        HostFixture::SetUp();
    }

    // Calls one DevTools method on the main web view and waits for its result object.
    json devtools(const std::string& method, const json& params) {
        // The result is shared with the completion, which runs after with_webview has returned;
        // run_until then pumps the loop until the completion has filled it.
        auto out = std::make_shared<std::optional<vn::webview::CallResult>>();
        (void)view("main")->with_webview([out, method, params](vn::webview::PlatformWebView p) {
            p.controller->webview()->call_devtools_method(method, params.dump(),
                                                          [out](const vn::webview::CallResult& r) { *out = r; });
        });
        EXPECT_TRUE(vn::test::run_until([&] { return out->has_value(); }));
        // A failed or unanswered call gives a null json, so callers fall back to defaults:
        // set_cookie's "success" reads false and fails its assertion, and cookies() reads 0.
        if (!out->has_value() || !(*out)->ok()) return json();
        return json::parse((*out)->value(), nullptr, false);
    }

    void set_cookie(const std::string& url, const std::string& name) {
        json r = devtools("Network.setCookie", {{"name", name}, {"value", "1"}, {"url", url}});
        ASSERT_EQ(r.value("success", false), true) << url;
    }

    size_t cookies(const std::string& url) {
        json r = devtools("Network.getCookies", {{"urls", json::array({url})}});
        // Counts the cookies the browser holds for that one URL, or 0 when the answer has no
        // "cookies" list.
        return r.contains("cookies") ? r["cookies"].size() : 0;
    }

    // The clearing traffic of one command: cookie deletion and the methods it calls, with their parameters.
    std::vector<std::pair<std::string, json>> clearing_calls(const std::string& command, const json& args) {
        // Only messages sent while this capture lives are read, so traffic from earlier steps of
        // the test is not counted.
        vn::test::StderrCapture capture(dir() / ("trace-" + command));
        PageAnswer a = invoke(command, args);
        EXPECT_TRUE(a.ok) << a.error;
        // Both clearing commands answer the page with null on success.
        EXPECT_EQ(a.value, json(nullptr));
        devtools("Runtime.evaluate", {{"expression", "1"}});  // the calls before this one have gone out
        std::vector<std::pair<std::string, json>> calls;
        for (const json& m : capture.sent()) {
            const std::string method = m.value("method", "");
            // Keeps the clearing methods and Network.enable only, so this fixture's own
            // Network.getCookies and Runtime.evaluate calls drop out. Storage.clearCookies passes
            // through the "Storage.clear" prefix.
            if (method.starts_with("Network.clear") || method.starts_with("Storage.clear") ||
                method == "Network.enable")
                calls.emplace_back(method, m.value("params", json::object()));
        }
        return calls;
    }

    std::unique_ptr<vn::test::ScopedEnv> trace_;
};

using Calls = std::vector<std::pair<std::string, json>>;

// The expected trace for a site-data clear: Storage.clearCookies, which is the cookie deletion as
// it shows on the wire, then the three Network calls, then one clearDataForOrigin per origin in
// the given order. Two origins give six calls.
Calls site_data_calls(std::vector<std::string> origins) {
    Calls calls = {{"Storage.clearCookies", json::object()},
                   {"Network.enable", json::object()},
                   {"Network.clearBrowserCookies", json::object()},
                   {"Network.clearBrowserCache", json::object()}};
    for (const auto& o : origins)
        calls.emplace_back("Storage.clearDataForOrigin", json{{"origin", o}, {"storageTypes", "all"}});
    return calls;
}

TEST_F(SiteDataFromPage, CallsGoOutInOrderForZeroOneAndTwoOrigins) {
    struct Case {
        json origins;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {json::array(), {}},
        {json::array({"https://www.twitch.tv"}), {"https://www.twitch.tv"}},
        {json::array({"https://kick.com", "https://id.twitch.tv"}), {"https://kick.com", "https://id.twitch.tv"}},
        {json::array({"https://a\"b\\c.com"}), {"https://abc.com"}},
        // An origin the browser refuses, or whose parameters are no JSON at all, fails alone.
        {json::array({"nonsense", "https://x\ny.com", "https://b.com"}), {"nonsense", "https://b.com"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clearing_calls("clear_site_data", {{"origins", c.origins}}), site_data_calls(c.sent)) << c.origins;
}

// A cookie on the channel site and one on the loopback server are set before clear_cache. Each
// must still be there afterwards, one per URL.
TEST_F(SiteDataFromPage, CacheClearingCallsTwoMethodsAndDeletesNoCookie) {
    const std::string url = "https://www.twitch.tv/";
    set_cookie(url, "kept");
    set_cookie("http://127.0.0.1:" + std::to_string(server_->port()) + "/", "kept");
    EXPECT_EQ(clearing_calls("clear_cache", json::object()),
              (Calls{{"Network.enable", json::object()}, {"Network.clearBrowserCache", json::object()}}));
    EXPECT_EQ(cookies(url), 1u);
    EXPECT_EQ(cookies("http://127.0.0.1:" + std::to_string(server_->port()) + "/"), 1u);
}

TEST_F(SiteDataFromPage, CacheClearingReallyEmptiesTheCache) {
    // A window of its own, without the playback guard's cache switch-off.
    vn::shell::WebviewWindowSettings probe;
    probe.label = "twitch-oauth";
    // This window loads from the server's HTTP port; /cacheable can be cached, and /hits reports
    // how many requests for it the server has seen.
    probe.url = "http://127.0.0.1:" + std::to_string(server_->http_port()) + "/probe";
    ASSERT_TRUE(app_.create_webview_window(probe));
    ASSERT_TRUE(eval_until("twitch-oauth", "document.readyState === 'complete'"));
    const std::string fetch_twice =
        "fetch('/cacheable').then(function () { return fetch('/cacheable'); })"
        ".then(function () { return fetch('/hits', { cache: 'no-store' }); }).then(function (r) { return r.text(); })";
    // /hits is fetched with no-store, so it is never answered from the cache. "1" means the second
    // /cacheable never reached the server.
    EXPECT_EQ(eval("twitch-oauth", fetch_twice), json("1"));  // the second came from the cache
    ASSERT_TRUE(invoke("clear_cache").ok);
    // A round trip on the same web view, so the clearing calls have gone out before the probe
    // fetches again.
    devtools("Runtime.evaluate", {{"expression", "1"}});
    // Retried until the server has seen at least two requests, so a fetch after clear_cache went
    // to the network instead of the cache.
    EXPECT_TRUE(eval_until("twitch-oauth",
                           "fetch('/cacheable').then(function () { return fetch('/hits', { cache: 'no-store' }); })"
                           ".then(function (r) { return r.text(); }).then(function (t) { return Number(t) >= 2; })"));
}

// Only the channel's origin is named, yet the loopback cookie must go as well, because
// Network.clearBrowserCookies clears every cookie. Deletion is polled for up to 20 seconds.
TEST_F(SiteDataFromPage, CookiesOfLoopbackOriginsAreReallyGone) {
    const std::string loopback = "http://127.0.0.1:" + std::to_string(server_->port()) + "/";
    const std::string stand_in = "https://www.twitch.tv/";
    set_cookie(loopback, "session");
    set_cookie(stand_in, "session");
    ASSERT_EQ(cookies(loopback), 1u);
    PageAnswer a = invoke("clear_site_data", {{"origins", json::array({"https://www.twitch.tv"})}});
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(vn::test::run_until([&] { return cookies(loopback) == 0 && cookies(stand_in) == 0; },
                                    std::chrono::seconds(20)));
}

}  // namespace
