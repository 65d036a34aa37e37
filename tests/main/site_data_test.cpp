/*
 * Checks the builders of DevTools calls that make no browser calls themselves. For any origin
 * list, site_data_clearing_calls gives Network.enable, clearBrowserCookies and clearBrowserCache,
 * then one Storage.clearDataForOrigin per origin in order. clear_origin_params removes quotes and
 * backslashes and keeps every other character, and cache_clearing_calls gives two calls.
 */
#include "main/site_data.h"

#include <gtest/gtest.h>

namespace {

using vn::DevToolsCall;

// The expected list is the three Network calls plus one entry per params string, so no origins
// expects exactly those three calls.
TEST(SiteData, CallsInOrderForZeroOneAndTwoOrigins) {
    const std::vector<DevToolsCall> network = {
        {"Network.enable", "{}"}, {"Network.clearBrowserCookies", "{}"}, {"Network.clearBrowserCache", "{}"}};
    struct Case {
        std::vector<std::string> origins;
        std::vector<std::string> params;
    };
    const Case cases[] = {
        {{}, {}},
        {{"https://www.twitch.tv"}, {R"({"origin":"https://www.twitch.tv","storageTypes":"all"})"}},
        {{"https://kick.com", "https://id.twitch.tv"},
         {R"({"origin":"https://kick.com","storageTypes":"all"})",
          R"({"origin":"https://id.twitch.tv","storageTypes":"all"})"}},
    };
    for (const Case& c : cases) {
        std::vector<DevToolsCall> expected = network;
        for (const auto& p : c.params) expected.push_back({"Storage.clearDataForOrigin", p});
        EXPECT_EQ(vn::site_data_clearing_calls(c.origins), expected) << c.origins.size();
    }
}

// A string of only quotes and backslashes reduces to an empty origin, the same as empty input.
// Spaces, apostrophes, angle brackets and non-ASCII letters pass through unchanged.
TEST(SiteData, OriginsLoseBackslashesAndQuotesOnly) {
    struct Case {
        const char* origin;
        const char* params;
    };
    const Case cases[] = {
        {R"(https://a"b\c.com)", R"({"origin":"https://abc.com","storageTypes":"all"})"},
        {R"(\"\")", R"({"origin":"","storageTypes":"all"})"},
        {"", R"({"origin":"","storageTypes":"all"})"},
        {"https://x.com/ path'<>", R"({"origin":"https://x.com/ path'<>","storageTypes":"all"})"},
        {"https://ação.br", R"({"origin":"https://ação.br","storageTypes":"all"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(vn::clear_origin_params(c.origin), c.params) << c.origin;
}

// Without Network.clearBrowserCookies, so cookies are kept.
TEST(SiteData, CacheClearingTouchesNoCookie) {
    EXPECT_EQ(vn::cache_clearing_calls(),
              (std::vector<DevToolsCall>{{"Network.enable", "{}"}, {"Network.clearBrowserCache", "{}"}}));
}

}  // namespace
