// The runtime against real headless Chromium: serving the local origin, the binding, DevTools calls and events,
// process failures, the browser's end with the host and the profile lock.
#include "webview/chromium_runtime.h"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/main_thread.h"
#include "support/browser.h"
#include "support/loop.h"
#include "support/temp_dir.h"

using nlohmann::json;
using namespace vn::webview;
using vn::test::run_until;
using vn::test::TempDir;

namespace {

const char* kOrigin = "http://vantrel.localhost";

struct Call {
    std::string label;
    ExecutionContextInfo ctx;
    std::string payload;
};

RuntimeOptions options_for(const std::string& profile, std::vector<Call>* calls) {
    RuntimeOptions o;
    o.launch = vn::test::test_launch_settings(profile);
    o.local_origin = kOrigin;
    o.serve = [](const std::string& path) -> std::optional<ServedFile> {
        if (path == "/" || path == "/index.html")
            return ServedFile{200, "text/html",
                              "<!doctype html><title>T</title><script type=module src=/a.js></script>"
                              "<iframe srcdoc='<p>x</p>'></iframe>"};
        if (path == "/a.js")
            return ServedFile{200, "text/javascript",
                              "document.title = 'loaded:' + isSecureContext; __vnTest('main');"};
        return std::nullopt;
    };
    o.binding_name = "__vnTest";
    o.on_binding = [calls](const std::shared_ptr<ShellWebView>& v, const ExecutionContextInfo& c,
                           const std::string& p) {
        calls->push_back({v->label(), c, p});
    };
    return o;
}

// The browser as a user starts it, without one of the program's switches: a script in `dir` that passes on each
// argument through a shell line (the argument is $a; the line puts back what is kept) and starts the browser.
std::string usual_browser(const TempDir& dir, const std::string& keep) {
    const std::string path = (dir.path() / "usual-browser").string();
    {
        std::ofstream script(path);
        script << "#!/bin/sh\nfor a; do shift\n"
               << keep << "\ndone\nexec \"" << vn::test::test_launch_settings("").executable << "\" \"$@\"\n";
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

std::vector<ProcessInfo> processes(ChromiumRuntime& rt) {
    return vn::test::await_value<std::vector<ProcessInfo>>([&](auto done) { rt.process_infos(done); })
        .value_or(std::vector<ProcessInfo>{});
}

// The stand-in browser of odd_browser.mjs and one web view on it, labelled "main".
class OddBrowser : public ::testing::Test {
protected:
    void open(PageBridge bridge = PageBridge::none) {
        auto o = options_for((dir_.path() / "EBWebView").string(), &calls);
        o.launch.executable = VN_ODD_BROWSER;
        auto rt_made = ChromiumRuntime::start(o);
        ASSERT_TRUE(rt_made) << rt_made.error().message;
        rt = rt_made.value();
        WebViewOptions wo;
        wo.label = "main";
        wo.page_bridge = bridge;
        auto v_made = rt->create_webview(wo);
        ASSERT_TRUE(v_made) << v_made.error().message;
        v = v_made.value();
    }
    void TearDown() override {
        if (rt) rt->shutdown();
    }
    // What the stand-in browser answers to a script, after it has seen everything sent before.
    std::string ask(const std::string& script) {
        std::string answer;
        (void)v->execute_script(script, [&](const CallResult& r) { answer = r.ok() ? r.value() : r.error().message; });
        run_until([&] { return !answer.empty(); });
        return answer;
    }

    std::vector<Call> calls;
    std::shared_ptr<ChromiumRuntime> rt;
    std::shared_ptr<ShellWebView> v;

private:
    TempDir dir_;
};

}  // namespace

TEST(ChromiumRuntime, ServesLocalOriginBindsMainFrameAndReportsProcesses) {
    TempDir dir;
    std::vector<Call> calls;
    auto rt_made = ChromiumRuntime::start(options_for((dir.path() / "EBWebView").string(), &calls));
    ASSERT_TRUE(rt_made) << rt_made.error().message;
    auto rt = rt_made.value();
    WebViewOptions wo;
    wo.page_bridge = PageBridge::local_main_frame;
    wo.label = "main";
    wo.url = std::string(kOrigin) + "/index.html";
    wo.bounds = {10, 20, 640, 480};
    auto v_made = rt->create_webview(wo);
    ASSERT_TRUE(v_made) << v_made.error().message;
    auto v = v_made.value();
    ASSERT_TRUE(run_until([&] { return !calls.empty(); }));
    EXPECT_EQ(calls[0].label, "main");
    EXPECT_EQ(calls[0].payload, "main");
    EXPECT_EQ(calls[0].ctx.origin, kOrigin);
    EXPECT_EQ(calls[0].ctx.frame_id, v->main_frame_id());
    EXPECT_TRUE(calls[0].ctx.is_default);

    std::string title;
    ASSERT_TRUE(v->execute_script("document.title", [&](const CallResult& r) {
                     title = r.ok() ? r.value() : r.error().message;
                 }).ok());
    ASSERT_TRUE(run_until([&] { return !title.empty(); }));
    EXPECT_EQ(title, "\"loaded:true\"");
    std::string thrown;
    (void)v->execute_script("throw new Error('boom')",
                            [&](const CallResult& r) { thrown = r.ok() ? "ok" : r.error().message; });
    ASSERT_TRUE(run_until([&] { return !thrown.empty(); }));
    EXPECT_NE(thrown.find("boom"), std::string::npos);

    // The DevTools session: a call with completion and an event by name.
    std::vector<std::string> console;
    v->add_devtools_event_handler("Runtime.consoleAPICalled", [&](const std::string& p) { console.push_back(p); });
    bool enabled = false;
    v->call_devtools_method("Runtime.enable", "", [&](const CallResult& r) { enabled = r.ok(); });
    ASSERT_TRUE(run_until([&] { return enabled; }));
    (void)v->execute_script("console.log('hello-devtools')", nullptr);
    ASSERT_TRUE(run_until([&] { return !console.empty(); }));
    EXPECT_NE(console[0].find("hello-devtools"), std::string::npos);
    std::string bad;
    v->call_devtools_method("No.suchMethod", "{}",
                            [&](const CallResult& r) { bad = r.ok() ? "ok" : r.error().message; });
    ASSERT_TRUE(run_until([&] { return !bad.empty(); }));
    EXPECT_NE(bad, "ok");

    EXPECT_EQ(v->browser_process_id(), rt->browser_process_id());
    EXPECT_NE(rt->browser_process_id(), 0u);
    auto procs = processes(*rt);
    bool browser = false, renderer = false;
    for (auto& p : procs) {
        if (p.pid == rt->browser_process_id() && p.kind == 0) browser = true;
        if (p.kind == 1) renderer = true;
    }
    EXPECT_TRUE(browser);
    EXPECT_TRUE(renderer);
    // The page area is the size asked for, whatever the browser draws around it.
    EXPECT_EQ(vn::test::evaluate(*v, "[innerWidth, innerHeight]"), "[640,480]");
    EXPECT_EQ(v->url(), std::string(kOrigin) + "/index.html");
    // Stopping the browser on purpose is no process failure.
    int failures = 0;
    v->add_process_failed_handler([&](const ProcessFailedArgs&) { ++failures; });
    rt->shutdown();
    vn::test::run_for(std::chrono::milliseconds(200));
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(v->is_closed());
}

TEST(ChromiumRuntime, RendererCrashAndBrowserExitReachTheProcessFailedHandlers) {
    TempDir dir;
    std::vector<Call> calls;
    auto rt_made = ChromiumRuntime::start(options_for((dir.path() / "EBWebView").string(), &calls));
    ASSERT_TRUE(rt_made) << rt_made.error().message;
    auto rt = rt_made.value();
    WebViewOptions wo;
    wo.page_bridge = PageBridge::local_main_frame;
    wo.label = "a";
    wo.url = std::string(kOrigin) + "/";
    auto a_made = rt->create_webview(wo);
    wo.label = "b";
    wo.url = "about:blank";
    auto b_made = rt->create_webview(wo);
    ASSERT_TRUE(a_made && b_made) << a_made.error().message << b_made.error().message;
    auto a = a_made.value();
    auto b = b_made.value();
    std::vector<int> kinds_a, kinds_b;
    a->add_process_failed_handler([&](const ProcessFailedArgs& x) { kinds_a.push_back(x.kind); });
    b->add_process_failed_handler([&](const ProcessFailedArgs& x) { kinds_b.push_back(x.kind); });
    ASSERT_TRUE(run_until([&] { return !calls.empty(); }));
    a->call_devtools_method("Page.crash", "{}", nullptr);
    ASSERT_TRUE(run_until([&] { return !kinds_a.empty(); }));
    EXPECT_EQ(kinds_a[0], 1);
    // The crashed view comes back with a reload.
    calls.clear();
    ASSERT_TRUE(a->reload().ok());
    ASSERT_TRUE(run_until([&] { return !calls.empty(); }));

    bool exited = false;
    rt->set_browser_exited_handler([&] { exited = true; });
    kill(static_cast<pid_t>(rt->browser_process_id()), SIGKILL);
    ASSERT_TRUE(run_until([&] { return exited; }));
    EXPECT_EQ(kinds_a.back(), 0);
    ASSERT_EQ(kinds_b.size(), 1u);
    EXPECT_EQ(kinds_b[0], 0);
    EXPECT_TRUE(a->is_closed());
    EXPECT_EQ(rt->browser_process_id(), 0u);
    std::string after;
    a->call_devtools_method("Runtime.evaluate", "{\"expression\":\"1\"}",
                            [&](const CallResult& r) { after = r.ok() ? "ok" : r.error().message; });
    ASSERT_TRUE(run_until([&] { return !after.empty(); }));
    EXPECT_NE(after, "ok");
    EXPECT_FALSE(a->reload().ok());
    auto none = vn::test::await_value<std::vector<ProcessInfo>>([&](auto done) { rt->process_infos(done); });
    ASSERT_TRUE(none.has_value()) << "the list of a browser that is gone comes all the same";
    EXPECT_TRUE(none->empty());
}

TEST(ChromiumRuntime, BusyRendererIsReportedUnresponsiveOnceUntilItAnswersAgain) {
    TempDir dir;
    std::vector<Call> calls;
    auto o = options_for((dir.path() / "EBWebView").string(), &calls);
    // The test ticks the probe itself and keeps its clock, so a slow machine cannot pass for a hung renderer.
    o.renderer_probe_interval_ms = 0;
    auto now_us = std::make_shared<int64_t>(0);
    o.clock = [now_us] { return *now_us; };
    auto rt_made = ChromiumRuntime::start(o);
    ASSERT_TRUE(rt_made) << rt_made.error().message;
    auto rt = rt_made.value();
    WebViewOptions wo;
    wo.page_bridge = PageBridge::local_main_frame;
    wo.url = std::string(kOrigin) + "/";
    auto v_made = rt->create_webview(wo);
    ASSERT_TRUE(v_made) << v_made.error().message;
    auto v = v_made.value();
    ASSERT_TRUE(run_until([&] { return !calls.empty(); }));
    std::vector<int> kinds;
    v->add_process_failed_handler([&](const ProcessFailedArgs& a) { kinds.push_back(a.kind); });
    // Ticks five seconds of the probe's clock apart: ticks that each wait for the probe's answer, and ticks a
    // short loop run apart.
    auto answered_ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            *now_us += 5'000'000;
            if (!v->probe_tick() || !run_until([&] { return !v->probe_outstanding(); })) return false;
        }
        return true;
    };
    auto quick_ticks = [&](int n, int64_t apart_us = 5'000'000) {
        for (int i = 0; i < n; ++i) {
            *now_us += apart_us;
            v->probe_tick();
            vn::test::run_for(std::chrono::milliseconds(50));
        }
    };
    const std::string busy = "{ const end = Date.now() + 5000; while (Date.now() < end) {} }";

