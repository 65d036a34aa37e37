#include "main/live_view.h"
#include "main/commands.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

TEST(LiveViewLabel, SanitisesEveryCodePointToOneCharacter) {
    struct Case {
        std::string slug;
        std::string label;
    };
    const Case cases[] = {
        {"Some-Channel_9", "live-twitch-some-channel_9"},
        {"a.b c", "live-twitch-a_b_c"},
        {"", "live-twitch-"},
        {"caf\xC3\xA9", "live-twitch-caf_"},      // é is one code point
        {"\xF0\x9F\x98\x80x", "live-twitch-_x"},  // a four-byte code point
        {"\xE2\x82\xAC", "live-twitch-_"},        // a three-byte code point
        {"ABCXYZ", "live-twitch-abcxyz"},
        {"\xFF\xC3", "live-twitch-__"},  // broken UTF-8: one "_" per byte
        {"a/../b", "live-twitch-a____b"},
    };
    for (const Case& c : cases) EXPECT_EQ(vn::live_view_label(c.slug), c.label) << c.slug;
}

TEST(LiveViewLabel, SlugsDifferingInAsciiCaseShareALabel) {
    EXPECT_EQ(vn::live_view_label("GaMeR"), vn::live_view_label("gamer"));
    EXPECT_TRUE(vn::live_view_label("x").starts_with(vn::kLiveViewPrefix));
}

TEST(LiveViewHost, DomainAndSubdomainsOnly) {
    struct Case {
        const char* host;
        bool passes;
    };
    const Case cases[] = {
        {"twitch.tv", true},
        {"www.twitch.tv", true},
        {"a.b.twitch.tv", true},
        {"eviltwitch.tv", false},
        {"twitch.tv.evil.com", false},
        {".twitch.tv", true},  // an empty first label: still "." and the domain, as the channel-page script sees it
        {"twitch.tv.", false},
        {"", false},
        {"twitch.t", false},
        {"TWITCH.TV", false},
    };
    for (const Case& c : cases) EXPECT_EQ(vn::host_in_domain(c.host, vn::kTwitchWebDomain), c.passes) << c.host;
}

