// The load-time mute script of a live view: one per view, always the one of the latest mute change, even
// when the browser answers the changes out of order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "main/live_view.h"
#include "quality/fake_webview.h"

namespace {

using nlohmann::json;
using vn::test::FakeWebView;

// Registrations still waiting for the browser's answer, and the identifiers removed so far.
struct Browser {
    std::shared_ptr<FakeWebView> view = std::make_shared<FakeWebView>();
    size_t seen = 0;

    // Calls are handed out by address, so the list must never move.
    Browser() { view->calls.reserve(64); }

    vn::webview::PlatformWebView platform() { return {view, nullptr}; }

    // The calls made since the last look.
    std::vector<FakeWebView::Call*> fresh() {
        std::vector<FakeWebView::Call*> out;
        for (; seen < view->calls.size(); ++seen) out.push_back(&view->calls[seen]);
        return out;
    }
    FakeWebView::Call* added(const std::vector<FakeWebView::Call*>& calls) {
        for (auto* c : calls)
            if (c->method == "Page.addScriptToEvaluateOnNewDocument") return c;
        return nullptr;
    }
    std::vector<std::string> removed(const std::vector<FakeWebView::Call*>& calls) {
        std::vector<std::string> out;
        for (auto* c : calls)
            if (c->method == "Page.removeScriptToEvaluateOnNewDocument")
                out.push_back(json::parse(c->params).at("identifier").get<std::string>());
        return out;
    }
    static void answer(FakeWebView::Call* call, const std::string& identifier) {
        call->completion(vn::webview::CallResult(json{{"identifier", identifier}}.dump()));
    }
};

TEST(MuteOnLoad, EachChangeReplacesTheScriptOfTheChangeBefore) {
    Browser b;
    vn::keep_mute_on_load(b.platform(), false);
    auto first = b.fresh();
    auto* add = b.added(first);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(json::parse(add->params).at("source"), vn::mute_on_load_script(false));
    Browser::answer(add, "4");
    EXPECT_TRUE(b.removed(b.fresh()).empty());

    vn::keep_mute_on_load(b.platform(), true);
    auto second = b.fresh();
    ASSERT_NE(b.added(second), nullptr);
    EXPECT_EQ(json::parse(b.added(second)->params).at("source"), vn::mute_on_load_script(true));
    Browser::answer(b.added(second), "5");
    EXPECT_EQ(b.removed(b.fresh()), std::vector<std::string>{"4"});
}

TEST(MuteOnLoad, AnOlderChangeAnsweredLateDoesNotReplaceANewerOne) {
    Browser b;
    vn::keep_mute_on_load(b.platform(), true);
    auto* older = b.added(b.fresh());
    vn::keep_mute_on_load(b.platform(), false);
    auto* newer = b.added(b.fresh());
    ASSERT_TRUE(older && newer);

    Browser::answer(newer, "8");
    EXPECT_TRUE(b.removed(b.fresh()).empty());
    Browser::answer(older, "7");
    EXPECT_EQ(b.removed(b.fresh()), std::vector<std::string>{"7"});  // the late one goes, "8" stays

    vn::keep_mute_on_load(b.platform(), true);
    Browser::answer(b.added(b.fresh()), "9");
    EXPECT_EQ(b.removed(b.fresh()), std::vector<std::string>{"8"});
}

TEST(MuteOnLoad, ViewsKeepTheirOwnScriptsAndAFailedRegistrationKeepsThePreviousOne) {
    Browser one, two;
    vn::keep_mute_on_load(one.platform(), true);
    Browser::answer(one.added(one.fresh()), "3");
    vn::keep_mute_on_load(two.platform(), false);
    Browser::answer(two.added(two.fresh()), "3");
    EXPECT_TRUE(one.removed(one.fresh()).empty());

    // A refused registration leaves the one before in place, so a later change still replaces it.
    vn::keep_mute_on_load(two.platform(), true);
    two.added(two.fresh())->completion(vn::webview::CallResult(vn::Error{"the web view is closed"}));
    EXPECT_TRUE(two.removed(two.fresh()).empty());
    vn::keep_mute_on_load(two.platform(), false);
    Browser::answer(two.added(two.fresh()), "5");
    EXPECT_EQ(two.removed(two.fresh()), std::vector<std::string>{"3"});
    EXPECT_TRUE(one.removed(one.fresh()).empty());
}

}  // namespace
