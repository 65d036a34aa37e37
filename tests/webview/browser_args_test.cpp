/*
 * Tests how the browser's argument list is built. split_switches cuts a string into switches, and
 * browser_settings_from_environment fills a BrowserLaunchSettings from environment variables.
 * browser_command_line turns those settings into an argv with the executable first and the start
 * page last. The cases check fixed switches, switches that depend on flags such as headless,
 * no_sandbox, software_display and window_class, and the merging of every feature list into one
 * --enable-features and one --disable-features switch. The environment test changes the process
 * environment.
 */
#include "webview/browser_args.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

using vn::webview::browser_command_line;
using vn::webview::BrowserLaunchSettings;
using vn::webview::split_switches;

namespace {

// Matches whole elements only; a switch's prefix does not count.
bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

// Quotes are not honoured, so a rules value containing spaces falls apart into five pieces. Tabs
// count as blanks.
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
    // Element 0 is the executable, as in any argv.
    auto argv = browser_command_line(s);
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv.front(), "/usr/bin/chromium");
    EXPECT_TRUE(has(argv, "--remote-debugging-pipe"));
    EXPECT_TRUE(has(argv, "--user-data-dir=/tmp/p/EBWebView"));
    EXPECT_TRUE(has(argv, "--no-first-run"));
    EXPECT_TRUE(has(argv, "--no-default-browser-check"));
    EXPECT_TRUE(has(argv, "--disable-crashpad-for-testing"));
    EXPECT_TRUE(has(argv, "--headless=new"));
    EXPECT_FALSE(has(argv, "--no-sandbox"));
    EXPECT_TRUE(has(argv, "--disable-gpu-process-crash-limit"));
    EXPECT_TRUE(has(argv, "--ignore-certificate-errors"));
    // Both flags flip at once, and each switch follows its own flag.
    s.headless = false;
    s.no_sandbox = true;
    argv = browser_command_line(s);
    EXPECT_FALSE(has(argv, "--headless=new"));
    EXPECT_TRUE(has(argv, "--no-sandbox"));
}

TEST(BrowserArgs, EnvironmentGivesExecutableSwitchesAndHeadless) {
    setenv("VN_BROWSER", "/opt/x/chrome", 1);
    // These plain switches are split at blanks.
    setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--a --b", 1);
    // Unlike split_switches, the single quotes here keep the rules value whole, and they are
    // removed from the resulting switch.
    setenv("VN_BROWSER_EXTRA_ARGS", "--c --host-resolver-rules='MAP a 127.0.0.1:1,MAP b 127.0.0.1:2'", 1);
    // With neither display variable set, the settings come out headless.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    auto s = vn::webview::browser_settings_from_environment("/d");
    EXPECT_EQ(s.executable, "/opt/x/chrome");
    EXPECT_EQ(s.additional_args, (std::vector<std::string>{"--a", "--b"}));
    EXPECT_EQ(s.extra_args,
              (std::vector<std::string>{"--c", "--host-resolver-rules=MAP a 127.0.0.1:1,MAP b 127.0.0.1:2"}));
    EXPECT_TRUE(s.headless);
    // With DISPLAY set the browser gets a window. With VN_BROWSER unset the executable falls back
    // to "chromium".
    setenv("DISPLAY", ":0", 1);
    unsetenv("VN_BROWSER");
    s = vn::webview::browser_settings_from_environment("/d");
    EXPECT_FALSE(s.headless);
    EXPECT_EQ(s.executable, "chromium");
    // WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS and VN_BROWSER_EXTRA_ARGS remain set for any later
    // test in this process.
    unsetenv("DISPLAY");
}

