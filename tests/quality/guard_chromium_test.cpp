// The guard against real headless Chromium: the rewrite on the wire, the process list, the recovery from
// renderer and browser failures.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "chromium_support.h"
#include "kill_clock.h"
#include "quality/guard.h"
#include "quality/hls_rewrite.h"
#include "support/log_folder.h"

namespace vn {
namespace {

using nlohmann::json;
using test::evaluate;
using test::LogFolder;
using test::run_until;
using test::StandInHost;

const std::string kPage = "http://usher.ttvnw.net/page.html";

// Master playlist with CR LF line ends: two video variants and one without RESOLUTION, served to
// show the rewrite as it reaches the page.
const std::string kMaster =
    "#EXTM3U\r\n#EXT-X-INDEPENDENT-SEGMENTS\r\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=3422999,RESOLUTION=1280x720,FRAME-RATE=60.000\r\n720p60.m3u8\r\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=230000,RESOLUTION=284x160,FRAME-RATE=30.000\r\n160p30.m3u8\r\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=160000\r\naudio.m3u8\r\n";
// Media playlist with no variant tag, which the guard lets through unchanged.
const std::string kMedia = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.000,\nseg0.ts\n";

class GuardInChromium : public ::testing::Test {
protected:
    // Each test gets its own browser, with its profile inside the test's log folder. A failed
    // start ends the test through ASSERT before view_ is used.
    void SetUp() override {
        host_.route("/page.html", {200, {{"Content-Type", "text/html"}}, "<!doctype html><title>stand-in</title><p>x"});
        webview::RuntimeOptions o;
        o.launch = test::test_launch_settings((folder_.path() / "profile").string(),
                                              {"--host-resolver-rules=" + host_.resolver_rule("ttvnw.net")});
        // The base-class default, or a value a subclass constructor set, since constructors run
        // before SetUp.
        o.renderer_probe_interval_ms = probe_ms_;
        auto runtime_made = webview::ChromiumRuntime::start(o);
        ASSERT_TRUE(runtime_made) << runtime_made.error().message;
        runtime_ = runtime_made.value();
        view_ = open("main");
        ASSERT_TRUE(view_);
    }
    void TearDown() override {
        // Renderers frozen with SIGSTOP are ended with SIGKILL, which acts even on a stopped
        // process.
        for (std::uint32_t pid : stopped_) kill(static_cast<pid_t>(pid), SIGKILL);
        // Set before shutdown so the guard's stop callback reports an intended stop and the
        // browser's end is not handled as a failure.
        stopping_ = true;
        if (runtime_) runtime_->shutdown();
    }

    std::shared_ptr<webview::ChromiumWebView> open(const std::string& label, bool hooked = true) {
        webview::WebViewOptions wo;
        wo.label = label;
        wo.url = kPage;
        auto view_made = runtime_->create_webview(wo);
        EXPECT_TRUE(view_made) << view_made.error().message;
        auto view = view_made ? view_made.value() : nullptr;
        if (!view) return nullptr;
        // On failure the message shows where the view actually landed and what it shows, which
        // tells a resolver miss from a slow load.
        EXPECT_TRUE(run_until([&] { return evaluate(*view, "document.title") == "\"stand-in\""; }))
            << evaluate(*view, "location.href + ' ' + document.title + ' ' + document.body.innerText");
        if (hooked) {
            // The callbacks capture this: each restart request bumps restarts_, and the guard
            // reads stopping_ to learn whether a browser end was intended.
            install_webview_hooks(
                webview::PlatformWebView{view, runtime_}, [this] { ++restarts_; }, [this] { return stopping_; },
                GuardLog{log_line, log_dir()});
            EXPECT_TRUE(test::settle(*view));
        }
        // Added after the guard, so it records every failure kind the view reports, including
        // those the guard handles without a log line; HungRendererInChromium counts kind 2 here.
        view->add_process_failed_handler([this](const webview::ProcessFailedArgs& a) { kinds_.push_back(a.kind); });
        return view;
    }

