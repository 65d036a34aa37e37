// What each kind of web view asks of the browser at set-up, and which execution context gets the page binding.
#include "webview/session_setup.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vn::webview;

namespace {

// Keeps only the method names of own_session_steps' (method, params) pairs, so order and count of
// steps can be compared as one list.
std::vector<std::string> methods(const RuntimeOptions& o, PageBridge bridge) {
    std::vector<std::string> out;
    for (const auto& [method, params] : own_session_steps(o, bridge)) out.push_back(method);
    return out;
}

}  // namespace

// With the local bridge there are seven steps, among them Runtime.enable and a second new-document
// script; with PageBridge::none both are left out.
TEST(SessionSetup, ForeignPagesGetNeitherTheRuntimeDomainNorTheBridge) {
    RuntimeOptions o;
    o.local_origin = "http://vantrel.localhost";
    o.binding_name = "__b";
    o.bridge_script = "/* bridge */";
    EXPECT_EQ(methods(o, PageBridge::local_main_frame),
              (std::vector<std::string>{"Fetch.enable", "Runtime.enable", "Page.enable", "Inspector.enable",
                                        "Page.addScriptToEvaluateOnNewDocument",
                                        "Page.addScriptToEvaluateOnNewDocument", "Target.setAutoAttach"}));
    // No binding for every context at set-up: it goes to one context at a time.
    EXPECT_EQ(methods(o, PageBridge::none),
              (std::vector<std::string>{"Fetch.enable", "Page.enable", "Inspector.enable",
                                        "Page.addScriptToEvaluateOnNewDocument", "Target.setAutoAttach"}));
    // Every window's context-menu rule runs in a world of its own, out of the pages' reach.
    for (PageBridge bridge : {PageBridge::local_main_frame, PageBridge::none}) {
        // Looks for the step whose "source" mentions "contextmenu"; the lambda is generic, so
        // "template" is needed before get on the dependent json type.
        auto all = own_session_steps(o, bridge);
        auto menu = std::find_if(all.begin(), all.end(), [](const auto& step) {
            return step.second.contains("source") &&
                   step.second["source"].template get<std::string>().find("contextmenu") != std::string::npos;
        });
        ASSERT_NE(menu, all.end());
        EXPECT_FALSE(menu->second.value("worldName", std::string()).empty());
    }
    auto steps = own_session_steps(o, PageBridge::local_main_frame);
    EXPECT_EQ(steps.front().second["patterns"][0]["urlPattern"], "http://vantrel.localhost/*");
    EXPECT_EQ(steps[steps.size() - 2].second["source"], "/* bridge */");
    // The program's own windows see every document request, to keep their main frame at home; a foreign page's
    // requests are none of the runtime's business.
    EXPECT_EQ(steps.front().second["patterns"].size(), 2u);
    EXPECT_EQ(steps.front().second["patterns"][1]["resourceType"], "Document");
    EXPECT_EQ(own_session_steps(o, PageBridge::none).front().second["patterns"].size(), 1u);
}

// A frame of another site runs in a renderer of its own: it gets the same menu rule in the same world, and the
// frames of other sites inside it are held for the same set-up; it brings no console output to the host.
TEST(SessionSetup, FramesOfOtherSitesGetTheMenuRuleAndWaitForTheirOwnFrames) {
    RuntimeOptions o;
    o.local_origin = "http://vantrel.localhost";
    // frame_session_steps takes no options, so its steps must not depend on the origin or the
    // bridge.
    const auto frame = frame_session_steps();
    for (PageBridge bridge : {PageBridge::local_main_frame, PageBridge::none}) {
        SCOPED_TRACE(static_cast<int>(bridge));
        const auto own = own_session_steps(o, bridge);
        for (const auto& step : frame) {
            // A frame step passes only if some own-session step equals it entirely, method and
            // params alike, for both bridge choices.
            const auto same = std::find(own.begin(), own.end(), step);
            ASSERT_NE(same, own.end()) << step.first;
        }
    }
    std::vector<std::string> names;
    for (const auto& [method, params] : frame) names.push_back(method);
    EXPECT_EQ(names, (std::vector<std::string>{"Page.enable", "Page.addScriptToEvaluateOnNewDocument",
                                               "Target.setAutoAttach"}));
    // Steps are checked by index: step 1 is the menu script, step 2 the auto-attach.
    EXPECT_EQ(frame[1].second["worldName"], "vn-edit-menu");
    EXPECT_TRUE(frame[1].second["source"].get<std::string>().find("contextmenu") != std::string::npos);
    const auto& attach = frame[2].second;
    EXPECT_EQ(attach["waitForDebuggerOnStart"], true);
    EXPECT_EQ(attach["flatten"], true);
    // Every new target is reported: one that waits unreported would never run.
    EXPECT_FALSE(attach.contains("filter"));
    for (const char* m : {"Target.attachedToTarget", "Target.detachedFromTarget"}) {
        EXPECT_TRUE(frame_session_handles(m)) << m;
        EXPECT_TRUE(own_session_handles(m)) << m;
    }
    // The empty string is included to show that no method name is handled by default.
    for (const char* m : {"Runtime.consoleAPICalled", "Page.frameNavigated", "Fetch.requestPaused", ""})
        EXPECT_FALSE(frame_session_handles(m)) << m;
}

