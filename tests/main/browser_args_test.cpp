/*
 * Pins the browser switch text letter by letter and by size, then checks the optional
 * software-decode suffix. The suffix is added only when VN_SOFTWARE_DECODE is exactly "1".
 * apply_browser_arguments replaces the inherited WEBVIEW2 variable and writes a log line only in
 * that case. browser_command_line must turn the list into switches that raise no browser warning
 * while keeping site isolation off through features.
 */
#include "main/browser_args.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "webview/browser_args.h"

namespace vn {
namespace {

TEST(BrowserArguments, FixedPartHasTenSwitchesAnd539Characters) {
    // Written out once more, so that a changed letter anywhere in the switches shows.
    EXPECT_EQ(kBrowserArguments,
              "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,site-per-process,IsolateOrigins,"
              "Translate,MediaRouter,DialMediaRouteProvider,OptimizationHints,AutofillServerCommunication,"
              "BackForwardCache,CalculateNativeWinOcclusion"
              " --autoplay-policy=no-user-gesture-required"
              " --disable-site-isolation-trials"
              " --disable-background-networking"
              " --disable-component-update"
              " --disable-background-timer-throttling"
              " --disable-renderer-backgrounding"
              " --disable-backgrounding-occluded-windows"
              " --disable-domain-reliability"
              " --disable-gpu-process-crash-limit");
    // With the 35-character suffix " --disable-accelerated-video-decode" the text grows to 574, as
    // the cases below expect.
    EXPECT_EQ(kBrowserArguments.size(), 539u);
    EXPECT_EQ(kSoftwareDecodeSuffix.size(), 35u);
    std::size_t switches = 0;
    // Counts each "--" start, stepping past it, so ten means no switch was lost or merged.
    for (std::size_t pos = 0; (pos = kBrowserArguments.find("--", pos)) != std::string_view::npos; pos += 2) {
        ++switches;
    }
    EXPECT_EQ(switches, 10u);
    // No double or trailing blank, so the text holds no empty gaps between switches or at its end.
    EXPECT_EQ(kBrowserArguments.find("  "), std::string_view::npos);
    EXPECT_NE(kBrowserArguments.back(), ' ');
    // The first 62 characters are "--disable-features=" (19) plus the first three feature names
    // and their commas.
    EXPECT_EQ(kBrowserArguments.substr(0, 62), "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");
}

struct SoftwareDecodeCase {
    const char* name;
    std::optional<std::string> value;
    bool on;
};

// Only the exact text "1" turns decoding on; lookalikes such as "01", "true", padded or
// invalid-UTF-8 forms, empty and unset all stay off.
const SoftwareDecodeCase kCases[] = {
    {"one", "1", true},
    {"true", "true", false},
    {"zero_one", "01", false},
    {"leading_blank", " 1", false},
    {"trailing_blank", "1 ", false},
    {"empty", "", false},
    {"unset", std::nullopt, false},
    {"not_utf8", std::string("\xff\xfe"), false},
    {"one_then_invalid_byte", std::string("1\xff"), false},
};

TEST(BrowserArguments, SoftwareDecodeOnlyForExactlyOne) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // An unset variable is passed as nullptr rather than as an empty string, and the two are
        // separate cases.
        const BrowserArguments args = build_browser_arguments(c.value ? c.value->c_str() : nullptr);
        EXPECT_EQ(args.software_decode, c.on);
        if (c.on) {
            EXPECT_EQ(args.text.size(), 574u);
            EXPECT_EQ(args.text, std::string(kBrowserArguments) + " --disable-accelerated-video-decode");
        } else {
            EXPECT_EQ(args.text.size(), 539u);
            EXPECT_EQ(args.text, kBrowserArguments);
        }
    }
}

// The whole start-up step: the variable is replaced (never extended) and only "1" logs, into the
// default folder because no identifier is stored in this process.
TEST(BrowserArguments, ApplyReplacesInheritedValueAndLogsOnlyWhenOn) {
    // Each case gets its own temporary LOCALAPPDATA inside the loop body, so no log can be left
    // over from an earlier case.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        test::TempDir local;
        test::ScopedEnv appdata("LOCALAPPDATA", local.path().string());
        // A prior value is set so that an exact match with the expected text proves replacement
        // rather than appending.
        test::ScopedEnv inherited("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--inherited-switch --another");
        test::ScopedEnv decode("VN_SOFTWARE_DECODE", c.value);

        apply_browser_arguments();

        const char* set = std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
        ASSERT_NE(set, nullptr);
        const std::string expected =
            std::string(kBrowserArguments) + (c.on ? std::string(kSoftwareDecodeSuffix) : std::string());
        EXPECT_EQ(set, expected);

        // The log sits under LOCALAPPDATA in vantrel.desktop/mem-watch.log and holds exactly one
        // line when on.
        const auto log = test::read_text(local.path() / "vantrel.desktop" / "mem-watch.log");
        if (c.on) {
            ASSERT_TRUE(log.has_value());
            EXPECT_EQ(*log, "browser args: SOFTWARE DECODE ligado (VN_SOFTWARE_DECODE=1)\n");
        } else {
            EXPECT_FALSE(log.has_value());
        }
        EXPECT_FALSE(std::filesystem::exists(local.path() / "vantrel.youtube"));
    }
}

// What the switch list asks of the browser reaches it in forms that an ordinary user's browser takes without a
// warning bar above every window (the window tests see that bar from the X server; this names the switches).
TEST(BrowserArguments, AUsersBrowserGetsTheListInFormsItDoesNotWarnAbout) {
    webview::BrowserLaunchSettings s;
    s.executable = "chromium";
    s.user_data_dir = "/p";
    // The full list, suffix included, goes through split_switches as a user's launch would receive
    // it.
    s.additional_args = webview::split_switches(std::string(kBrowserArguments) + std::string(kSoftwareDecodeSuffix));
    const auto argv = webview::browser_command_line(s);
    // --disable-site-isolation-trials is in the fixed list, yet it must not reach argv, so
    // browser_command_line has to rewrite it.
    for (const char* warned : {"--disable-site-isolation-trials", "--gaia-url", "--no-sandbox", "--test-type",
                               "--ignore-certificate-errors", "--host-resolver-rules"}) {
        EXPECT_TRUE(std::none_of(argv.begin(), argv.end(), [&](const std::string& a) { return a.starts_with(warned); }))
            << warned;
    }
    // Site isolation stays off through the features that do what the switch does.
    const auto features = std::find_if(argv.begin(), argv.end(),
                                       [](const std::string& a) { return a.starts_with("--disable-features="); });
    ASSERT_NE(features, argv.end());
    // Skips "--disable-features=" (19 characters) and wraps the rest in commas, so each name
    // matches only as a whole item; the fixed list spells site-per-process, while SitePerProcess
    // is what must appear here.
    const std::string list = "," + features->substr(19) + ",";
    for (const char* name : {"SitePerProcess", "SiteIsolationForCrossOriginOpenerPolicy", "IsolateOrigins"})
        EXPECT_NE(list.find(std::string(",") + name + ","), std::string::npos) << name;
    // The rest of the list is passed as it stands.
    for (const char* kept : {"--autoplay-policy=no-user-gesture-required", "--disable-background-networking",
                             "--disable-renderer-backgrounding", "--disable-gpu-process-crash-limit",
                             "--disable-accelerated-video-decode"})
        EXPECT_NE(std::find(argv.begin(), argv.end(), kept), argv.end()) << kept;
}

}  // namespace
}  // namespace vn