TEST(BrowserArgs, FeatureListsFromEverySourceBecomeOneSwitchEach) {
    // The browser reads only the last switch of a name, so two lists would drop the program's own features.
    struct Case {
        const char* what;
        std::vector<std::string> additional, extra;
        std::vector<std::string> disabled, enabled;  // features that must be in the one switch of each kind
    } cases[] = {
        {"program's list only", {"--disable-features=Translate,MediaRouter"}, {}, {"Translate", "MediaRouter"}, {}},
        {"both lists and a repeat",
         {"--disable-features=Translate,OptimizationHints", "--autoplay-policy=no-user-gesture-required"},
         {"--disable-features=Translate,,Extra", "--enable-features=A", "--enable-features=B,A"},
         {"Translate", "OptimizationHints", "Extra"},
         {"A", "B"}},
        {"no list at all", {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        BrowserLaunchSettings s;
        s.executable = "chromium";
        s.user_data_dir = "/p";
        s.additional_args = c.additional;
        s.extra_args = c.extra;
        const auto argv = browser_command_line(s);
        std::vector<std::string> disable, enable;
        for (const auto& a : argv) {
            // rfind(prefix, 0) == 0 tests for a prefix. 19 and 18 are the lengths of the two
            // prefixes, so only the feature list is kept.
            if (a.rfind("--disable-features=", 0) == 0) disable.push_back(a.substr(19));
            if (a.rfind("--enable-features=", 0) == 0) enable.push_back(a.substr(18));
        }
        // Exactly one switch of each kind, even with no list at all, because the program adds
        // features of its own.
        ASSERT_EQ(disable.size(), 1u) << c.what;
        ASSERT_EQ(enable.size(), 1u) << c.what;
        // Splits at commas and drops empty names. The appended comma flushes the last name, so
        // "Translate,,Extra" gives two names.
        auto names = [](const std::string& list) {
            std::vector<std::string> out;
            std::string cur;
            for (char ch : list + ",") {
                if (ch == ',') {
                    if (!cur.empty()) out.push_back(cur);
                    cur.clear();
                } else {
                    cur.push_back(ch);
                }
            }
            return out;
        };
        const auto d = names(disable[0]);
        // A count of 1 means repeats are merged: Translate, named in both lists, appears once.
        for (const auto& f : c.disabled) EXPECT_EQ(std::count(d.begin(), d.end(), f), 1) << c.what << ": " << f;
        // The network time tracker never asks the browser maker for the time.
        EXPECT_TRUE(has(d, "NetworkTimeServiceQuerying")) << c.what;
        // Sound plays in the browser process, as the browser runs without a crash handler.
        EXPECT_TRUE(has(d, "AudioServiceOutOfProcess")) << c.what;
        const auto e = names(enable[0]);
        for (const auto& f : c.enabled) EXPECT_EQ(std::count(e.begin(), e.end(), f), 1) << c.what << ": " << f;
        // The network service lives in the browser process, whatever the lists turn on.
        EXPECT_EQ(std::count(e.begin(), e.end(), "NetworkServiceInProcess2"), 1) << c.what;
        // Every other switch stays.
        for (const auto& a : c.additional) {
            // Only the autoplay switch is checked, since the feature switches are rewritten.
            if (a.rfind("--autoplay", 0) == 0) {
                EXPECT_TRUE(has(argv, a)) << c.what;
            }
        }
        EXPECT_EQ(argv.back(), "about:blank") << c.what;
    }
}

// --disable-gpu appears only when software_display is set.
TEST(BrowserArgs, TheGraphicsProcessorIsLeftOutOnlyOnADisplayWithoutOne) {
    BrowserLaunchSettings s;
    s.executable = "chromium";
    s.user_data_dir = "/p";
    EXPECT_FALSE(has(browser_command_line(s), "--disable-gpu"));
    s.software_display = true;
    EXPECT_TRUE(has(browser_command_line(s), "--disable-gpu"));
}

TEST(BrowserArgs, TheSandboxWarningBarGoesOnlyWithTheSandbox) {
    BrowserLaunchSettings s;
    s.executable = "chromium";
    s.user_data_dir = "/p";
    // By default there is no --test-type; it comes only together with --no-sandbox.
    EXPECT_FALSE(has(browser_command_line(s), "--test-type"));
    s.no_sandbox = true;
    const auto argv = browser_command_line(s);
    EXPECT_TRUE(has(argv, "--no-sandbox"));
    EXPECT_TRUE(has(argv, "--test-type"));
}

TEST(BrowserArgs, FirstWindowPageMakesTheStartWindowAnApplicationWindow) {
    BrowserLaunchSettings s;
    s.executable = "chromium";
    s.user_data_dir = "/p";
    EXPECT_EQ(browser_command_line(s).back(), "about:blank");
    // The page replaces about:blank as the final argument, behind --app=.
    s.first_window_page = "data:text/html,<title>t</title>";
    auto argv = browser_command_line(s);
    EXPECT_EQ(argv.back(), "--app=data:text/html,<title>t</title>");
    EXPECT_FALSE(has(argv, "about:blank"));
}

TEST(BrowserArgs, WindowClassGoesToTheBrowserOnlyWithADisplay) {
    BrowserLaunchSettings s;
    s.executable = "chromium";
    s.user_data_dir = "/p";
    const auto plain = browser_command_line(s);
    // starts_with catches every form of a --class switch, not only one exact value.
    EXPECT_EQ(std::count_if(plain.begin(), plain.end(), [](const std::string& a) { return a.starts_with("--class"); }),
              0);
    s.window_class = "Vantrel YouTube";
    EXPECT_TRUE(has(browser_command_line(s), "--class=Vantrel YouTube"));
    s.headless = true;
    // Headless drops the class even though window_class is set.
    EXPECT_FALSE(has(browser_command_line(s), "--class=Vantrel YouTube"));
}