    ASSERT_TRUE(answered_ticks(4));
    EXPECT_TRUE(kinds.empty());
    // The probe waits behind a script that keeps the renderer busy for seconds. Ticks that come in a burst (a
    // loaded machine's late timers) are no time without an answer.
    (void)v->execute_script(busy, nullptr);
    quick_ticks(1);
    ASSERT_TRUE(v->probe_outstanding());
    quick_ticks(6, 1'000'000);
    EXPECT_TRUE(kinds.empty()) << "reported before 15 s without an answer";
    quick_ticks(4);
    EXPECT_EQ(kinds, std::vector<int>{2}) << "reported once 15 s have passed without an answer, once";
    // The late answer re-arms the probe; a renderer that answers raises nothing more.
    ASSERT_TRUE(run_until([&] { return !v->probe_outstanding(); }));
    ASSERT_TRUE(answered_ticks(4));
    EXPECT_EQ(kinds.size(), 1u);
    (void)v->execute_script(busy, nullptr);
    quick_ticks(4);
    EXPECT_EQ(kinds, (std::vector<int>{2, 2})) << "a new hang is reported again";
    ASSERT_TRUE(run_until([&] { return !v->probe_outstanding(); }));

    // A dialog that waits for the user is no hang.
    bool opened = false;
    v->add_devtools_event_handler("Page.javascriptDialogOpening", [&](const std::string&) { opened = true; });
    v->call_devtools_method("Page.enable", "{}", nullptr);
    (void)v->execute_script("setTimeout(() => confirm('sure?'), 0)", nullptr);
    ASSERT_TRUE(run_until([&] { return opened; }));
    quick_ticks(6);
    EXPECT_EQ(kinds.size(), 2u);
    bool handled = false;
    v->call_devtools_method("Page.handleJavaScriptDialog", "{\"accept\":true}",
                            [&](const CallResult& r) { handled = r.ok(); });
    ASSERT_TRUE(run_until([&] { return handled; }));
    ASSERT_TRUE(answered_ticks(2));
    EXPECT_EQ(kinds.size(), 2u);
    rt->shutdown();
}

