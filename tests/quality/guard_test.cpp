/*
 * Unit tests of the guard, run against FakeWebView. They cover the hooks it installs and their
 * order, how a failed setup step leaves out only its own hook, how paused Fetch requests are
 * answered, how process lists are merged, and how each failure kind is handled. Recorded
 * completions are invoked by hand, so each asynchronous reply happens at a point the test picks.
 * The ProcessFailed fixture reads the program's log back through LogFolder, and the hung-renderer
 * test forks real children for the guard to kill.
 */
#include "quality/guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "fake_webview.h"
#include "kill_clock.h"
#include "main/log.h"
#include "quality/cdp.h"
#include "quality/hls_rewrite.h"
#include "support/log_folder.h"

namespace vn {
namespace {

using test::FakeEnvironment;
using test::FakeWebView;

// Two Response-stage patterns: any URL holding the host name and m3u8, and anything under the
// channel hls API path whatever its extension.
const std::string kFetchEnable = R"({"patterns":[{"urlPattern":"*ttvnw.net*m3u8*","requestStage":"Response"},)"
                                 R"({"urlPattern":"*usher.ttvnw.net/api/channel/hls/*","requestStage":"Response"}]})";

// The guard writing to the program's own log, as the program sets it up.
GuardLog program_log() { return GuardLog{log_line, log_dir()}; }

// The fake serves as both web view and controller; the environment is whatever the test put in
// env, null included.
webview::PlatformWebView platform_of(const std::shared_ptr<FakeWebView>& view) { return {view, view->env}; }

TEST(WebviewHooks, InstalledInOrder) {
    auto view = std::make_shared<FakeWebView>();
    view->browser_pid = 4242;
    int restarts = 0;
    install_webview_hooks(
        platform_of(view), [&] { ++restarts; }, {}, program_log());

    // A runtime that accepts it is asked for the low memory target.
    EXPECT_EQ(view->level, webview::MemoryUsageTargetLevel::low);
    EXPECT_EQ(BROWSER_PID.load(), 4242u);
    EXPECT_EQ(view->failed_handlers.size(), 1u);
    EXPECT_EQ(view->event_handlers.count("Fetch.requestPaused"), 1u);
    // Exactly three DevTools calls in this order: network on, cache off, then Fetch interception
    // with both patterns.
    ASSERT_EQ(view->calls.size(), 3u);
    EXPECT_EQ(view->calls[0].method, "Network.enable");
    EXPECT_EQ(view->calls[0].params, "{}");
    EXPECT_EQ(view->calls[1].method, "Network.setCacheDisabled");
    EXPECT_EQ(view->calls[1].params, R"({"cacheDisabled":true})");
    EXPECT_EQ(view->calls[2].method, "Fetch.enable");
    EXPECT_EQ(view->calls[2].params, kFetchEnable);
    // The helper that builds the Fetch.enable text gives exactly what was sent.
    EXPECT_EQ(fetch_enable_params(), kFetchEnable);
    EXPECT_EQ(restarts, 0);
}

TEST(WebviewHooks, FailedStepsLeaveOnlyTheirHookOut) {
    // No controller, or a controller without web view: nothing at all, and nothing breaks.
    install_webview_hooks(
        webview::PlatformWebView{}, [] {}, {}, program_log());

    // Seeded so the test can see whether a browser id of 0 overwrites it.
    BROWSER_PID.store(77);
    auto no_level = std::make_shared<FakeWebView>();
    no_level->refuse_memory_level = true;  // a runtime without the memory target
    install_webview_hooks(
        platform_of(no_level), [] {}, {}, program_log());
    EXPECT_EQ(BROWSER_PID.load(), 77u) << "an id of 0 leaves the value as it was";
    // Only the memory target failed; the failure handler and all three calls still went in.
    EXPECT_EQ(no_level->failed_handlers.size(), 1u);
    EXPECT_EQ(no_level->methods(),
              (std::vector<std::string>{"Network.enable", "Network.setCacheDisabled", "Fetch.enable"}));

    auto no_receiver = std::make_shared<FakeWebView>();
    // With the event handler refused, interception and the cache switch are skipped, yet the
    // memory level and failure handler are still set.
    no_receiver->refuse_event_handlers = true;
    no_receiver->browser_pid = 91;
    install_webview_hooks(
        platform_of(no_receiver), [] {}, {}, program_log());
    EXPECT_EQ(BROWSER_PID.load(), 91u) << "the last hooked web view wins";
    EXPECT_EQ(no_receiver->level, webview::MemoryUsageTargetLevel::low);
    EXPECT_EQ(no_receiver->failed_handlers.size(), 1u);
    EXPECT_TRUE(no_receiver->calls.empty()) << "no interception, no cache switch without a handler to answer";
}

TEST(DevtoolsCalls, ParametersGoOutAsTheyAre) {
    FakeWebView view;
    cdp_call(view, "Network.clearBrowserCookies", "");
    // The request id is the only parameter of Fetch.continueRequest.
    continue_request(view, "interception-job-9.0");
    ASSERT_EQ(view.calls.size(), 2u);
    EXPECT_EQ(view.calls[0].params, "") << "an empty text stays empty";
    EXPECT_EQ(view.calls[1].method, "Fetch.continueRequest");
    EXPECT_EQ(view.calls[1].params, R"({"requestId":"interception-job-9.0"})");
    view.calls[0].completion(make_error("boom"));  // a failure reaches nobody
}

// Every paused request is answered exactly once: fulfilled or continued.
TEST(FetchInterception, EachPausedRequestIsAnsweredOnce) {
    // Two video variants; the rewrite keeps the cheaper lo one.
    const std::string master =
        "#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=9,RESOLUTION=2x2\r\nhi\r\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=1x1\r\nlo\r\n";
    struct Case {
        const char* name;
        webview::CallResult body;
        std::string answer;  // the method that answers
    };
    // A reply that yields a rewritten playlist is answered with Fetch.fulfillRequest. A failed
    // call, a media playlist, base64 ending in a line break, a missing body or text that is not
    // JSON is answered with Fetch.continueRequest carrying only the id.
    const Case cases[] = {
        {"master playlist",
         webview::CallResult(std::string(R"({"body":")" + encode_base64(master) + R"(","base64Encoded":true})")),
         "Fetch.fulfillRequest"},
        {"body call failed", make_error("No resource with given identifier found"), "Fetch.continueRequest"},
        {"media playlist",
         webview::CallResult(std::string(R"({"body":"#EXTM3U\n#EXTINF:2,\na.ts\n","base64Encoded":false})")),
         "Fetch.continueRequest"},
        {"broken base64",
         webview::CallResult(std::string(R"({"body":"I0VYVC1YLVNUUkVBTS1JTkY=\n","base64Encoded":true})")),
         "Fetch.continueRequest"},
        {"reply without body", webview::CallResult(std::string(R"({"base64Encoded":true})")), "Fetch.continueRequest"},
        {"reply not JSON", webview::CallResult(std::string("{")), "Fetch.continueRequest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh view for each case, so calls from one case never reach the next.
        auto view = std::make_shared<FakeWebView>();
        install_webview_hooks(
            platform_of(view), [] {}, {}, program_log());
        // Drops the three setup calls, so index 0 is the first call caused by the paused event.
        view->calls.clear();
        // Fires the paused event by hand: a 200 response for a URL under the hls path.
        view->event_handlers["Fetch.requestPaused"](
            R"({"requestId":"job-1","request":{"url":"https://usher.ttvnw.net/api/channel/hls/x.m3u8"},"responseStatusCode":200})");
        ASSERT_EQ(view->calls.size(), 1u);
        EXPECT_EQ(view->calls[0].method, "Fetch.getResponseBody");
        EXPECT_EQ(view->calls[0].params, R"({"requestId":"job-1"})");
        // The answering call is made inside this completion, so it is recorded as soon as it
        // returns.
        view->calls[0].completion(c.body);
        ASSERT_EQ(view->calls.size(), 2u);
        EXPECT_EQ(view->calls[1].method, c.answer);
        if (c.answer == "Fetch.fulfillRequest") {
            EXPECT_EQ(view->calls[1].params,
                      fulfill_request_params("job-1", "#EXTM3U\n\n#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=1x1\nlo\n"));
        } else {
            EXPECT_EQ(view->calls[1].params, R"({"requestId":"job-1"})");
        }
    }
}

TEST(FetchInterception, EventsWithoutRequestIdAreLeftAlone) {
    auto view = std::make_shared<FakeWebView>();
    install_webview_hooks(
        platform_of(view), [] {}, {}, program_log());
    view->calls.clear();
    // Empty text, no id, a numeric id, text after the object and a non-object: none leads to a
    // body request or an answer.
    for (const char* params : {"", "{}", R"({"requestId":7})", R"({"requestId":"a"} trailing)", "[]"}) {
        view->event_handlers["Fetch.requestPaused"](params);
    }
    EXPECT_TRUE(view->calls.empty());
}

TEST(WebviewProcesses, BrowserAndEnvironmentMerged) {
    FakeWebView view;
    view.browser_pid = 5;
    auto env = std::make_shared<FakeEnvironment>();
    // Ids repeat, the environment lists the browser again, and an entry has id 0. The result keeps
    // each id once, sorted: 7 comes out once as kind 1, and id 0 is dropped.
    env->infos = {{7, 1}, {5, 0}, {7, 2}, {5, 0}, {0, 1}};
    view.env = env;
    auto listed = [&] {
        // Seeded with a sentinel, so a callback that never ran shows as {999, 9}.
        std::vector<ProcessEntry> got{{999, 9}};
        webview_processes(view, [&](std::vector<ProcessEntry> list) { got = std::move(list); });
        return got;
    };
    EXPECT_EQ(listed(), (std::vector<ProcessEntry>{{5, 0}, {7, 1}}));

    // Without an environment only the browser is listed; without a browser id as well, nothing is.
    view.env = nullptr;
    EXPECT_EQ(listed(), (std::vector<ProcessEntry>{{5, 0}}));
    view.browser_pid = 0;
    EXPECT_TRUE(listed().empty());
}

class ProcessFailed : public ::testing::Test {
protected:
    // Lines the program wrote through log_line during the test.
    std::vector<std::string> log() const { return folder_.log(); }
    test::LogFolder folder_;
};

TEST_F(ProcessFailed, ReloadOtherKindsAndMissingArguments) {
    auto view = std::make_shared<FakeWebView>();
    // The restart callback fails the test if called: none of these cases restarts the app.
    const ProcessFailedState state{[] { FAIL() << "no restart"; }, view, nullptr, program_log()};
    webview::ProcessFailedArgs args;
    args.kind = 1;
    on_process_failed(state, &args);
    // A null argument is handled like kind 1: it gives the second reload and the second renderer
    // line.
    on_process_failed(state, nullptr);
    // Unknown kinds, negative ones included, write a line that says it recovers by itself, and do
    // nothing more.
    args.kind = 5;
    on_process_failed(state, &args);
    args.kind = -1;
    on_process_failed(state, &args);
    EXPECT_EQ(view->reloads, 2);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "!!! renderer caiu (kind=1) -> Reload()", "!!! renderer caiu (kind=1) -> Reload()",
                         "!!! ProcessFailed kind=5 (auto-recupera)", "!!! ProcessFailed kind=-1 (auto-recupera)"}));
}

TEST_F(ProcessFailed, TheProgramStoppingItsBrowserIsNoFailure) {
    auto view = std::make_shared<FakeWebView>();
    int restarts = 0;
    // The stop check says yes, so this browser death is the program's own stop.
    const ProcessFailedState state{[&] { ++restarts; }, view, [] { return true; }, program_log()};
    webview::ProcessFailedArgs args;
    args.kind = 0;
    on_process_failed(state, &args);
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(log().empty());
    // No restart marker is written either.
    EXPECT_FALSE(std::filesystem::exists(log_dir() / "last-restart"));
}

TEST_F(ProcessFailed, BrowserDeathRestartsOnceThenSuppresses) {
    auto view = std::make_shared<FakeWebView>();
    int restarts = 0;
    const ProcessFailedState state{[&] { ++restarts; }, view, nullptr, program_log()};
    webview::ProcessFailedArgs args;
    args.kind = 0;
    // Steady clock to time the pause, wall clock to bound the marker, which stores seconds since
    // the epoch.
    const auto before = std::chrono::steady_clock::now();
    const long long wall_before = time(nullptr);
    on_process_failed(state, &args);
    const long long wall_after = time(nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(3)) << "pauses before the restart";
    EXPECT_EQ(restarts, 1);
    std::ifstream marker(log_dir() / "last-restart");
    const std::string stored((std::istreambuf_iterator<char>(marker)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(stored.empty());
    // The marker holds digits only, with no line break.
    EXPECT_EQ(stored.find_first_not_of("0123456789"), std::string::npos) << stored;
    EXPECT_GE(std::stoll(stored), wall_before);
    EXPECT_LE(std::stoll(stored), wall_after);

    on_process_failed(state, &args);  // the same death seen by a second web view, or a new one soon after
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(log(), (std::vector<std::string>{"!!! BROWSER morreu (kind=0) \xe2\x80\x94 WebView2 morta",
                                               ">>> reiniciando o app",
                                               "!!! BROWSER morreu (kind=0) \xe2\x80\x94 WebView2 morta",
                                               ">>> restart SUPRIMIDO (loop? <5min do \xc3\xbaltimo)"}));
}

TEST_F(ProcessFailed, HungRendererKilledOnceInThirtySeconds) {
    // A forked child that waits in pause() forever stands in for a renderer; the test process's
    // own id serves as the browser id.
    auto start_renderer = [] {
        const pid_t pid = fork();
        if (pid == 0) {
            // The child never returns into the test code; only a signal ends it.
            for (;;) pause();
        }
        return pid;
    };
    // The kill has finished when the handler returns, so the child has ended by then.
    auto ended_by_kill = [](pid_t pid) {
        int status = 0;
        // True only if SIGKILL ended the child. Otherwise the child is killed and reaped here so
        // it does not outlive the test, and the check fails.
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
    };
    // Created before the first hang report, so every report in this test is timed on it.
    test::ManualKillClock clock;
    const pid_t renderer = start_renderer();
    ASSERT_GT(renderer, 0);
    auto view = std::make_shared<FakeWebView>();
    view->browser_pid = static_cast<std::uint32_t>(getpid());
    auto env = std::make_shared<FakeEnvironment>();
    // 4194305 lies above every process id Linux hands out: listed, never found, never killed.
    env->infos = {{static_cast<std::uint32_t>(renderer), 1}, {4194305, 1}};
    view->env = env;
    const ProcessFailedState state{[] {}, view, nullptr, program_log()};
    webview::ProcessFailedArgs args;
    // Kind 2 is the hung renderer.
    args.kind = 2;
    on_process_failed(state, &args);
    EXPECT_TRUE(ended_by_kill(renderer));

    const pid_t next = start_renderer();
    ASSERT_GT(next, 0);
    env->infos = {{static_cast<std::uint32_t>(next), 1}};
    clock.advance(std::chrono::seconds(29));
    on_process_failed(state, &args);  // within 30 s: nothing, not even a line
    // The logged list names every listed renderer, the nonexistent one included, in listed order.
    const std::string list = "[Pid(" + std::to_string(renderer) + "), Pid(4194305)]";
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "!!! renderer TRAVADO (kind=2) -> kill do processo",
                         "!!! renderer travado morto " + list + " -> ProcessFailed(kind=1) vai recarregar"}));
    // WNOHANG returns 0 while the child still runs.
    EXPECT_EQ(waitpid(next, nullptr, WNOHANG), 0) << "still running";

    clock.advance(std::chrono::seconds(1));  // 30 s after the accepted event: it acts again
    on_process_failed(state, &args);
    EXPECT_TRUE(ended_by_kill(next));
    const auto lines = log();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "!!! renderer TRAVADO (kind=2) -> kill do processo");
    EXPECT_EQ(lines[3],
              "!!! renderer travado morto [Pid(" + std::to_string(next) + ")] -> ProcessFailed(kind=1) vai recarregar");
}

}  // namespace
}  // namespace vn
