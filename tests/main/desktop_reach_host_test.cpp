// How a browser on a display reaches the stand-ins: through their proxies by a proxy script, over HTTPS with
// certificates of an authority its NSS database trusts, and without the switches it puts a warning bar over every
// window for. What is checked is what the browser shows and its own command line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/accounts_stand_in.h"
#include "support/browser.h"
#include "support/host.h"
#include "support/temp_dir.h"
// Last: Xlib's macros would clash with names above.
#include "support/x_desktop.h"

namespace {

using nlohmann::json;

// The browser's own arguments, as /proc shows them.
std::vector<std::string> browser_arguments(const std::string& profile) {
    std::vector<std::string> out;
    int pid = -1;
    vn::test::run_until([&] { return (pid = vn::test::browser_process(profile)) > 0; }, std::chrono::seconds(30));
    if (pid <= 0) return out;
    const std::string line = vn::test::command_line(static_cast<std::uint32_t>(pid));
    for (size_t from = 0; from < line.size();) {
        const size_t end = line.find('\0', from);
        out.push_back(line.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return out;
}

TEST(DesktopReach, StandInPagesLoadOverTrustedHttpsWithoutWarningSwitches) {
    vn::test::XDesktop desk;
    ASSERT_EQ(desk.start(), "");
    vn::test::TempDir dir;
    vn::test::AccountsStandIn accounts(dir.path() / "accounts");
    vn::test::TestHost host;
    host.use_display(desk.name());
    ASSERT_EQ(host.start(std::nullopt, accounts.routes(),
                         accounts.public_address() + " --disable-features=LocalNetworkAccessChecks"),
              "");

    const auto args = browser_arguments(host.dir().string());
    ASSERT_FALSE(args.empty()) << "no browser with the host's profile";
    bool proxied = false;
    for (const auto& a : args) {
        EXPECT_NE(a.rfind("--host-resolver-rules", 0), 0u) << a;
        EXPECT_NE(a.rfind("--ignore-certificate-errors", 0), 0u) << a;
        proxied = proxied || a.rfind("--proxy-pac-url=", 0) == 0;
    }
    EXPECT_TRUE(proxied) << "the browser got no proxy script";

    // A channel page in a live view: the stand-in's own page under the foreign name, over HTTPS. A certificate
    // the browser does not trust shows its warning page instead, under another title.
    ASSERT_TRUE(
        host.invoke("open_live_view", {{"slug", "reach"}, {"url", host.twitch_url("/reach")}, {"muted", true}}).ok);
    const std::string live = "live-twitch-reach";
    EXPECT_TRUE(host.eval_until(live, "document.readyState === 'complete' && document.title === 'channel'"))
        << host.eval(live, "[location.href, document.title]").value_or(json()).dump();
    EXPECT_EQ(host.eval(live, "location.href"), json(host.twitch_url("/reach")));

    // The sign-in site and a subdomain of a wildcard route, each from its own stand-in: a fetch fails on a
    // certificate error or a host not reached.
    for (const std::string& url :
         {"https://" + std::string(vn::test::kSignInHost) + "/", std::string("https://m.youtube.com/")}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(
            host.eval(live, "fetch(" + json(url).dump() + ", {mode: 'no-cors'}).then(() => 'reached', e => String(e))",
                      std::chrono::seconds(60)),
            json("reached"));
    }
}

}  // namespace
