// The window shell with the program's setup hook against headless Chromium: the page from the embedded assets,
// the bridge and who may use it, the capability check, host events, child web views, the embed quality script.
#include <algorithm>
#include <cmath>
#include <regex>

#include "shell_fixture.h"

using nlohmann::json;
using vn::test::run_until;
using vn::test::ShellTest;
using namespace std::chrono_literals;

namespace {

std::string asset_path_containing(std::string_view part) {
    for (const auto& f : vn::shell::embedded_assets().files)
        if (f.path.find(part) != std::string_view::npos) return std::string(f.path);
    return {};
}

// The document requests of a web view that failed, as the browser reports them, from now on.
std::shared_ptr<std::vector<std::string>> failed_documents(const vn::shell::WebviewHandle& view) {
    auto failed = std::make_shared<std::vector<std::string>>();
    (void)view.with_webview([failed](vn::webview::PlatformWebView p) {
        auto wv = p.controller->webview();
        wv->add_devtools_event_handler("Network.loadingFailed", [failed](const std::string& params) {
            auto j = json::parse(params, nullptr, false);
            if (j.is_object() && j.value("type", "") == "Document") failed->push_back(j.value("errorText", ""));
        });
        wv->call_devtools_method("Network.enable", "{}", nullptr);
    });
    return failed;
}

// Where the main window's page is, whether it is still the document marked before, and whether the probe ran in it.
constexpr const char* kStillHome = "location.origin + ' ' + window.__vnStay + ' ' + typeof window.__probe";

}  // namespace

TEST_F(ShellTest, MainWindowShowsThePageFromTheEmbeddedAssets) {
    EXPECT_EQ(main_.label(), "main");
    EXPECT_TRUE(main_.is_window());
    EXPECT_EQ(main_.title(), "Vantrel YouTube");
    auto real = vn::test::window_geometry(main_);
    ASSERT_TRUE(real);
    EXPECT_EQ(std::vector<double>({real->inner_width, real->inner_height}), std::vector<double>({1100, 720}));
    EXPECT_EQ(main_.url(), "http://vantrel.localhost/index.html");
    EXPECT_EQ(app_.window_labels(), std::vector<std::string>{"main"});

    // Errors in the console from the very start of a load.
    std::vector<std::string> errors;
    bool enabled = false;
    ASSERT_TRUE(main_.with_webview([&](vn::webview::PlatformWebView p) {
        auto v = p.controller->webview();
        v->add_devtools_event_handler("Runtime.exceptionThrown", [&](const std::string& e) { errors.push_back(e); });
        v->add_devtools_event_handler("Runtime.consoleAPICalled", [&](const std::string& e) {
            if (json::parse(e).value("type", "") == "error") errors.push_back(e);
        });
        v->add_devtools_event_handler("Log.entryAdded", [&](const std::string& e) {
            if (json::parse(e)["entry"].value("level", "") == "error") errors.push_back(e);
        });
        v->call_devtools_method("Runtime.enable", "{}", nullptr);
        v->call_devtools_method("Log.enable", "{}", [&](const vn::webview::CallResult&) { enabled = true; });
    }));
    ASSERT_TRUE(run_until([&] { return enabled; }));
    // The document before the reload carries a mark, so that the wait below is for the new one.
    ASSERT_EQ(js(main_, "window.__beforeReload = true"), "true");
    ASSERT_TRUE(main_.reload());
    ASSERT_TRUE(wait_js(main_,
                        "!window.__beforeReload && document.readyState === 'complete' &&"
                        " document.getElementById('root').childElementCount > 0"));

    EXPECT_EQ(js(main_, "document.title"), "\"Vantrel\"");
    EXPECT_EQ(js(main_, "isSecureContext"), "true");
    EXPECT_EQ(js(main_, "location.origin"), "\"http://vantrel.localhost\"");
    std::string script = js(main_, "[...document.scripts].map(s => new URL(s.src).pathname).join(' ')");
    EXPECT_TRUE(std::regex_search(script, std::regex("/assets/index-[A-Za-z0-9_-]{8}\\.js"))) << script;
    std::string style = js(main_,
                           "[...document.styleSheets].filter(s => s.href && s.cssRules.length > 0)"
                           ".map(s => new URL(s.href).pathname).join(' ')");
    EXPECT_TRUE(std::regex_search(style, std::regex("/assets/index-[A-Za-z0-9_-]{8}\\.css"))) << style;

    std::string worker = asset_path_containing("heartbeatWorker");
    ASSERT_FALSE(worker.empty());
    // Loaded as a module worker and running: started against the local origin, it sends its first heartbeat at
    // once and reports the answer (the origin serves the page for any path); a worker that fails to load reports
    // an error instead.
    EXPECT_EQ(
        js(main_, "new Promise(done => { const w = new Worker('" + worker +
                      "', { type: 'module' }); w.onerror = () => done('error');"
                      " w.onmessage = e => { w.terminate(); done(JSON.stringify(e.data)); };"
                      " w.postMessage({ type: 'start', base: location.origin, token: 't', interval: 60000 }); })"),
        json(R"({"type":"ok"})").dump());
    EXPECT_EQ(js(main_, "fetch('" + worker + "').then(r => r.status + ' ' + r.headers.get('content-type'))"),
              "\"200 text/javascript\"");
    // A control error logged last arrives after every error the page logged before it.
    js(main_, "console.error('control error'), 1");
    const auto control = [&] {
        return std::find_if(errors.begin(), errors.end(),
                            [](const std::string& e) { return e.find("control error") != std::string::npos; });
    };
    ASSERT_TRUE(run_until([&] { return control() != errors.end(); }));
    errors.erase(control());
    for (const auto& e : errors) ADD_FAILURE() << "console error: " << e.substr(0, 600);

    // Smaller than its minimum inner size the main window does not get.
    // The page takes its new size a moment after the window.
    auto page_becomes = [&](std::vector<double> want) {
        return run_until([&] {
            real = vn::test::window_geometry(main_);
            return real && std::vector<double>({real->left, real->top, real->inner_width, real->inner_height}) == want;
        });
    };
    ASSERT_TRUE(main_.set_bounds(vn::shell::Rect{5, 6, 400, 900}));
    EXPECT_TRUE(page_becomes({5, 6, 880, 900}));
    ASSERT_TRUE(main_.set_bounds(vn::shell::Rect{5, 6, 1000, 300}));
    EXPECT_TRUE(page_becomes({5, 6, 1000, 560}));
}

