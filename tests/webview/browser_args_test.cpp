#include "webview/browser_args.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

using vn::webview::browser_command_line;
using vn::webview::BrowserLaunchSettings;
using vn::webview::split_switches;

namespace {

bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

TEST(BrowserArgs, SplitsAtBlanksAndDropsEmptyPieces) {
    struct Case {
        std::string in;
        std::vector<std::string> out;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"--a", {"--a"}},
        {"--a --b=1", {"--a", "--b=1"}},
        {"  --a \t --b  ", {"--a", "--b"}},
        {"--host-resolver-rules=MAP x 127.0.0.1:1,MAP y 127.0.0.1:2",
         {"--host-resolver-rules=MAP", "x", "127.0.0.1:1,MAP", "y", "127.0.0.1:2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_switches(c.in), c.out) << c.in;
}

TEST(BrowserArgs, CommandLineCarriesPipeProfileAndBothSwitchLists) {
    BrowserLaunchSettings s;
    s.executable = "/usr/bin/chromium";
    s.user_data_dir = "/tmp/p/EBWebView";
    s.additional_args = {"--disable-gpu-process-crash-limit"};
    s.extra_args = {"--ignore-certificate-errors"};
    s.headless = true;
    s.no_sandbox = false;
    auto argv = browser_command_line(s);
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv.front(), "/usr/bin/chromium");
    EXPECT_TRUE(has(argv, "--remote-debugging-pipe"));
    EXPECT_TRUE(has(argv, "--user-data-dir=/tmp/p/EBWebView"));
    EXPECT_TRUE(has(argv, "--no-first-run"));
    EXPECT_TRUE(has(argv, "--no-default-browser-check"));
    EXPECT_TRUE(has(argv, "--headless=new"));
    EXPECT_FALSE(has(argv, "--no-sandbox"));
    EXPECT_TRUE(has(argv, "--disable-gpu-process-crash-limit"));
    EXPECT_TRUE(has(argv, "--ignore-certificate-errors"));
    s.headless = false;
    s.no_sandbox = true;
    argv = browser_command_line(s);
    EXPECT_FALSE(has(argv, "--headless=new"));
    EXPECT_TRUE(has(argv, "--no-sandbox"));
}

TEST(BrowserArgs, EnvironmentGivesExecutableSwitchesAndHeadless) {
    setenv("VN_BROWSER", "/opt/x/chrome", 1);
    setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--a --b", 1);
    setenv("VN_BROWSER_EXTRA_ARGS", "--c --host-resolver-rules='MAP a 127.0.0.1:1,MAP b 127.0.0.1:2'", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    auto s = vn::webview::browser_settings_from_environment("/d");
    EXPECT_EQ(s.executable, "/opt/x/chrome");
    EXPECT_EQ(s.additional_args, (std::vector<std::string>{"--a", "--b"}));
    EXPECT_EQ(s.extra_args,
              (std::vector<std::string>{"--c", "--host-resolver-rules=MAP a 127.0.0.1:1,MAP b 127.0.0.1:2"}));
    EXPECT_TRUE(s.headless);
    setenv("DISPLAY", ":0", 1);
    unsetenv("VN_BROWSER");
    s = vn::webview::browser_settings_from_environment("/d");
    EXPECT_FALSE(s.headless);
    EXPECT_EQ(s.executable, "chromium");
    unsetenv("DISPLAY");
}

TEST(BrowserArgs, FirstWindowPageMakesTheStartWindowAnApplicationWindow) {
    BrowserLaunchSettings s;
    s.executable = "chromium";
    s.user_data_dir = "/p";
    EXPECT_EQ(browser_command_line(s).back(), "about:blank");
    s.first_window_page = "data:text/html,<title>t</title>";
    auto argv = browser_command_line(s);
    EXPECT_EQ(argv.back(), "--app=data:text/html,<title>t</title>");
    EXPECT_FALSE(has(argv, "about:blank"));
}