// The expected colour splits 0x0b0c11 into its three bytes from high to low: r 0x0b, g 0x0c, b
// 0x11, with alpha 1.
TEST(SessionSetup, OnlyTheProgramsPageDrawsOnThePagesBackgroundBeforeItPaints) {
    RuntimeOptions o;
    o.local_origin = "http://vantrel.localhost";
    o.page_background = 0x0b0c11;
    auto steps = own_session_steps(o, PageBridge::local_main_frame);
    auto it = std::find_if(steps.begin(), steps.end(),
                           [](const auto& s) { return s.first == "Emulation.setDefaultBackgroundColorOverride"; });
    ASSERT_NE(it, steps.end());
    EXPECT_EQ(it->second["color"], (nlohmann::json{{"r", 0x0b}, {"g", 0x0c}, {"b", 0x11}, {"a", 1}}));
    // Other sites' pages are made for the browser's white.
    const auto foreign = methods(o, PageBridge::none);
    EXPECT_EQ(std::count(foreign.begin(), foreign.end(), "Emulation.setDefaultBackgroundColorOverride"), 0);
}

// gets_page_binding takes the context, the main frame's id ("T1") and the local origin.
TEST(SessionSetup, OnlyThePageWorldOfTheLocalMainFrameGetsTheBinding) {
    const std::string origin = "http://vantrel.localhost";
    struct Case {
        const char* name;
        ExecutionContextInfo context;
        bool binds;
    };
    // Only the first case binds; each other case changes one thing: the last field (false means an
    // isolated world), the frame id, or the origin. The look-alike and port cases show the origin
    // is compared whole, not by prefix.
    const Case cases[] = {
        {"main_frame_page_world", {1, origin, "T1", true}, true},
        {"isolated_world_of_the_main_frame", {2, origin, "T1", false}, false},
        {"iframe_of_the_local_origin", {3, origin, "F2", true}, false},
        {"third_party_iframe", {4, "https://www.youtube.com", "F3", true}, false},
        {"main_frame_after_navigating_away", {5, "https://other.example", "T1", true}, false},
        {"look_alike_origin", {6, "http://vantrel.localhost.example.com", "T1", true}, false},
        {"other_port", {7, "http://vantrel.localhost:8080", "T1", true}, false},
        {"initial_blank_document", {8, "://", "T1", true}, false},
        {"no_frame", {9, origin, "", true}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(gets_page_binding(c.context, "T1", origin), c.binds) << c.name;
    // Empty frame ids and an empty origin are equal here, yet they do not bind, so empty values
    // never count as a match.
    EXPECT_FALSE(gets_page_binding({1, "", "", true}, "", ""));
}

// Page.windowOpen is asserted separately, and Target.* events split between sessions: the browser
// session handles attach and destroy but not creation.
TEST(SessionSetup, EventsTheRuntimeActsOn) {
    for (const char* m : {"Fetch.requestPaused", "Runtime.executionContextCreated", "Runtime.bindingCalled",
                          "Inspector.targetCrashed", "Page.frameNavigated"})
        EXPECT_TRUE(own_session_handles(m)) << m;
    EXPECT_TRUE(own_session_handles("Page.windowOpen"));
    EXPECT_TRUE(browser_session_handles("Target.attachedToTarget"));
    for (const char* m : {"Runtime.consoleAPICalled", "Runtime.exceptionThrown", "Network.requestWillBeSent",
                          "Page.lifecycleEvent", ""})
        EXPECT_FALSE(own_session_handles(m)) << m;
    EXPECT_TRUE(browser_session_handles("Target.targetDestroyed"));
    EXPECT_FALSE(browser_session_handles("Target.targetCreated"));
}

// Inside means the local origin exactly, followed by nothing, "/", "?" or "#"; leaving means any
// other http or https address with a host. Other schemes and hostless addresses do neither.
TEST(SessionSetup, OnlyHttpAddressesOutsideTheLocalOriginLeaveForTheWebBrowser) {
    const std::string origin = "http://vantrel.localhost";
    struct Case {
        const char* url;
        bool inside;
        bool leaves;
    };
    const Case cases[] = {
        {"http://vantrel.localhost", true, false},
        {"http://vantrel.localhost/", true, false},
        {"http://vantrel.localhost/index.html?x=1#y", true, false},
        {"http://vantrel.localhost?x", true, false},
        {"http://vantrel.localhost#top", true, false},
        {"http://vantrel.localhost.example.com/", false, true},
        {"http://vantrel.localhost:8080/", false, true},
        {"https://vantrel.localhost/", false, true},
        {"https://www.twitch.tv/someone", false, true},
        {"http://example.com", false, true},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"data:text/html,x", false, false},
        {"about:blank", false, false},
        {"mailto:a@b.c", false, false},
        {"https://", false, false},
        {"https:///path", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(in_origin(c.url, origin), c.inside) << c.url;
        EXPECT_EQ(opens_outside(c.url, origin), c.leaves) << c.url;
    }
    // An empty origin contains no address, not even the local one.
    EXPECT_FALSE(in_origin("http://vantrel.localhost/", ""));
}
