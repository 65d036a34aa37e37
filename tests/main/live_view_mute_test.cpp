// The load-time mute script of a live view: one per view, always the one of the latest mute change, even
// when the browser answers the changes out of order; and a mute change settled only once the browser has
// answered it, or its view is gone.
#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "main/live_view.h"
#include "quality/fake_webview.h"
#include "support/loop.h"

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

namespace {

// A mute change's outcome as the command would answer it: none while it is still under way.
struct Outcome {
    std::optional<std::string> text;  // "" for success
    int settled = 0;

    vn::MuteCompletion completion() {
        return [this](const vn::Result<void>& r) {
            ++settled;
            text = r ? std::string() : r.error().message;
        };
    }
};

TEST(MuteChange, SettlesOnlyOnceTheBrowserHasAnsweredTheLoadTimeScriptAndTheMuteScript) {
    for (const bool script_first : {true, false}) {
        SCOPED_TRACE(script_first ? "the mute script answered first" : "the registration answered first");
        Browser b;
        Outcome outcome;
        vn::set_live_view_muted(b.platform(), false, outcome.completion());
        auto* add = b.added(b.fresh());
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(json::parse(add->params).at("source"), vn::mute_on_load_script(false));
        ASSERT_EQ(b.view->scripts.size(), 1u);
        EXPECT_EQ(b.view->scripts[0].params, vn::mute_script(false));
        EXPECT_FALSE(outcome.text.has_value());

        auto evaluated = [&] { b.view->scripts[0].completion(vn::webview::CallResult("null")); };
        if (script_first) evaluated();
        else Browser::answer(add, "6");
        EXPECT_FALSE(outcome.text.has_value());  // half answered is not answered
        if (script_first) Browser::answer(add, "6");
        else evaluated();
        EXPECT_EQ(outcome.text, "");
        EXPECT_EQ(outcome.settled, 1);
    }
}

TEST(MuteChange, FailsWithTheRegistrationsTextOrWithTheGoneViewsText) {
    enum class Closed { never, before_the_answers, after_the_answers };
    struct Case {
        const char* name;
        const char* refusal;       // the registration's failure; null: it succeeds
        const char* script_error;  // the mute script's failure; null: it runs
        Closed closed;
        const char* expected;
    };
    const Case cases[] = {
        {"registration refused", "Page domain is gone", nullptr, Closed::never, "Page domain is gone"},
        {"mute script lost with its document", nullptr, "Execution context was destroyed.", Closed::never, ""},
        {"view closed before the answers", nullptr, nullptr, Closed::before_the_answers, "webview not found"},
        {"view closed, registration refused", "the web view is closed", nullptr, Closed::before_the_answers,
         "webview not found"},
        // The browser's end fails its calls first and marks its views closed after.
        {"browser ended", "the browser connection is closed", "the browser connection is closed",
         Closed::after_the_answers, "webview not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Browser b;
        Outcome outcome;
        vn::set_live_view_muted(b.platform(), true, outcome.completion());
        auto* add = b.added(b.fresh());
        ASSERT_TRUE(add && b.view->scripts.size() == 1);
        b.view->closed = c.closed == Closed::before_the_answers;
        if (c.refusal) add->completion(vn::webview::CallResult(vn::Error{c.refusal}));
        else Browser::answer(add, "2");
        if (c.script_error) b.view->scripts[0].completion(vn::webview::CallResult(vn::Error{c.script_error}));
        else b.view->scripts[0].completion(vn::webview::CallResult("null"));
        if (c.closed == Closed::after_the_answers) b.view->closed = true;
        EXPECT_TRUE(vn::test::run_until([&] { return outcome.text.has_value(); }));
        EXPECT_EQ(outcome.text, c.expected);
        EXPECT_EQ(outcome.settled, 1);
    }
}

TEST(MuteChange, AViewClosedOrGoneWhileTheBrowserNeverAnswersStillSettles) {
    Browser closed_at_once;
    closed_at_once.view->closed = true;
    Outcome at_once;
    vn::set_live_view_muted(closed_at_once.platform(), true, at_once.completion());
    EXPECT_EQ(at_once.text, "webview not found");
    EXPECT_TRUE(closed_at_once.fresh().empty());

    Browser b;
    Outcome outcome;
    vn::set_live_view_muted(b.platform(), true, outcome.completion());
    auto* add = b.added(b.fresh());
    ASSERT_NE(add, nullptr);
    // Still open and unanswered: nothing settles it.
    vn::test::run_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(outcome.text.has_value());
    b.view->closed = true;
    EXPECT_TRUE(vn::test::run_until([&] { return outcome.text.has_value(); }));
    EXPECT_EQ(outcome.text, "webview not found");
    // Answers that come after all change nothing.
    Browser::answer(add, "3");
    b.view->scripts[0].completion(vn::webview::CallResult("null"));
    EXPECT_EQ(outcome.settled, 1);

    // A view whose last owner let go counts as gone too.
    Outcome dropped;
    {
        Browser short_lived;
        vn::set_live_view_muted(short_lived.platform(), false, dropped.completion());
    }
    EXPECT_TRUE(vn::test::run_until([&] { return dropped.text.has_value(); }));
    EXPECT_EQ(dropped.text, "webview not found");
}

}  // namespace
