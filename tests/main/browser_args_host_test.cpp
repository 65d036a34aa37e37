// The program's browser switches at work in the real browser, started as the program starts it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/host_fixture.h"

namespace {

using nlohmann::json;

class BrowserSwitches : public vn::test::HostFixture {};

// Site isolation stays off: a frame of another site runs in its page's renderer. Its scripts then run beside the
// page's, and the page's DevTools session sees their context; a frame in a renderer of its own has its contexts
// in a session of its own. (The frame's page runs a script of its own, so its context exists.)
TEST_F(BrowserSwitches, AFrameOfAnotherSiteRunsInItsPagesRenderer) {
    auto origins = std::make_shared<std::vector<json>>();
    ASSERT_TRUE(view("main")->with_webview([origins](vn::webview::PlatformWebView p) {
        auto wv = p.controller->webview();
        wv->add_devtools_event_handler("Runtime.executionContextCreated", [origins](const std::string& params) {
            origins->push_back(json::parse(params, nullptr, false)["context"]);
        });
        wv->call_devtools_method("Runtime.enable", "{}", nullptr);
    }));
    // The page's own context comes first: the session reports what it sees.
    std::string page_frame;
    auto default_context_of = [&](const std::function<bool(const std::string& frame)>& which) {
        for (const auto& c : *origins) {
            const json aux = c.value("auxData", json::object());
            if (aux.value("isDefault", false) && which(aux.value("frameId", ""))) return aux.value("frameId", "");
        }
        return std::string();
    };
    ASSERT_TRUE(vn::test::run_until([&] {
        page_frame = default_context_of([](const std::string& f) { return !f.empty(); });
        return !page_frame.empty();
    }));
    ASSERT_TRUE(eval("main",
                     "(() => { const f = document.createElement('iframe'); f.onload = () => { window.__in = 1; };"
                     " f.src = " +
                         json(twitch_url("/words-frame")).dump() +
                         "; document.body.appendChild(f); return true; })()"));
    ASSERT_TRUE(eval_until("main", "window.__in === 1")) << "the frame never loaded";
    EXPECT_TRUE(vn::test::run_until([&] {
        return !default_context_of([&](const std::string& f) { return !f.empty() && f != page_frame; }).empty();
    })) << "the frame of another site runs in a renderer of its own; contexts seen: "
        << json(*origins).dump();
}

}  // namespace
