// Live views follow a stream of rectangles from the page: whatever the page sent last is where the browser
// shows each view's page, read from the browser's own window bounds and the page's size.
#include <gtest/gtest.h>

#include "support/host_fixture.h"
#include "support/loop.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class LiveViewMoves : public vn::test::HostFixture {
protected:
    // One DevTools call on a web view's own target, waited for; the reply, or null when it failed.
    json devtools(const std::string& label, const std::string& method, const json& params = json::object()) {
        auto v = view(label);
        if (!v) return nullptr;
        auto reply = std::make_shared<std::optional<json>>();
        (void)v->with_webview([&, reply](vn::webview::PlatformWebView p) {
            p.controller->webview()->call_devtools_method(
                method, params.dump(), [reply](const vn::webview::CallResult& r) {
                    *reply = r ? json::parse(r.value(), nullptr, false) : json(nullptr);
                });
        });
        vn::test::run_until([&] { return reply->has_value(); }, 20s);
        return reply->value_or(nullptr);
    }

    // Where the browser shows a web view's page: its window's place from the browser, moved down by what the
    // browser draws above the page, and the page's own size. Left, top, width, height.
    std::array<long, 4> page_area_of(const std::string& label) {
        json w = devtools(label, "Browser.getWindowForTarget");
        auto page = eval(label, "[outerHeight - innerHeight, innerWidth, innerHeight]");
        if (!w.is_object() || !w.contains("bounds") || !page || !page->is_array() || page->size() != 3)
            return {-1, -1, -1, -1};
        const json& b = w["bounds"];
        return {b.value("left", -1L), b.value("top", -1L) + (*page)[0].get<long>(), (*page)[1].get<long>(),
                (*page)[2].get<long>()};
    }
};

TEST_F(LiveViewMoves, TheLastOfManyQuickRectanglesIsWhereEachViewEnds) {
    const std::vector<std::string> slugs = {"a", "b", "c"};
    for (const auto& slug : slugs) {
        auto a = invoke("open_live_view", {{"slug", slug}, {"url", twitch_url("/" + slug)}, {"muted", true}});
        ASSERT_TRUE(a.ok) << a.error;
    }
    // 60 calls sent at once, each moving and resizing every view; only the last counts.
    const std::string expression =
        "(async function () {"
        "  var calls = [];"
        "  for (var k = 0; k < 60; k++) {"
        "    var rects = ['a', 'b', 'c'].map(function (s, i) {"
        "      return { slug: s, x: 10 + i * 200 + k, y: 20 + k % 7, w: 600 + k % 11, h: 400 + k % 13 }; });"
        "    calls.push(window.__VANTREL__.invoke('set_live_view_rects', { rects: rects }));"
        "  }"
        "  await Promise.all(calls);"
        "  return true;"
        "})()";
    ASSERT_EQ(eval("main", expression), json(true));
    const auto main = page_area_of("main");
    ASSERT_GE(main[0], 0);
    for (size_t i = 0; i < slugs.size(); ++i) {
        const std::array<long, 4> want = {main[0] + 10 + static_cast<long>(i) * 200 + 59, main[1] + 20 + 59 % 7,
                                          600 + 59 % 11, 400 + 59 % 13};
        std::array<long, 4> got{};
        EXPECT_TRUE(vn::test::run_until(
            [&] {
                got = page_area_of(vn::live_view_label(slugs[i]));
                return got == want;
            },
            10s))
            << slugs[i] << ": " << got[0] << "," << got[1] << " " << got[2] << "x" << got[3];
    }
}

}  // namespace