    // What a fetch of the page gives: status, headers ("name: value", lower-case names, sorted) and body.
    json fetch(webview::WebView& view, const std::string& url) {
        // Starts a fetch in the page that stores either status, header pairs and body, or the
        // error, as a JSON string in window.__r. The URL goes in JSON-encoded so quotes cannot
        // break the script, and the trailing 0 makes the script's value a number rather than the
        // pending promise.
        evaluate(view, "window.__r = null; fetch(" + json(url).dump() +
                           ").then(async r => { window.__r = JSON.stringify({status: r.status, headers: [...r.headers]"
                           ".map(h => h.join(': ')), body: await r.text()}); }, e => { window.__r = JSON.stringify("
                           "{error: String(e)}); }); 0");
        std::string got;
        // Polls until the page has set window.__r; until then the evaluated value reads as null.
        run_until([&] {
            got = evaluate(view, "window.__r");
            return !got.empty() && got != "null";
        });
        // A timeout gives a null json, which callers' object checks or field comparisons catch.
        if (got.empty() || got == "null") return json();
        // Parsed twice: the evaluated value is a JSON string literal whose content is the JSON
        // object built in the page.
        return json::parse(json::parse(got).get<std::string>());
    }

    // Waits for the asynchronous webview_processes callback; if no list arrives the result is
    // empty.
    static std::vector<ProcessEntry> listed(webview::WebView& view) {
        return test::await_value<std::vector<ProcessEntry>>([&](auto done) { webview_processes(view, done); })
            .value_or(std::vector<ProcessEntry>{});
    }
    std::vector<std::uint32_t> renderers(webview::WebView& view) { return renderer_pids(listed(view)); }

