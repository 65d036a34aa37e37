// Linking a platform account from the real page in the real host: the setup guide's connect button opens the
// sign-in window on a loopback stand-in of the sign-in site (the fake backend behind HTTPS, reached through
// host-resolver rules), and the window goes when the backend reports the result. The account card on the
// profile resets the sign-in data.
#include <gtest/gtest.h>

#include "shell/bridge.h"
#include "support/accounts_stand_in.h"
#include "support/host.h"
#include "support/loop.h"

namespace {

using nlohmann::json;
using vn::test::TestHost;
using namespace std::chrono_literals;

using vn::test::AccountsStandIn;
using vn::test::kApiHost;
using vn::test::kSignInHost;

class SignInWindowFromPage : public ::testing::Test {
protected:
    void SetUp() override {
        stand_in_ = std::make_unique<AccountsStandIn>(dir_.path());
        ASSERT_EQ(host_.start(std::nullopt, stand_in_->resolver_rules(), stand_in_->public_address()), "");
        ASSERT_TRUE(host_.eval_until("main", "document.readyState === 'complete'"));
        json member = control("member", {{"email", "ana@example.test"}, {"name", "Ana"}});
        ASSERT_TRUE(member.is_object()) << member.dump();
        json token = control("token", {{"email", "ana@example.test"}});
        ASSERT_TRUE(token.contains("token")) << token.dump();
        host_.eval("main",
                   "localStorage.setItem('vn_desktop_token', " + token["token"].dump() + "); location.reload(); true");
        ASSERT_TRUE(host_.eval_until("main", "!!document.querySelector('.setup .btn-youtube')", 30s))
            << "the setup guide did not show";
        // Every host call the page makes from here on, by command name.
        const std::string binding(vn::shell::kBindingName);
        ASSERT_EQ(
            host_.eval("main", "(() => { const send = window." + binding +
                                   "; window.__calls = [];"
                                   " const seen = (m) => { window.__calls.push(JSON.parse(m).cmd); return send(m); };"
                                   " window." +
                                   binding + " = seen; return window." + binding + " === seen; })()"),
            json(true));
    }
    void TearDown() override { host_.stop(); }

    // The fake backend's control, asked from the page's own origin.
    json control(const std::string& op, const json& body) {
        auto r = host_.eval("main", std::string("fetch('https://") + kApiHost + "/_control/" + op +
                                        "', { method: 'POST', body: " + json(body.dump()).dump() +
                                        " }).then(r => r.json()).catch(e => 'control failed: ' + String(e))");
        return r.value_or(json());
    }

    int calls(const std::string& command) {
        auto r = host_.eval("main", "window.__calls.filter(c => c === " + json(command).dump() + ").length");
        return r && r->is_number() ? r->get<int>() : -1;
    }

    bool window_open() { return host_.app().get_webview_window("youtube-oauth").has_value(); }

    // Clicks the enabled button of the main page under `scope` that reads `text`, once it is there.
    bool click(const std::string& scope, const std::string& text) {
        const std::string find = "[...document.querySelectorAll(" + json(scope + " button").dump() +
                                 ")].find(b => b.textContent.trim() === " + json(text).dump() + " && !b.disabled)";
        return host_.eval_until("main",
                                "(() => { const b = " + find + "; if (!b) return false; b.click(); return true; })()");
    }

    void click_connect(int times = 1) {
        host_.eval("main", "(() => { const b = document.querySelector('.setup .btn-youtube'); for (let i = 0; i < " +
                               std::to_string(times) + "; i++) b.click(); return true; })()");
    }