// The browser's own pages cost a renderer each: an address bar's pop-up, which the browser loads at start for
// its own windows, is never loaded for the program's, which have no address bar. A browser given the usual
// feature list, started beside it, does load it: that one's pop-up is the clock for the check.
TEST(ChromiumRuntime, NoRendererStartsForAnAddressBarThatNoWindowHas) {
    TempDir dir;
    const std::string usual =
        usual_browser(dir,
                      "case $a in --disable-features=*) a=$(printf %s \"$a\" | sed -e 's/,WebUIOmniboxPopup//' "
                      "-e 's/,WebUIOmniboxAimPopup//');; esac\n"
                      "set -- \"$@\" \"$a\"");
    struct Browser {
        std::string profile;
        std::vector<Call> calls;
        std::shared_ptr<ChromiumRuntime> rt;
        std::shared_ptr<ShellWebView> view;
    };
    Browser ours, theirs;
    ours.profile = (dir.path() / "ours").string();
    theirs.profile = (dir.path() / "theirs").string();
    for (Browser* b : {&theirs, &ours}) {
        auto o = options_for(b->profile, &b->calls);
        if (b == &theirs) o.launch.executable = usual;
        auto made = ChromiumRuntime::start(o);
        ASSERT_TRUE(made) << made.error().message;
        b->rt = made.value();
        WebViewOptions wo;
        wo.page_bridge = PageBridge::local_main_frame;
        wo.label = "main";
        wo.url = std::string(kOrigin) + "/index.html";
        auto view = b->rt->create_webview(wo);
        ASSERT_TRUE(view) << view.error().message;
        b->view = view.value();
    }
    auto pop_ups = [](const Browser& b) { return vn::test::processes_with(b.profile, "--top-chrome-webui").size(); };
    EXPECT_TRUE(run_until([&] { return pop_ups(theirs) > 0; }, std::chrono::seconds(60)))
        << "the browser with the usual features loaded no pop-up: the check would see nothing";
    ASSERT_TRUE(run_until([&] { return !ours.calls.empty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(pop_ups(ours), 0u);
    EXPECT_EQ(vn::test::evaluate(*ours.view, "document.title"), "\"loaded:true\"");
    for (Browser* b : {&theirs, &ours}) b->rt->shutdown();
}

// The browser starts no crash handler for the program: the handlers of a browser keep their dumps in the crash
// folder under the configuration folder of its environment, which is told on their command line. Each browser
// here gets a home of its own, so a handler names the browser it serves and nothing lands in the user's home. A
// browser started without the program's crash switch, beside it, does start its handlers: the check would see
// them.
TEST(ChromiumRuntime, NoCrashHandlerRunsBesideTheBrowser) {
    TempDir dir;
    const std::string usual = usual_browser(dir, "[ \"$a\" = --disable-crashpad-for-testing ] || set -- \"$@\" \"$a\"");
    struct Browser {
        std::string profile, home;
        std::vector<Call> calls;
        std::shared_ptr<ChromiumRuntime> rt;
        std::shared_ptr<ShellWebView> view;
    };
    Browser ours, theirs;
    for (auto [b, name] : {std::pair{&theirs, "theirs"}, std::pair{&ours, "ours"}}) {
        b->profile = (dir.path() / name).string();
        b->home = (dir.path() / (std::string("home-") + name)).string();
        std::filesystem::create_directories(b->home);
        auto o = options_for(b->profile, &b->calls);
        if (b == &theirs) o.launch.executable = usual;
        // The browser reads its environment as it starts.
        vn::test::ScopedEnv home("HOME", b->home), config("XDG_CONFIG_HOME", b->home + "/.config"),
            chrome_config("CHROME_CONFIG_HOME", std::nullopt);
        auto made = ChromiumRuntime::start(o);
        ASSERT_TRUE(made) << made.error().message;
        b->rt = made.value();
        WebViewOptions wo;
        wo.page_bridge = PageBridge::local_main_frame;
        wo.url = std::string(kOrigin) + "/index.html";
        auto view = b->rt->create_webview(wo);
        ASSERT_TRUE(view) << view.error().message;
        b->view = view.value();
    }
    auto handlers = [](const Browser& b) {
        return vn::test::processes_with("--database=" + b.home + "/", "crashpad_handler");
    };
    EXPECT_TRUE(run_until([&] { return !handlers(theirs).empty(); }, std::chrono::seconds(60)))
        << "the browser without the crash switch started no crash handler: the check would see nothing";
    ASSERT_TRUE(run_until([&] { return !ours.calls.empty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(handlers(ours).size(), 0u);
    EXPECT_EQ(vn::test::evaluate(*ours.view, "document.title"), "\"loaded:true\"");
    EXPECT_FALSE(std::filesystem::exists(ours.home + "/.config/chromium/Crash Reports"));
    for (Browser* b : {&theirs, &ours}) b->rt->shutdown();
    // The handlers end with their browser; none stays behind the test.
    run_until([&] { return handlers(theirs).empty() && handlers(ours).empty(); }, std::chrono::seconds(15));
    for (const Browser* b : {&theirs, &ours})
        for (int pid : handlers(*b)) kill(pid, SIGKILL);
}

// The browser runs without a crash handler, and a helper process it would start on its own for sound fails
// without one: a page's sound and its media play all the same. Both clocks only move on while the sound is
// played out.
TEST(ChromiumRuntime, PagesPlaySoundAndMedia) {
    TempDir dir;
    std::vector<Call> calls;
    auto o = options_for((dir.path() / "EBWebView").string(), &calls);
    o.serve = [](const std::string& path) -> std::optional<ServedFile> {
        if (path != "/sound.html") return std::nullopt;
        return ServedFile{200, "text/html", R"(<!doctype html><title>sound</title><script>
            const tone = new AudioContext(), osc = tone.createOscillator();
            osc.connect(tone.destination);
            osc.start();
            // Ten seconds of 8-bit mono sound at 8 kHz.
            const n = 80000, wav = new DataView(new ArrayBuffer(44 + n));
            ['RIFF', 36 + n, 'WAVE', 'fmt ', 16, 0x10001, 8000, 8000, 0x80001, 'data', n].forEach((w, i) =>
                typeof w === 'string' ? [...w].forEach((c, j) => wav.setUint8(4 * i + j, c.charCodeAt(0)))
                                      : wav.setUint32(4 * i, w, true));
            new Uint8Array(wav.buffer, 44).fill(128);
            const media = new Audio(URL.createObjectURL(new Blob([wav], {type: 'audio/wav'})));
            media.play();
            const check = () => tone.currentTime > 1 && media.currentTime > 1 ? __vnTest('played')
                                                                                 : setTimeout(check, 50);
            check();
        </script>)"};
    };
    auto made = ChromiumRuntime::start(o);
    ASSERT_TRUE(made) << made.error().message;
    auto rt = made.value();
    WebViewOptions wo;
    wo.page_bridge = PageBridge::local_main_frame;
    wo.url = std::string(kOrigin) + "/sound.html";
    auto view = rt->create_webview(wo);
    ASSERT_TRUE(view) << view.error().message;
    EXPECT_TRUE(run_until([&] { return !calls.empty(); }, std::chrono::seconds(60)))
        << vn::test::evaluate(*view.value(), "JSON.stringify([tone.state, tone.currentTime, media.currentTime])");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].payload, "played");
    rt->shutdown();
}

TEST(ChromiumRuntime, SecondRuntimeOnTheSameProfileFailsClearly) {
    TempDir dir;
    std::vector<Call> calls;
    auto first_made = ChromiumRuntime::start(options_for((dir.path() / "EBWebView").string(), &calls));
    ASSERT_TRUE(first_made) << first_made.error().message;
    auto first = first_made.value();
    auto second = ChromiumRuntime::start(options_for((dir.path() / "EBWebView").string(), &calls));
    EXPECT_FALSE(second);
    EXPECT_NE(second.error().message.find("in use"), std::string::npos) << second.error().message;
    EXPECT_EQ(second.error().kind, vn::ErrorKind::already_running);
    first->shutdown();
}

// A profile another instance holds is not written to: its settings stay as that instance left them.
TEST(ChromiumRuntime, ProfileHeldByAnotherInstanceIsLeftAsItIs) {
    TempDir dir;
    const std::string profile = (dir.path() / "EBWebView").string();
    std::filesystem::create_directories(profile + "/Default");
    const std::string prefs = profile + "/Default/Preferences";
    const std::string settings = R"({"held":"elsewhere"})";
    std::ofstream(prefs) << settings;
    // Held through a description of its own, as another process holds it.
    const int held = ::open(vn::webview::profile_lock_path(profile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    std::vector<Call> calls;
    auto refused = ChromiumRuntime::start(options_for(profile, &calls));
    ::close(held);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, vn::ErrorKind::already_running) << refused.error().message;
    std::ifstream in(prefs);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), settings);
}

TEST(ChromiumRuntime, MissingBrowserExecutableFailsClearly) {
    TempDir dir;
    std::vector<Call> calls;
    auto o = options_for((dir.path() / "EBWebView").string(), &calls);
    o.launch.executable = (dir.path() / "no-such-browser").string();
    auto refused = ChromiumRuntime::start(o);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("not found"), std::string::npos) << refused.error().message;
}

TEST(ChromiumRuntime, BrowserEndsWhenItsHostIsKilled) {
    TempDir dir;
    std::string profile = (dir.path() / "EBWebView").string();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        std::vector<Call> calls;
        auto rt_made = ChromiumRuntime::start(options_for(profile, &calls));
        if (!rt_made) _exit(2);
        auto rt = rt_made.value();
        WebViewOptions wo;
        wo.page_bridge = PageBridge::local_main_frame;
        wo.url = std::string(kOrigin) + "/";
        auto v = rt->create_webview(wo);
        run_until([&] { return !calls.empty(); });
        char c = calls.empty() ? 'n' : 'y';
        if (write(ready[1], &c, 1) != 1) _exit(3);
        for (;;) g_main_context_iteration(nullptr, TRUE);
    }
    close(ready[1]);
    // Whatever fails below, the forked host and its browser do not stay behind.
    struct Reaper {
        pid_t pid;
        std::string profile;
        bool reaped = false;
        void reap() {
            if (reaped) return;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            reaped = true;
        }
        ~Reaper() {
            reap();
            for (int p : vn::test::processes_with(profile)) kill(p, SIGKILL);
        }
    } reaper{host, profile, false};
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_FALSE(vn::test::processes_with(profile).empty());
    reaper.reap();
    bool gone = run_until([&] { return vn::test::processes_with(profile).empty(); }, std::chrono::seconds(15));
    for (int pid : vn::test::processes_with(profile)) kill(pid, SIGKILL);
    EXPECT_TRUE(gone);
}

TEST_F(OddBrowser, BrowserEventsWithFieldsOfUnexpectedTypesAreDroppedAndLaterEventsStillArrive) {
    ASSERT_NO_FATAL_FAILURE(open(PageBridge::local_main_frame));
    std::string answer;
    ASSERT_TRUE(
        v->execute_script("odd", [&](const CallResult& r) { answer = r.ok() ? r.value() : r.error().message; }).ok());
    // The stand-in sends the events before the script's answer, each in a write of its own.
    ASSERT_TRUE(run_until([&] { return !answer.empty() && !calls.empty() && calls.back().payload == "after"; }));
    EXPECT_EQ(answer, "0");
    EXPECT_EQ(calls.back().ctx.origin, kOrigin);
    EXPECT_EQ(calls.back().ctx.frame_id, "F1");
    EXPECT_TRUE(calls.back().ctx.is_default);
    // An odd binding call names no known context, so it can never pass for the page.
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
        EXPECT_EQ(calls[i].ctx.origin, "") << calls[i].payload;
        EXPECT_FALSE(calls[i].ctx.is_default) << calls[i].payload;
    }
    EXPECT_EQ(v->url(), "about:blank");
    EXPECT_FALSE(v->is_closed());
}