    // Milliseconds between renderer probes; HungRendererInChromium lowers it to 2000.
    unsigned probe_ms_ = 5000;
    LogFolder folder_;
    StandInHost host_;
    std::shared_ptr<webview::ChromiumRuntime> runtime_;
    std::shared_ptr<webview::ChromiumWebView> view_;
    // How often the guard asked for the app to restart.
    int restarts_ = 0;
    // The answer the guard gets when it asks whether the browser is being stopped on purpose.
    bool stopping_ = false;
    // Failure kinds in arrival order, from the handler added in open.
    std::vector<std::int32_t> kinds_;
    // Renderer ids frozen with SIGSTOP, killed in TearDown.
    std::vector<std::uint32_t> stopped_;
};

// Routes a master playlist under the channel hls path, a media playlist, a 404 under the same
// path, and a master playlist outside both Fetch patterns.
TEST_F(GuardInChromium, MasterPlaylistsAreRewrittenOnTheWire) {
    host_.route("/api/channel/hls/chan.m3u8",
                {200, {{"Content-Type", "text/plain"}, {"X-Stand-In", "1"}, {"Cache-Control", "max-age=60"}}, kMaster});
    host_.route("/v1/playlist/160p30.m3u8",
                {200, {{"Content-Type", "application/vnd.apple.mpegurl"}, {"X-Stand-In", "1"}}, kMedia});
    host_.route("/api/channel/hls/gone.m3u8", {404, {{"Content-Type", "application/json"}}, R"({"error":"offline"})"});
    host_.route("/static/master.txt", {200, {{"Content-Type", "text/plain"}}, kMaster});

    const json master = fetch(*view_, "/api/channel/hls/chan.m3u8?allow_source=true");
    ASSERT_TRUE(master.is_object());
    EXPECT_EQ(master["status"], 200);
    EXPECT_EQ(master["headers"], json({"access-control-allow-origin: *", "cache-control: no-cache",
                                       "content-type: application/vnd.apple.mpegurl"}));
    // CR LF became LF and only the 160p30 variant is left. The empty line comes from the input's
    // final line break and stays among the other lines, ahead of the chosen variant.
    EXPECT_EQ(master["body"],
              "#EXTM3U\n#EXT-X-INDEPENDENT-SEGMENTS\n\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=230000,RESOLUTION=284x160,FRAME-RATE=30.000\n160p30.m3u8\n");

    // A media playlist is paused too, and goes on unchanged.
    const json media = fetch(*view_, "/v1/playlist/160p30.m3u8");
    EXPECT_EQ(media["status"], 200);
    EXPECT_EQ(media["body"], kMedia);
    // Its own header survived, so the response was continued rather than fulfilled.
    EXPECT_NE(media["headers"].dump().find("x-stand-in: 1"), std::string::npos);

    const json missing = fetch(*view_, "/api/channel/hls/gone.m3u8");
    // An error reply under the intercepted path reaches the page with its status and body intact.
    EXPECT_EQ(missing["status"], 404);
    EXPECT_EQ(missing["body"], R"({"error":"offline"})");

    // The URL has the host but no m3u8 and lies outside the hls path, so neither pattern matches.
    const json elsewhere = fetch(*view_, "/static/master.txt");
    EXPECT_EQ(elsewhere["body"], kMaster) << "outside the patterns nothing is paused";
}

// Both routes allow an hour of caching. The hooked view still reaches the host twice because its
// hooks switch the cache off, while the unhooked control view gets its second copy from the
// browser cache.
TEST_F(GuardInChromium, BrowserCacheIsOffInHookedWebViews) {
    const StandInHost::Response cacheable{
        200, {{"Content-Type", "text/plain"}, {"Cache-Control", "max-age=3600"}}, "x"};
    host_.route("/static/hooked.txt", cacheable);
    host_.route("/static/plain.txt", cacheable);
    fetch(*view_, "/static/hooked.txt");
    fetch(*view_, "/static/hooked.txt");
    EXPECT_EQ(host_.hits("/static/hooked.txt"), 2);

    // An unhooked view in the same browser, used as the control.
    auto plain = open("plain", /*hooked=*/false);
    ASSERT_TRUE(plain);
    fetch(*plain, "/static/plain.txt");
    fetch(*plain, "/static/plain.txt");
    EXPECT_EQ(host_.hits("/static/plain.txt"), 1) << "without the hooks the second fetch comes from the cache";
}

TEST_F(GuardInChromium, ProcessListMatchesTheSystem) {
    const std::vector<ProcessEntry> list = listed(*view_);
    ASSERT_FALSE(list.empty());
    // Listed by id: the browser usually comes first, but not once process ids have wrapped around.
    EXPECT_NE(std::find(list.begin(), list.end(), ProcessEntry{runtime_->browser_process_id(), 0}), list.end());
    // Installing the hooks on the main view stored the browser id in BROWSER_PID.
    EXPECT_EQ(BROWSER_PID.load(), runtime_->browser_process_id());
    // Strictly ascending ids, which also rules out duplicates.
    for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].pid, list[i].pid);

    // Every renderer process descending from this browser is listed as kind 1, and nothing else is. The process
    // table is read from /proc, where command lines of several kilobytes arrive whole. The browser may start or
    // end a renderer between the two readings, so they are taken again until they agree.
    auto from_system = [&] {
        std::set<std::uint32_t> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            char* end = nullptr;
            const std::string name = entry.path().filename().string();
            const unsigned long pid = std::strtoul(name.c_str(), &end, 10);
            // Skips /proc entries whose whole name is not a nonzero number, such as self.
            if (name.empty() || *end != '\0' || pid == 0) continue;
            // The process may have ended since the directory was read.
            if (!test::process_exists(static_cast<std::uint32_t>(pid))) continue;
            const std::string args = test::command_line(static_cast<std::uint32_t>(pid));
            if (args.find("--type=renderer") == std::string::npos) continue;
            bool ours = false;
            // Walks up the whole parent chain rather than one level, so a renderer started through
            // an intermediate process still counts; a parent id of 1 or less ends the walk.
            for (std::uint32_t p = static_cast<std::uint32_t>(pid); p > 1 && !ours;) {
                p = test::parent_of(p);
                ours = p == runtime_->browser_process_id();
            }
            if (ours) found.insert(static_cast<std::uint32_t>(pid));
        }
        return found;
    };
    std::set<std::uint32_t> listed, system;
    const bool agree = run_until([&] {
        const auto r = renderers(*view_);
        listed = std::set<std::uint32_t>(r.begin(), r.end());
        system = from_system();
        // An empty list never counts as agreement, so polling goes on until the browser has a
        // renderer.
        return !listed.empty() && listed == system;
    });
    EXPECT_TRUE(agree) << "listed " << ::testing::PrintToString(listed) << ", running "
                       << ::testing::PrintToString(system);
}