TEST_F(ShellTest, BridgeAnswersTheMainPageAndNamesArgumentErrors) {
    EXPECT_EQ(js(main_, "window.__VANTREL__.invoke('echo', { a: 1, s: 'é\"' })"), R"({"a":1,"s":"é\""})");
    EXPECT_EQ(own_calls_, std::vector<std::string>{"echo@main"});
    const std::string rejected = ".then(v => 'ok ' + JSON.stringify(v), e => 'rejected ' + String(e))";
    EXPECT_EQ(js(main_, "window.__VANTREL__.invoke('needs_msg', {})" + rejected),
              "\"rejected invalid args `msg` for command `needs_msg`: missing required key msg\"");
    EXPECT_EQ(js(main_, "window.__VANTREL__.invoke('needs_msg', { msg: 5 })" + rejected),
              "\"rejected invalid args `msg` for command `needs_msg`: invalid type: integer, expected a string\"");
    EXPECT_EQ(js(main_, "window.__VANTREL__.invoke('no_such_command', {})" + rejected),
              "\"rejected command no_such_command not found\"");
    EXPECT_EQ(js(main_, "window.__VANTREL__.invoke('plugin:webview|create_webview_window', {})" + rejected),
              "\"rejected invalid args `options` for command `plugin:webview|create_webview_window`: missing "
              "required key options\"");
    // Malformed messages straight to the binding: dropped or answered, never a crash.
    js(main_,
       "for (const m of ['', 'x', '[]', '{\"id\":77}', '{\"id\":78,\"cmd\":5}', '{\"cmd\":\"echo\"}',"
       " '{\"id\":79,\"cmd\":\"echo\",\"args\":[1]}']) __vantrelInvoke(m); 1");
    // Nested a million levels deep, in the call and in what is read for its id.
    js(main_,
       "for (const d of [1e6, 2e6]) __vantrelInvoke('{\"id\":80,\"cmd\":\"echo\",\"args\":{\"a\":' +"
       " '['.repeat(d) + ']'.repeat(d) + '}}'); __vantrelInvoke('{\"id\":' + '['.repeat(1e6)); 1");
    EXPECT_EQ(js(main_, "window.__VANTREL__.invoke('echo', { after: true })"), R"({"after":true})");
    EXPECT_EQ(own_calls_.size(), 5u);
}