TEST_F(OddBrowser, AMoveTheBrowserRefusesIsAFailureAndAMinimisedWindowIsRestoredFirst) {
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_TRUE(v->set_bounds({10, 20, 800, 600}).ok());
    // Minimised by the user: the window is restored before it is placed.
    bool minimised = false;
    v->call_devtools_method("Browser.setWindowBounds", R"({"windowId":1,"bounds":{"windowState":"minimized"}})",
                            [&](const CallResult& r) { minimised = r.ok(); });
    ASSERT_TRUE(run_until([&] { return minimised; }));
    auto placed = v->set_bounds({30, 40, 800, 600});
    EXPECT_TRUE(placed.ok()) << placed.error().message;
    // Refused: the answer says so.
    auto refused = v->set_bounds({-32000, -32000, 800, 600});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "the window cannot go there");
}

TEST_F(OddBrowser, TheLoopGoesOnWhileTheBrowserHoldsItsAnswersBack) {
    ASSERT_NO_FATAL_FAILURE(open(PageBridge::local_main_frame));
    std::string held;
    (void)v->execute_script("hold", [&](const CallResult& r) { held = r.ok() ? r.value() : r.error().message; });
    ASSERT_TRUE(run_until([&] { return !held.empty(); }));

    // The process list the browser never answers comes all the same, empty, once its time is up.
    auto listed = std::make_shared<std::optional<std::vector<ProcessInfo>>>();
    rt->process_infos([listed](std::vector<ProcessInfo> l) { *listed = std::move(l); });

    // The window's bounds are held back until a timer, a closure posted from another thread and a binding call
    // of the page have all run: the call can only return if the loop went on while it waited.
    std::vector<std::string> ran;
    auto has = [&](const std::string& what) { return std::find(ran.begin(), ran.end(), what) != ran.end(); };
    g_timeout_add(
        10,
        [](gpointer p) -> gboolean {
            static_cast<std::vector<std::string>*>(p)->push_back("timer");
            return G_SOURCE_REMOVE;
        },
        &ran);
    std::thread([&] { vn::post([&] { ran.push_back("posted"); }); }).join();
    (void)v->execute_script("bind", nullptr);
    bool released = false;
    const Rect bounds = [&] {
        vn::test::Watch watch([&] {
            const bool page_called = !calls.empty() && calls.back().payload == "during";
            if (!released && has("timer") && has("posted") && page_called) {
                released = true;
                (void)v->execute_script("release", nullptr);
            }
        });
        return v->current_bounds();
    }();
    EXPECT_TRUE(released) << "the loop stood still while the answer was held back";
    EXPECT_EQ(bounds.width, 800);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().ctx.origin, kOrigin);

    ASSERT_TRUE(run_until([&] { return listed->has_value(); }, std::chrono::seconds(60)));
    EXPECT_TRUE((*listed)->empty());
}