TEST_F(GuardInChromium, KilledRendererIsReloaded) {
    // A marker in the current document; only a freshly loaded document lacks it.
    evaluate(*view_, "window.__before = 1; 0");
    const auto list = renderers(*view_);
    ASSERT_FALSE(list.empty());
    // Killing every renderer makes the view report a renderer failure, which the guard answers
    // with a reload and the log line awaited next.
    for (std::uint32_t pid : list) kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(run_until([&] { return folder_.count("!!! renderer caiu (kind=1) -> Reload()") >= 1; }));
    EXPECT_TRUE(run_until([&] {
        return evaluate(*view_, "document.title + ':' + (window.__before === undefined)") == "\"stand-in:true\"";
    })) << "the page came back as a new document";
}

// The runtime probes renderers every 2 s here, so that a hang is seen in seconds; the 30-second guard runs on
// a clock of the test's own.
class HungRendererInChromium : public GuardInChromium {
protected:
    // Set in the constructor because SetUp reads probe_ms_ when it starts the runtime.
    HungRendererInChromium() { probe_ms_ = 2000; }
    // Lives as long as the fixture, so the test can move it with advance() between hang reports.
    test::ManualKillClock clock_;
};

TEST_F(HungRendererInChromium, KilledOnceInThirtySeconds) {
    // Freezes every current renderer so the probe sees a hang, and keeps the ids for TearDown.
    auto stop_renderers = [&] {
        const auto list = renderers(*view_);
        for (std::uint32_t pid : list) {
            kill(static_cast<pid_t>(pid), SIGSTOP);
            stopped_.push_back(pid);
        }
        return list;
    };
    const auto first = stop_renderers();
    ASSERT_FALSE(first.empty());
    // Up to 60 s, since the 2 s probe must first notice the frozen renderer and report kind 2.
    ASSERT_TRUE(run_until([&] { return folder_.count("!!! renderer TRAVADO (kind=2) -> kill do processo") == 1; },
                          std::chrono::seconds(60)));
    // The kill follows once the browser has listed its processes.
    const std::string list = format_pid_list(first);
    const std::string killed = "!!! renderer travado morto " + list + " -> ProcessFailed(kind=1) vai recarregar";
    ASSERT_TRUE(run_until([&] { return folder_.count(killed) >= 1; }, std::chrono::seconds(30)));
    // SIGKILL ends even a stopped process, so none of the frozen ids may remain.
    for (std::uint32_t pid : first) EXPECT_FALSE(test::process_exists(pid)) << pid;
    // Exactly one kill line: later hang reports for the same renderers killed nothing more.
    EXPECT_EQ(folder_.count(killed), 1u);

    // The killed renderers come back through the reload.
    ASSERT_TRUE(run_until([&] { return folder_.count("!!! renderer caiu (kind=1) -> Reload()") >= 1; }));
    ASSERT_TRUE(
        run_until([&] { return evaluate(*view_, "document.title") == "\"stand-in\""; }, std::chrono::seconds(60)));

    // Hung again 29 s after the accepted event: the event comes, nothing is killed and nothing is logged.
    clock_.advance(std::chrono::seconds(29));
    // The count before freezing lets the wait below see that a new kind-2 report arrived.
    const size_t hung_events = std::count(kinds_.begin(), kinds_.end(), 2);
    const auto second = stop_renderers();
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(
        run_until([&] { return static_cast<size_t>(std::count(kinds_.begin(), kinds_.end(), 2)) > hung_events; },
                  std::chrono::seconds(60)));
    // Still one hang line, and the newly frozen renderers are left running.
    EXPECT_EQ(folder_.count("!!! renderer TRAVADO (kind=2) -> kill do processo"), 1u);
    for (std::uint32_t pid : second) EXPECT_TRUE(test::process_exists(pid)) << pid;
}