TEST_F(ShellTest, ArgumentsOfTheWrongTypeFailTheCallNeverTheHost) {
    const std::string rejected = ".then(v => 'ok ' + JSON.stringify(v), e => 'rejected ' + String(e))";
    struct Case {
        const char* call;
        const char* answer;
    } cases[] = {
        {"'plugin:process|exit', { code: 'x' }",
         "rejected invalid args `code` for command `plugin:process|exit`: invalid type: string, expected an integer"},
        {"'plugin:process|exit', { code: 1e12 }",
         "rejected invalid args `code` for command `plugin:process|exit`: the exit code is out of range"},
        {"'plugin:webview|create_webview_window', { options: { label: 'w', url: 'about:blank', title: 5 } }",
         "rejected invalid args `title` for command `plugin:webview|create_webview_window`: invalid type: integer, "
         "expected a string"},
        {"'plugin:webview|create_webview_window', { options: { label: 'w', url: 'about:blank', width: 'wide' } }",
         "rejected invalid args `width` for command `plugin:webview|create_webview_window`: invalid type: string, "
         "expected a number"},
        {"'plugin:webview|create_webview_window', { options: { label: 'w', url: 'about:blank', focus: 1 } }",
         "rejected invalid args `focus` for command `plugin:webview|create_webview_window`: invalid type: integer, "
         "expected a boolean"},
        {"'plugin:window|close', { label: 7 }",
         "rejected invalid args `label` for command `plugin:window|close`: invalid type: integer, expected a string"},
        {"'plugin:event|listen', { event: 'x', handler: 'h' }",
         "rejected invalid args `handler` for command `plugin:event|listen`: invalid type: string, expected an "
         "integer"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(js(main_, std::string("window.__VANTREL__.invoke(") + c.call + ")" + rejected), json(c.answer).dump())
            << c.call;
    // A handler of the program's own that throws fails its call.
    std::string thrown = js(main_, "window.__VANTREL__.invoke('throws', {})" + rejected);
    EXPECT_EQ(thrown.rfind("\"rejected command throws failed", 0), 0u) << thrown;
    EXPECT_EQ(app_.window_labels(), std::vector<std::string>{"main"});
    EXPECT_EQ(app_.exit_code(), 0);
    EXPECT_EQ(js(main_, "window.__VANTREL__.invoke('echo', { alive: true })"), R"({"alive":true})");
}

TEST_F(ShellTest, CallsFromForeignFramesWindowsAndPagesNeverReachTheHost) {
    const std::string http = std::to_string(server_.http_port());
    (void)http;
    js(main_, R"(window.__reports = {};
      addEventListener('message', e => { if (e.data && e.data.href) window.__reports[e.data.href] = e.data; });
      const call = `try { __vantrelInvoke(JSON.stringify({ id: 1, cmd: 'echo', args: { from: 'frame' } })); } catch (e) {}`;
      for (const src of ['http://other.example/frame', 'http://vantrel.localhost.example.com/frame',
                         'https://secure.example/frame']) {
        const f = document.createElement('iframe'); f.src = src; document.body.appendChild(f);
      }
      const d = document.createElement('iframe');
      d.src = 'data:text/html,<script>' + encodeURIComponent(call) + '</script>';
      document.body.appendChild(d);
      const s = document.createElement('iframe'); s.srcdoc = '<script>' + call + '</script>'; document.body.appendChild(s);
      const b = document.createElement('iframe'); document.body.appendChild(b);
      b.contentWindow.eval(call);
      1)");
    ASSERT_TRUE(wait_js(main_, "Object.keys(window.__reports).length === 3"))
        << js(main_, "window.__reports") << frame_tree();
    EXPECT_EQ(js(main_, "Object.values(window.__reports).map(r => r.bridge).join()"),
              "\"undefined,undefined,undefined\"");

    // A top-level page of another origin, and a second window that shows the program's own page.
    vn::shell::WebviewWindowSettings other;
    other.label = "other";
    other.url = "http://other.example/top";
    auto other_window = app_.create_webview_window(other);
    ASSERT_TRUE(other_window) << other_window.error().message;
    ASSERT_TRUE(wait_js(*other_window, "window.__probe && window.__probe.bridge === 'undefined'"));

    vn::shell::WebviewWindowSettings second;
    second.label = "second";
    auto second_window = app_.create_webview_window(second);
    ASSERT_TRUE(second_window) << second_window.error().message;
    // The page API is there from the document's start, the binding it calls a moment later.
    ASSERT_TRUE(wait_js(*second_window, "!!window.__VANTREL__ && typeof window.__vantrelInvoke === 'function'"));
    const std::string rejected = ".then(v => 'ok', e => 'rejected ' + String(e))";
    EXPECT_EQ(js(*second_window, "window.__VANTREL__.invoke('echo', {})" + rejected),
              "\"rejected command echo not allowed on window \\\"second\\\"\"");
    std::string refused =
        js(*second_window, "window.__VANTREL__.invoke('plugin:window|get_all_windows', {})" + rejected);
    EXPECT_NE(refused.find("not allowed on window \\\"second\\\""), std::string::npos) << refused;

    // The main window itself never leaves the program's own origin: the foreign page never runs in it. A call of
    // the page reaches the host before the answer of the evaluation that made it (the control, from the program's
    // own page).
    own_calls_.clear();
    js(main_,
       "window." + std::string(vn::shell::kBindingName) + "(JSON.stringify({ id: 99, cmd: 'echo', args: {} })); 1");
    EXPECT_EQ(own_calls_, std::vector<std::string>{"echo@main"}) << "the control call";
    own_calls_.clear();
    auto failed = failed_documents(main_);
    js(main_, "window.__vnStay = 1; location.href = 'http://other.example/away'; 1");
    ASSERT_TRUE(run_until([&] { return !failed->empty(); }, 20s)) << "the navigation was never tried";
    EXPECT_EQ(js(main_, kStillHome), "\"http://vantrel.localhost 1 undefined\"");
    EXPECT_TRUE(own_calls_.empty()) << own_calls_.front();
}

TEST_F(ShellTest, OriginOfTheMainWindowsPageMustMatchInSchemeHostAndPort) {
    const std::string http = std::to_string(server_.http_port());
    const std::string https = std::to_string(server_.port());
    // The probe page tries the binding as soon as it loads; none of these is the program's own origin, and the main
    // window goes to none of them.
    auto refused = failed_documents(main_);
    js(main_, "window.__vnStay = 1; 1");
    for (const std::string& url :
         {"https://vantrel.localhost:" + https + "/top", "http://vantrel.localhost:" + http + "/top",
          std::string("http://vantrel.localhost.example.com/top")}) {
        const size_t before = refused->size();
        js(main_, "location.href = '" + url + "'; 1");
        EXPECT_TRUE(run_until([&] { return refused->size() > before; }, 20s)) << url << ": never tried";
        EXPECT_EQ(js(main_, kStillHome), "\"http://vantrel.localhost 1 undefined\"") << url;
    }
    // A new document of its own origin has its bridge; the host has seen no call before this one.
    js(main_, "location.href = 'http://vantrel.localhost/index.html'; 1");
    ASSERT_TRUE(wait_js(main_,
                        "location.origin === 'http://vantrel.localhost' && !window.__vnStay && !!window.__VANTREL__ &&"
                        " typeof window.__vantrelInvoke === 'function'"));
    EXPECT_EQ(js(main_, "window.__VANTREL__.invoke('echo', { home: true })"), R"({"home":true})");
    EXPECT_EQ(std::count(own_calls_.begin(), own_calls_.end(), "echo@main"), 1);
}

TEST_F(ShellTest, CapabilityListDecidesTheShellCommandsOfThePage) {
    const std::string answer = ".then(v => 'ok ' + JSON.stringify(v), e => 'rejected ' + String(e))";
    EXPECT_EQ(js(main_, "window.__VANTREL__.invoke('plugin:window|get_all_windows', {})" + answer),
              "\"ok [\\\"main\\\"]\"");
    std::string update = js(main_, "window.__VANTREL__.invoke('plugin:updater|check', {})" + answer);
    EXPECT_EQ(update.find("not allowed"), std::string::npos) << update;
    for (const char* refused : {"plugin:window|show", "plugin:window|hide", "plugin:window|set_position",
                                "plugin:window|set_size", "plugin:window|create", "plugin:webview|create_webview"}) {
        std::string r =
            js(main_, std::string("window.__VANTREL__.invoke('") + refused + "', { label: 'main' })" + answer);
        EXPECT_NE(r.find(std::string("rejected ") + (refused + 7) + " not allowed"), std::string::npos)
            << refused << ": " << r;
    }
    std::string granted_only = js(main_, "window.__VANTREL__.invoke('plugin:menu|new', {})" + answer);
    EXPECT_NE(granted_only.find("not available"), std::string::npos) << granted_only;

    // The sign-in window: created, listed, focused and closed by label; its end reaches a listening page.
    js(main_,
       "window.__destroyed = []; window.__VANTREL__.listen('window-destroyed', l => window.__destroyed.push(l)); 1");
    EXPECT_EQ(
        js(main_,
           "window.__VANTREL__.invoke('plugin:webview|create_webview_window', { options: { label: 'youtube-oauth',"
           " url: 'https://secure.example/signin', title: 'Entrar com YouTube', width: 520, height: 760,"
           " resizable: true, focus: true } })" +
               answer),
        "\"ok null\"");
    auto signin = app_.get_webview_window("youtube-oauth");
    ASSERT_TRUE(signin);
    EXPECT_EQ(signin->title(), "Entrar com YouTube");
    std::optional<vn::test::WindowGeometry> signin_real;
    EXPECT_TRUE(run_until([&] {
        signin_real = vn::test::window_geometry(*signin);
        return signin_real && signin_real->inner_width == 520 && signin_real->inner_height == 760;
    })) << "the sign-in page is not 520 x 760";
    EXPECT_EQ(js(main_, "window.__VANTREL__.invoke('plugin:window|get_all_windows', {})" + answer),
              "\"ok [\\\"main\\\",\\\"youtube-oauth\\\"]\"");
    EXPECT_EQ(js(main_, "window.__VANTREL__.invoke('plugin:window|set_focus', { label: 'youtube-oauth' })" + answer),
              "\"ok null\"");
    // The sign-in page gets everything refused, even from a page of the program's own origin.
    EXPECT_EQ(js(main_, "window.__VANTREL__.invoke('plugin:window|close', { label: 'youtube-oauth' })" + answer),
              "\"ok null\"");
    EXPECT_FALSE(app_.get_webview_window("youtube-oauth"));
    ASSERT_TRUE(wait_js(main_, "window.__destroyed.join() === 'youtube-oauth'"));
}

TEST_F(ShellTest, PageOpensOnlyWebAddressesInWindows) {
    const std::string answer = ".then(v => 'ok ' + JSON.stringify(v), e => 'rejected ' + String(e))";
    auto open = [&](const std::string& label, const std::string& url) {
        return js(main_, "window.__VANTREL__.invoke('plugin:webview|create_webview_window', { options: { label: " +
                             json(label).dump() + ", url: " + json(url).dump() + " } })" + answer);
    };
    const std::string refused =
        "\"rejected plugin:webview|create_webview_window: only http and https addresses can be opened in a window\"";
    for (const char* url : {"file:///etc/passwd", "data:text/html,<b>x</b>", "chrome://settings", "javascript:alert(1)",
                            "about:blank", "view-source:https://secure.example/", " https://secure.example/",
                            "filesystem:https://secure.example/x", " file:///etc/passwd", "JavaScript:alert(1)"}) {
        EXPECT_EQ(open("kick-oauth", url), refused) << url;
        EXPECT_EQ(app_.window_labels(), std::vector<std::string>{"main"}) << url;
    }
    const std::string http = "http://127.0.0.1:" + std::to_string(server_.http_port()) + "/";
    for (const std::string& url : {http, std::string("HTTPS://secure.example/signin"), std::string("index.html")}) {
        EXPECT_EQ(open("twitch-oauth", url), "\"ok null\"") << url;
        auto w = app_.get_webview_window("twitch-oauth");
        ASSERT_TRUE(w) << url;
        ASSERT_TRUE(w->close());
    }
}

TEST_F(ShellTest, HostEventsReachOnlyPagesThatListen) {
    // Only the test's own events count: the host's memory watch sends its figures too, on its own schedule.
    js(main_,
       "window.__got = []; window.__id = window.__VANTREL__.listen('mem-debug', p => {"
       " if (/^procs=[345] total=1[234]0MB$/.test(p)) window.__got.push(p); }); 1");
    // The listen call has reached the host once a later call has come back.
    js(main_, "window.__VANTREL__.invoke('echo', {})");
    app_.emit("mem-debug", "procs=3 total=120MB");
    app_.emit("mem-reload", 4200);
    ASSERT_TRUE(wait_js(main_, "window.__got.length === 1"));
    EXPECT_EQ(js(main_, "window.__got[0]"), "\"procs=3 total=120MB\"");

    vn::shell::WebviewWindowSettings second;
    second.label = "second";
    auto w = app_.create_webview_window(second);
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_js(*w, "!!window.__VANTREL__"));
    js(*w, "window.__got = []; window.__VANTREL__.listen('mem-debug', p => window.__got.push(p)); 1");
    js(*w, "window.__VANTREL__.invoke('echo', {}).catch(() => 0)");

    // From another thread, as the memory watch sends it.
    std::thread([app = app_] { app.emit("mem-debug", "procs=4 total=130MB"); }).join();
    ASSERT_TRUE(wait_js(main_, "window.__got.length === 2"));
    // The host sent the event to every page in one go, so a script it sent the second window ran before this
    // later evaluation there.
    EXPECT_EQ(js(*w, "window.__got.length"), "0");

    // Once the main page no longer listens, the event does not come; a control event it still listens to, sent
    // after it, comes and shows that it would have.
    js(main_, "window.__control = 0; window.__VANTREL__.listen('mem-reload', () => window.__control++); 1");
    js(main_, "window.__VANTREL__.unlisten('mem-debug', window.__id); 1");
    app_.emit("mem-debug", "procs=5 total=140MB");
    app_.emit("mem-reload", 1);
    ASSERT_TRUE(wait_js(main_, "window.__control === 1"));
    EXPECT_EQ(js(main_, "window.__got.length"), "2") << js(main_, "JSON.stringify(window.__got)");
}

TEST_F(ShellTest, ChildWebviewSitsAtItsRectangleAndRunsItsClosureOnTheMainThread) {
    const auto main_thread = std::this_thread::get_id();
    bool hooked_on_main = false;
    vn::shell::ChildWebviewSettings child;
    child.label = "live-twitch-somebody";
    child.url = "http://other.example/live";
    child.init_scripts.push_back(
        {"window.__mainOnly = (window.__mainOnly || 0) + 1;", vn::webview::ScriptFrames::main_only});
    std::optional<vn::Result<vn::shell::WebviewHandle>> created;
    // Created from a task of the task runtime, which waits while the main thread does the work.
    app_.spawn([&, app = app_] {
        created.emplace(
            app.add_child_webview("main", child, vn::shell::Rect{0, 0, 1, 1}, [&](vn::webview::PlatformWebView p) {
                hooked_on_main = std::this_thread::get_id() == main_thread && p.controller && p.environment &&
                                 p.environment->browser_process_id() != 0;
            }));
    });
    ASSERT_TRUE(run_until([&] { return created.has_value(); }));
    ASSERT_TRUE(*created) << created->error().message;
    ASSERT_TRUE(run_until([&] { return hooked_on_main; }));
    auto view = app_.get_webview("live-twitch-somebody");
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->is_window());
    EXPECT_EQ(view->window_label(), "main");
    EXPECT_FALSE(app_.get_webview_window("live-twitch-somebody"));
    EXPECT_EQ(app_.window_labels(), std::vector<std::string>{"main"});
    EXPECT_EQ(app_.webviews().size(), 2u);
    std::optional<vn::test::WindowGeometry> placed;
    EXPECT_TRUE(run_until([&] {
        placed = vn::test::window_geometry(*view);
        return placed && placed->inner_width == 1 && placed->inner_height == 1;
    })) << "the new child's page is not 1 x 1";
    // Without a display the child is a window of its own over the parent's page.
    ASSERT_TRUE(view->set_bounds(vn::shell::Rect{10, 20, 300, 200}));
    auto parent = vn::test::window_geometry(main_);
    ASSERT_TRUE(parent);
    EXPECT_TRUE(run_until([&] {
        placed = vn::test::window_geometry(*view);
        return placed && placed->left == parent->left + 10 && placed->top == parent->top + 20 &&
               placed->inner_width == 300 && placed->inner_height == 200;
    })) << "the child is not at its rectangle";
    ASSERT_TRUE(wait_js(*view, "window.__probe && window.__probe.bridge === 'undefined'"));
    EXPECT_EQ(js(*view, "window.__mainOnly"), "1");
    EXPECT_TRUE(own_calls_.empty());

    EXPECT_TRUE(view->set_skip_taskbar(true));
    EXPECT_TRUE(main_.set_skip_taskbar(true));
    EXPECT_TRUE(main_.skip_taskbar());
    ASSERT_TRUE(main_.set_position(vn::shell::PhysicalPosition{-32000, -32000}));
    auto real = vn::test::window_geometry(main_);
    ASSERT_TRUE(real);
    EXPECT_EQ(std::vector<double>({real->left, real->top}), std::vector<double>({-32000, -32000}));
    ASSERT_TRUE(main_.center());
    real = vn::test::window_geometry(main_);
    ASSERT_TRUE(real);
    // Centred on the screen the page sees (the browser's own without a display), the whole window counted.
    const json area =
        json::parse(js(main_, "[screen.availLeft, screen.availTop, screen.availWidth, screen.availHeight]"));
    EXPECT_EQ(real->left, std::floor(area[0].get<double>() + (area[2].get<double>() - real->width) / 2));
    EXPECT_EQ(real->top, std::floor(area[1].get<double>() + (area[3].get<double>() - real->height) / 2));

    // Even the program's own page, shown in a child web view, has no bridge: nothing there could be answered.
    vn::shell::ChildWebviewSettings local;
    local.label = "live-local";
    local.url = "index.html";
    auto local_view = app_.add_child_webview("main", local, vn::shell::Rect{0, 0, 300, 300});
    ASSERT_TRUE(local_view);
    ASSERT_TRUE(
        wait_js(*local_view, "location.origin === 'http://vantrel.localhost' && document.readyState === 'complete'"));
    EXPECT_EQ(js(*local_view, "typeof window.__VANTREL__ + ' ' + typeof window.__vantrelInvoke"),
              "\"undefined undefined\"");
    EXPECT_TRUE(own_calls_.empty());

    ASSERT_TRUE(view->close());
    EXPECT_FALSE(app_.get_webview("live-twitch-somebody"));
    EXPECT_FALSE(view->eval("1"));
    EXPECT_FALSE(view->with_webview([](vn::webview::PlatformWebView) {}));
    EXPECT_FALSE(app_.add_child_webview("nope", child, vn::shell::Rect{0, 0, 1, 1}));
}