// The browser holds a view's calls while its document is being replaced and drops those it still holds when the
// view goes: closing the view settles them, on both of its sessions, with the closed view's error.
TEST_F(OddBrowser, ClosingAViewSettlesTheCallsTheBrowserHeldForIt) {
    ASSERT_NO_FATAL_FAILURE(open());
    std::optional<std::string> own, devtools;
    auto text = [](const CallResult& r) { return r.ok() ? r.value() : r.error().message; };
    ASSERT_TRUE(v->execute_script("never", [&](const CallResult& r) { own = text(r); }));
    v->call_devtools_method("Runtime.evaluate", R"({"expression":"never"})",
                            [&](const CallResult& r) { devtools = text(r); });
    // The browser answers in order: it has read both and holds them.
    EXPECT_EQ(ask("pressure"), "0");
    EXPECT_FALSE(own.has_value());
    EXPECT_FALSE(devtools.has_value());
    ASSERT_TRUE(v->close());
    ASSERT_TRUE(run_until([&] { return own && devtools; }));
    EXPECT_EQ(*own, "the web view is closed");
    EXPECT_EQ(*devtools, "the web view is closed");
}

TEST_F(OddBrowser, LowMemoryTargetIsSignalledAgainForEveryNewTopLevelDocument) {
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(ask("pressure"), "0");
    ASSERT_TRUE(v->set_memory_usage_target_level(MemoryUsageTargetLevel::low));
    EXPECT_EQ(ask("pressure"), "1");
    ask("navigate");
    EXPECT_EQ(ask("pressure"), "3") << "one more for each top-level document, none for a frame's";
    ASSERT_TRUE(v->set_memory_usage_target_level(MemoryUsageTargetLevel::normal));
    ask("navigate");
    EXPECT_EQ(ask("pressure"), "3");
}