TEST_F(GuardInChromium, StoppingTheBrowserOnPurposeIsNoFailure) {
    // Flags the stop first, as TearDown does, so the guard takes the browser's end as intended.
    stopping_ = true;
    runtime_->shutdown();
    // The runtime has handled the browser's end, where a failure would be raised and logged, once the web view
    // counts as closed.
    ASSERT_TRUE(run_until([&] { return view_->is_closed(); }));
    EXPECT_EQ(restarts_, 0);
    // Not even the browser-death line is written.
    EXPECT_TRUE(folder_.log().empty());
}

TEST_F(GuardInChromium, BrowserDeathRestartsOnceThenSuppresses) {
    // A second hooked view, so the one browser death is reported to two guards.
    auto second_view = open("live-twitch-x");
    ASSERT_TRUE(second_view);
    // Wall-clock seconds, giving a lower bound for the stored marker.
    const long long before = time(nullptr);
    kill(static_cast<pid_t>(runtime_->browser_process_id()), SIGKILL);
    // Both web views hear of it: the first restarts, the second finds the fresh marker.
    ASSERT_TRUE(run_until([&] { return folder_.count(">>> restart SUPRIMIDO (loop? <5min do \xc3\xbaltimo)") == 1; },
                          std::chrono::seconds(20)));
    EXPECT_EQ(restarts_, 1);
    // Each view logs the browser death once.
    EXPECT_EQ(folder_.count("!!! BROWSER morreu (kind=0) \xe2\x80\x94 WebView2 morta"), 2u);
    EXPECT_EQ(folder_.count(">>> reiniciando o app"), 1u);
    // The marker holds the restart time in seconds since the epoch; it must lie between the kill
    // and now.
    std::ifstream marker(log_dir() / "last-restart");
    std::string stored;
    marker >> stored;
    ASSERT_FALSE(stored.empty());
    EXPECT_GE(std::stoll(stored), before);
    EXPECT_LE(std::stoll(stored), static_cast<long long>(time(nullptr)));

    // A new browser on the same profile that dies within 300 s: suppressed, no restart.
    stopping_ = true;
    runtime_->shutdown();
    // Cleared so the next browser death counts as a failure again.
    stopping_ = false;
    second_view.reset();
    view_.reset();
    runtime_.reset();
    webview::RuntimeOptions o;
    o.launch = test::test_launch_settings((folder_.path() / "profile").string(),
                                          {"--host-resolver-rules=" + host_.resolver_rule("ttvnw.net")});
    auto runtime_made = webview::ChromiumRuntime::start(o);
    ASSERT_TRUE(runtime_made) << runtime_made.error().message;
    runtime_ = runtime_made.value();
    view_ = open("main");
    ASSERT_TRUE(view_);
    // This browser dies well within 300 s of the stored marker, so the guard suppresses this
    // restart too.
    kill(static_cast<pid_t>(runtime_->browser_process_id()), SIGKILL);
    ASSERT_TRUE(run_until([&] { return folder_.count(">>> restart SUPRIMIDO (loop? <5min do \xc3\xbaltimo)") == 2; }));
    // Across both browsers the app was asked to restart once, and the restart line appears once in
    // the log.
    EXPECT_EQ(restarts_, 1);
    EXPECT_EQ(folder_.count(">>> reiniciando o app"), 1u);
}

}  // namespace
}  // namespace vn