    vn::test::TempDir dir_;
    std::unique_ptr<AccountsStandIn> stand_in_;
    TestHost host_;
};

TEST_F(SignInWindowFromPage, ConnectShowsTheSignInSiteAndTheWindowGoesEightSecondsAfterTheResult) {
    // The page's own clock, watched from before the wait begins (a status request sent before would go unseen,
    // and under load its answer can come after the sign-in has finished): when each status answer reached it
    // (before its handlers ran) and whether it reported the channel linked, when it asked the host to close a
    // window, and when it heard that the window was gone.
    const std::string binding(vn::shell::kBindingName);
    ASSERT_EQ(
        host_.eval("main",
                   "(() => { const get = window.fetch; window.__polls = [];"
                   " window.fetch = function (...a) { const p = get.apply(this, a);"
                   "  if (String(a[0]).endsWith('/api/youtube/me')) p.then(r => { const at = Date.now();"
                   "   return r.clone().json().then(s => window.__polls.push({ at, linked: s.connected === true })); })"
                   "   .catch(() => {});"
                   "  return p; };"
                   " const send = window." +
                       binding + "; window." + binding +
                       " = (m) => { if (JSON.parse(m).cmd === 'plugin:window|close')"
                       " window.__closeAt = Date.now(); return send(m); };"
                       " window.__VANTREL__.listen('window-destroyed', l => {"
                       "  if (l === 'youtube-oauth') window.__goneAt = Date.now(); }); return true; })()"),
        json(true));
    click_connect();
    ASSERT_TRUE(vn::test::run_until([&] { return window_open(); }));
    auto w = host_.app().get_webview_window("youtube-oauth");
    EXPECT_EQ(w->title(), "Entrar com YouTube");
    EXPECT_TRUE(vn::test::run_until([&] {
        auto real = vn::test::window_geometry(*w);
        return real && real->inner_width == 520 && real->inner_height == 760;
    })) << "the sign-in page is not 520 x 760";
    ASSERT_TRUE(host_.eval_until("youtube-oauth", std::string("location.host === '") + kSignInHost +
                                                      "' && !!document.getElementById('stand-in')"));
    ASSERT_TRUE(host_.eval_until("main", "!!document.querySelector('.waiting-line')"));

    host_.eval("youtube-oauth", "document.getElementById('finish').click(), true");
    ASSERT_TRUE(host_.eval_until("youtube-oauth", "!!document.getElementById('done')")) << "the sign-in did not finish";
    // After this the backend reports the channel linked.
    const auto finished = host_.eval("youtube-oauth", "performance.timing.responseStart");
    ASSERT_TRUE(finished && finished->is_number());
    ASSERT_TRUE(host_.eval_until("main", "!document.querySelector('.setup')", 30s)) << "the result never arrived";
    const auto result = host_.eval("main", "(window.__polls.find(p => p.linked) || {}).at");
    ASSERT_TRUE(result && result->is_number()) << "no status answer reported the channel linked";
    // Polls come every 1.5 s while waiting; at the idle cadence the guide would stay for a minute.
    EXPECT_LT(result->get<double>() - finished->get<double>(), 5000) << "the result came at the idle cadence";

    ASSERT_TRUE(vn::test::run_until([&] { return !window_open(); }, 30s)) << "the window stayed";
    ASSERT_TRUE(host_.eval_until("main", "window.__goneAt > 0"));
    const auto closed = host_.eval("main", "window.__closeAt");
    const auto gone = host_.eval("main", "window.__goneAt");
    ASSERT_TRUE(closed && closed->is_number()) << "the window went without the page closing it";
    ASSERT_TRUE(gone && gone->is_number());
    // The page's timer starts once the answer is read, after its time was taken; the wall clock and the timers'
    // clock may differ by a few milliseconds.
    EXPECT_GE(closed->get<double>() - result->get<double>(), 8000 - 50) << "the page closed the window before 8 s";
    EXPECT_GE(gone->get<double>(), closed->get<double>()) << "the window went before the page closed it";
    EXPECT_LT(gone->get<double>() - result->get<double>(), 11000) << "the window went long after its 8 s";
    EXPECT_EQ(calls("plugin:window|close"), 1);
    EXPECT_EQ(host_.app().window_labels(), std::vector<std::string>{"main"});
}

TEST_F(SignInWindowFromPage, ClosingTheWindowEarlyEndsTheWaitWithoutACloseCall) {
    click_connect();
    ASSERT_TRUE(vn::test::run_until([&] { return window_open(); }));
    ASSERT_TRUE(host_.eval_until("main", "!!document.querySelector('.waiting-line')"));
    ASSERT_TRUE(host_.app().get_webview_window("youtube-oauth")->close());
    EXPECT_TRUE(host_.eval_until("main", "!document.querySelector('.waiting-line')"));
    EXPECT_EQ(calls("plugin:webview|create_webview_window"), 1);
    EXPECT_EQ(calls("plugin:window|close"), 0);
    EXPECT_TRUE(host_.eval_until("main", "!!document.querySelector('.setup .btn-youtube')"));
}

TEST_F(SignInWindowFromPage, DoubleClickLeavesOneWindowWhoseEndEndsTheWait) {
    click_connect(2);
    ASSERT_TRUE(
        host_.eval_until("main", "window.__calls.filter(c => c.endsWith('create_webview_window')).length === 2"));
    ASSERT_TRUE(vn::test::run_until([&] { return window_open(); }));
    EXPECT_EQ(host_.app().window_labels(), (std::vector<std::string>{"main", "youtube-oauth"}));
    EXPECT_EQ(host_.eval("main", "!document.querySelector('.setup .form-err')"), json(true));
    ASSERT_TRUE(host_.eval_until("youtube-oauth", "!!document.getElementById('stand-in')"));
    ASSERT_TRUE(host_.app().get_webview_window("youtube-oauth")->close());
    EXPECT_TRUE(host_.eval_until("main", "!document.querySelector('.waiting-line')"));
}

TEST_F(SignInWindowFromPage, ResetOnTheProfileClearsTheSignInSitesCookieThenShowsItsPage) {
    const std::string card = ".account-card.plat-card-youtube";
    const std::string sign_in_page =
        "location.host === 'accounts.google.com' && location.pathname === '/ServiceLogin'"
        " && !!document.getElementById('stand-in')";
    // The account card on the profile, in the page's own texts whatever the machine's language.
    host_.eval("main", "document.querySelector('.me-btn').click(), true");
    ASSERT_TRUE(click(".lang-pick", "Português"));
    // Switching the watching account opens the sign-in site, which leaves its cookie; a second visit shows that
    // the browser keeps it.
    ASSERT_TRUE(click(card, "Trocar conta"));
    ASSERT_TRUE(host_.eval_until("youtube-oauth", sign_in_page));
    host_.eval("youtube-oauth", "location.reload(), true");
    ASSERT_TRUE(host_.eval_until("youtube-oauth", sign_in_page + " && !!document.getElementById('known')"))
        << "the sign-in site's cookie did not stay";
    ASSERT_TRUE(click(card, "Cancelar"));

    ASSERT_TRUE(click(card, "Limpar login"));
    EXPECT_TRUE(
        host_.eval_until("main", "window.__calls.filter(c => c.endsWith('create_webview_window')).length === 2"));
    EXPECT_TRUE(host_.eval_until("youtube-oauth", sign_in_page + " && !document.getElementById('known')", 30s))
        << "the sign-in site still knew the browser after the reset";
    EXPECT_EQ(calls("clear_site_data"), 1);
    EXPECT_EQ(host_.app().window_labels(), (std::vector<std::string>{"main", "youtube-oauth"}));
    EXPECT_TRUE(host_.eval_until("main", "!!document.querySelector('" + card + " .swap-notice') && " +
                                             "!document.querySelector('" + card + " .form-err')"));
}

}  // namespace