TEST_F(ShellTest, EmbedQualityScriptActsOnlyInYouTubeEmbedFrames) {
    js(main_, R"(window.__reports = {};
      addEventListener('message', e => { if (e.data && e.data.href) window.__reports[e.data.href] = e.data; });
      for (const src of ['https://www.youtube.com/embed/a', 'https://youtube.com/embed/b',
                         'https://www.youtube-nocookie.com/embed/c', 'https://m.youtube.com/watch?v=x',
                         'https://notyoutube.com/embed/d', 'https://youtube.com.evil.test/embed/e',
                         'https://secure.example/embed/f']) {
        const f = document.createElement('iframe'); f.src = src; document.body.appendChild(f);
      }
      1)");
    ASSERT_TRUE(wait_js(main_,
                        "Object.keys(window.__reports).length === 7 && "
                        "Object.values(window.__reports).every(r => r.at > 6000) && "
                        "Object.values(window.__reports).filter(r => r.calls.length >= 4).length === 3",
                        40s))
        << js(main_, "window.__reports");
    auto reports = json::parse(js(main_, "window.__reports"));
    for (const char* yes : {"https://www.youtube.com/embed/a", "https://youtube.com/embed/b",
                            "https://www.youtube-nocookie.com/embed/c"}) {
        const auto& r = reports[yes];
        ASSERT_TRUE(r["ls"].is_string()) << yes;
        auto stored = json::parse(r["ls"].get<std::string>());
        std::vector<std::string> keys;
        for (auto it = stored.begin(); it != stored.end(); ++it) keys.push_back(it.key());
        EXPECT_NE(r["ls"].get<std::string>().find("{\"data\":"), std::string::npos);
        EXPECT_EQ(stored["data"], "{\"quality\":144,\"previousQuality\":144}");
        EXPECT_EQ(stored["expiration"].get<int64_t>() - stored["creation"].get<int64_t>(), 2592000000LL);
        // Every 2500 ms from the document's start, both methods, "tiny".
        std::vector<int> ranges, qualities;
        for (const auto& c : r["calls"]) {
            if (c[0] == "range") {
                EXPECT_EQ(c[1], "tiny");
                EXPECT_EQ(c[2], "tiny");
                ranges.push_back(c[3].get<int>());
            } else {
                EXPECT_EQ(c[1], "tiny");
                qualities.push_back(c[2].get<int>());
            }
        }
        ASSERT_GE(ranges.size(), 2u) << yes << " " << r["calls"].dump();
        ASSERT_EQ(qualities.size(), ranges.size()) << yes;
        // Times count from the navigation's start; the document, and with it the script, begins once the
        // response has started. A busy machine delays timers, never advances them, so only the lower bound
        // holds here; the exact schedule is shown under virtual time below.
        const int response = r["response"].get<int>();
        EXPECT_GE(ranges[0], 2500) << yes;
        EXPECT_GE(ranges[0] - response, 2300) << yes;
        EXPECT_GT(ranges[1], ranges[0]) << yes;
    }
    for (const char* no : {"https://m.youtube.com/watch?v=x", "https://notyoutube.com/embed/d",
                           "https://youtube.com.evil.test/embed/e", "https://secure.example/embed/f"}) {
        EXPECT_TRUE(reports[no]["ls"].is_null()) << no;
        EXPECT_TRUE(reports[no]["calls"].empty()) << no;
    }
    EXPECT_EQ(js(main_, "localStorage.getItem('yt-player-quality')"), "null");
}