TEST(LiveViewUrl, HostIsTheOneTheBrowserWillLoad) {
    struct Case {
        const char* text;
        const char* host;  // null: the parser refuses it
        const char* url;
    };
    const Case cases[] = {
        {"https://www.twitch.tv/a", "www.twitch.tv", "https://www.twitch.tv/a"},
        {"HTTPS://WWW.TWITCH.TV/A", "www.twitch.tv", "https://www.twitch.tv/A"},
        {"https://evil.example\\@www.twitch.tv/a", "evil.example", "https://evil.example/@www.twitch.tv/a"},
        {"HTTPS://evil.example:80\\@twitch.tv/", "evil.example", "https://evil.example:80/@twitch.tv/"},
        {"https://www.twitch.tv\\a\\b?q=\\#\\", "www.twitch.tv", "https://www.twitch.tv/a/b?q=\\#\\"},
        {"https://evil.example?@www.twitch.tv/", "evil.example", "https://evil.example/?@www.twitch.tv/"},
        {"https://www.twitch.tv@evil.example/", "evil.example", "https://www.twitch.tv@evil.example/"},
        {"https://user:pw@m.twitch.tv/", "m.twitch.tv", "https://user:pw@m.twitch.tv/"},
        // Outside the web schemes a backslash is no separator.
        {"x-any://u\\@www.twitch.tv/", "www.twitch.tv", "x-any://u\\@www.twitch.tv/"},
        {"www.twitch.tv/a", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        auto parsed = vn::parse_url(c.text);
        if (!c.host) {
            EXPECT_FALSE(parsed) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(parsed->host, c.host) << c.text;
        EXPECT_EQ(parsed->url, c.url) << c.text;
    }
}

TEST(LiveRects, ClampedWhenApplied) {
    struct Case {
        vn::LiveRect rect;
        vn::webview::Rect bounds;
    };
    const Case cases[] = {
        {{"a", -5, 10, 0, 0.5}, {0, 10, 1, 1}},
        {{"a", 0, 0, 1, 1}, {0, 0, 1, 1}},
        {{"a", 12.5, -0.1, 640.25, 360}, {12.5, 0, 640.25, 360}},
        {{"a", 32767, 32767, 32767, 32767}, {32767, 32767, 32767, 32767}},
        {{"a", 32767.5, 1e9, 2e9, 1e308}, {32767, 32767, 32767, 32767}},
        {{"a", -1e308, 3e9, -3e9, 4294967297}, {0, 32767, 1, 32767}},
    };
    for (const Case& c : cases) {
        vn::webview::Rect b = vn::clamp_live_rect(c.rect);
        EXPECT_EQ(b.x, c.bounds.x);
        EXPECT_EQ(b.y, c.bounds.y);
        EXPECT_EQ(b.width, c.bounds.width);
        EXPECT_EQ(b.height, c.bounds.height);
    }
}

TEST(LiveRects, ReadsBothFormsAndIgnoresOtherKeys) {
    auto read = vn::read_live_rects(json::parse(
        R"([{"slug":"a","x":1,"y":2.5,"w":3,"h":4,"extra":true},["B",-5,6,0,0.5],{"h":1,"w":2,"y":3,"x":4,"slug":""}])"));
    ASSERT_TRUE(read) << read.error().message;
    const auto& rects = read.value();
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[0].slug, "a");
    EXPECT_EQ(rects[0].y, 2.5);
    EXPECT_EQ(rects[1].slug, "B");
    EXPECT_EQ(rects[1].x, -5);
    EXPECT_EQ(rects[1].h, 0.5);
    EXPECT_EQ(rects[2].x, 4);
    EXPECT_EQ(rects[2].h, 1);
    EXPECT_TRUE(vn::read_live_rects(json::array()).value().empty());
}

TEST(LiveRects, MalformedElementFailsTheWholeList) {
    struct Case {
        const char* rects;
        const char* reason;
    };
    const Case cases[] = {
        {R"([{"slug":"a","x":1,"y":2,"w":3,"h":4},{"slug":"b","x":1,"y":2,"w":3,"h":4},{"slug":"c","x":1,"y":2,"w":3}])",
         "missing field `h`"},
        {R"([["a",1,2,3]])", "invalid length 4, expected struct LiveRect with 5 elements"},
        {R"([["a",1,2,3,4,5]])", "invalid length 6, expected struct LiveRect with 5 elements"},
        {R"(["a"])", "invalid type: string \"a\", expected struct LiveRect"},
        {R"([null])", "invalid type: null, expected struct LiveRect"},
        {R"([7])", "invalid type: integer `7`, expected struct LiveRect"},
        {R"([{"slug":"a","x":"1","y":2,"w":3,"h":4}])", "invalid type: string \"1\", expected f64"},
        {R"([{"slug":5,"x":1,"y":2,"w":3,"h":4}])", "invalid type: integer `5`, expected a string"},
        {R"([{"Slug":"a","x":1,"y":2,"w":3,"h":4}])", "missing field `slug`"},
        {R"([[1,1,2,3,4]])", "invalid type: integer `1`, expected a string"},
        {R"([["a",1,2,3,true]])", "invalid type: boolean `true`, expected f64"},
        {R"("rects")", "invalid type: string \"rects\", expected a sequence"},
        {R"({"slug":"a","x":1,"y":2,"w":3,"h":4})", "invalid type: map, expected a sequence"},
    };
    for (const Case& c : cases) {
        auto read = vn::read_live_rects(json::parse(c.rects));
        ASSERT_FALSE(read) << "accepted " << c.rects;
        EXPECT_EQ(read.error().message, c.reason) << c.rects;
    }
}

TEST(LiveViewScripts, MuteAndVolumeFollowTheFlag) {
    struct Case {
        bool muted;
        const char* stored_muted;
        const char* volume;
    };
    for (Case c : {Case{true, "{ default: true }", R"("volume", "0")"},
                   Case{false, "{ default: false }", R"("volume", "0.5")"}}) {
        const std::string script = vn::channel_page_script(c.muted);
        EXPECT_NE(script.find(c.stored_muted), std::string::npos) << c.muted;
        EXPECT_NE(script.find(c.volume), std::string::npos) << c.muted;
        EXPECT_NE(script.find("var domain = \"twitch.tv\""), std::string::npos);
        const std::string mute = vn::mute_script(c.muted);
        EXPECT_NE(mute.find(std::string("{default:") + (c.muted ? "true" : "false") + "}"), std::string::npos);
        EXPECT_NE(mute.find(std::string("v.muted=") + (c.muted ? "true" : "false")), std::string::npos);
    }
}

}  // namespace