// Frames of other sites run in renderers of their own and wait at their start: each gets the menu rule, and runs,
// whether its set-up came through or not; a worker runs and is let go; a frame whose set-up failed is let go, and
// a frame that went is forgotten with the frames inside it. None gets the runtime domain.
TEST_F(OddBrowser, FramesOfOtherSitesAreSetUpAndAlwaysLetRun) {
    ASSERT_NO_FATAL_FAILURE(open());
    // What the stand-in browser got for the frames' sessions: per session, the methods in order.
    auto log = [&] {
        std::map<std::string, std::vector<std::string>> out;
        const auto text = nlohmann::json::parse(ask("frames-log"), nullptr, false);
        if (!text.is_string()) return out;
        for (const auto& entry : nlohmann::json::parse(text.get<std::string>()))
            out[entry[0].get<std::string>()].push_back(entry.size() > 2 ? "detach " + entry[2].get<std::string>()
                                                                        : entry[1].get<std::string>());
        return out;
    };
    const std::vector<std::string> set_up = {"Page.enable", "Page.addScriptToEvaluateOnNewDocument",
                                             "Target.setAutoAttach", "Runtime.runIfWaitingForDebugger"};
    ask("frames");
    std::map<std::string, std::vector<std::string>> sent;
    EXPECT_TRUE(run_until([&] {
        sent = log();
        return sent["S-own"].size() == 2;
    })) << "the worker and the refused frame were not let go";
    EXPECT_EQ(sent["F-ok"], set_up);
    EXPECT_EQ(sent["F-inner"], set_up) << "a frame inside a frame of another site";
    EXPECT_EQ(sent["F-fail"], set_up);
    EXPECT_EQ(sent["W-1"], std::vector<std::string>{"Runtime.runIfWaitingForDebugger"});
    EXPECT_EQ(sent["S-own"], (std::vector<std::string>{"detach W-1", "detach F-fail"}));

    // The outer frame went: what its inner frame's session reports afterwards is nobody's business.
    ask("frames-gone");
    sent = log();
    EXPECT_EQ(sent.count("F-late"), 0u);
    EXPECT_EQ(sent["S-own"].size(), 2u);
    EXPECT_EQ(ask("pressure"), "0") << "the web view stopped answering";
}