TEST_F(ShellTest, EmbedQualityStepsTwelveTimesThenEveryMinute) {
    // Virtual time runs the frame's timers without waiting for them.
    vn::shell::WebviewWindowSettings s;
    s.label = "virtual";
    s.url = "about:blank";
    s.init_scripts.push_back({vn::embed_quality_script(), vn::webview::ScriptFrames::all});
    auto w = app_.create_webview_window(s);
    ASSERT_TRUE(w) << w.error().message;
    bool expired = false;
    bool set = false;
    ASSERT_TRUE(w->with_webview([&](vn::webview::PlatformWebView p) {
        auto v = p.controller->webview();
        v->add_devtools_event_handler("Emulation.virtualTimeBudgetExpired",
                                      [&](const std::string&) { expired = true; });
        v->call_devtools_method("Page.navigate", R"({"url":"https://www.youtube.com/embed/virtual"})", nullptr);
        v->call_devtools_method("Emulation.setVirtualTimePolicy",
                                R"({"policy":"pauseIfNetworkFetchesPending","budget":126000})",
                                [&](const vn::webview::CallResult& r) { set = r.ok(); });
    }));
    ASSERT_TRUE(run_until([&] { return set; }));
    ASSERT_TRUE(run_until([&] { return expired; }, 60s));
    auto calls = json::parse(js(*w, "window.__probe.calls"), nullptr, false);
    ASSERT_TRUE(calls.is_array());
    std::vector<int> at;
    for (const auto& c : calls)
        if (c[0] == "range") at.push_back(c[3].get<int>());
    ASSERT_FALSE(at.empty());
    std::string times;
    for (int t : at) times += std::to_string(t) + " ";
    // Twelve steps 2.5 s apart, then one a minute: 60 s and 120 s after the start.
    ASSERT_EQ(at.size(), 14u) << times;
    for (size_t i = 1; i < 12; ++i) EXPECT_NEAR(at[i] - at[i - 1], 2500, 50) << times;
    EXPECT_NEAR(at[12] - at[0], 57500, 100) << times;
    EXPECT_NEAR(at[13] - at[12], 60000, 100) << times;
}

TEST_F(ShellTest, ClosingTheLastWindowEndsTheProgramWithCodeZero) {
    app_.exit(42);  // anything but 0, to see exit(0) happen
    vn::shell::WebviewWindowSettings signin;
    signin.label = "youtube-oauth";
    signin.url = "https://secure.example/signin";
    auto w = app_.create_webview_window(signin);
    ASSERT_TRUE(w);
    // A sign-in window still open keeps the program running without its main window.
    ASSERT_TRUE(main_.close());
    EXPECT_FALSE(vn::main_window(app_));
    EXPECT_EQ(app_.exit_code(), 42);
    ASSERT_TRUE(w->close());
    EXPECT_EQ(app_.exit_code(), 0);
    EXPECT_TRUE(app_.window_labels().empty());
}
