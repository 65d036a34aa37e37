// One pass of the memory watch in the real window shell with the program's page: the page hears mem-debug.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <thread>

#include "main/context.h"
#include "main/log.h"
#include "main/setup.h"
#include "quality/guard.h"
#include "shell/app.h"
#include "support/browser.h"
#include "support/log_folder.h"

namespace vn {
namespace {

using test::run_until;

[[noreturn]] void fail(const shell::AppHandle& app, const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    app.exit(1);
    std::_Exit(1);
}

[[noreturn]] void one_pass_reaches_the_page(const std::filesystem::path& folder) {
    auto built = shell::Builder().build(build_context(shell::embedded_assets()));
    if (!built) std::_Exit(2);
    const shell::AppHandle app = built.value();
    app.set_webview_data_dir((folder / "EBWebView").string());
    shell::WebviewWindowSettings settings;
    settings.label = "main";
    settings.url = "index.html";
    settings.title = "Vantrel";
    auto window = app.create_webview_window(settings);
    if (!window) fail(app, "no window: " + window.error().message);
    if (!window->with_webview(hook_webview_closure(app, guard_log()))) fail(app, "no hooks");

    std::shared_ptr<webview::WebView> view;
    (void)window->with_webview([&](webview::PlatformWebView p) { view = p.controller->webview(); });
    if (!view) fail(app, "no web view");
    // listen() registers with the host in the background; a second registration of the same handler is
    // answered only after the host has recorded it, and the first one went ahead of it. The page API is there
    // from the document's start, the binding it calls a moment later.
    const std::string listen =
        "typeof window.__vantrelInvoke !== 'function' ? 1 : (() => {"
        "window.__memDebug = []; window.__listening = false;"
        "{ const id = window.__VANTREL__.listen('mem-debug', p => window.__memDebug.push(p));"
        "  window.__VANTREL__.invoke('plugin:event|listen', { event: 'mem-debug', handler: id })"
        "    .then(() => { window.__listening = true; }); } return 0; })()";
    if (!run_until([&] { return test::evaluate(*view, listen) == "0"; })) fail(app, "the page has no bridge");
    if (!run_until([&] { return test::evaluate(*view, "window.__listening") == "true"; })) {
        fail(app, "the host never confirmed the listener");
    }

    // A clock that stands still: the pass reports "up=0s" however long the machine takes.
    const auto start = std::chrono::steady_clock::now();
    MemWatch watch(static_cast<std::uint32_t>(getpid()), [start] { return start; });
    const auto snapshot = new_process_snapshot();
    std::atomic<bool> done{false};
    std::thread pass([&] {
        mem_watch_pass(app, watch, *snapshot, log_line);
        done = true;
    });
    std::string seen;
    const bool heard = run_until([&] {
        seen = test::evaluate(*view, "JSON.stringify(window.__memDebug)");
        return done && seen != "\"[]\"" && !seen.empty();
    });
    pass.join();
    if (!heard) fail(app, "the page heard nothing: " + seen);

    // One event, "procs=N total=MMB": the host, the browser and at least one renderer were measured.
    const std::string events = nlohmann::json::parse(nlohmann::json::parse(seen).get<std::string>())[0];
    std::smatch m;
    if (!std::regex_match(events, m, std::regex("procs=(\\d+) total=(\\d+)MB")) || std::stoi(m[1]) < 3 ||
        std::stoi(m[2]) < 1) {
        fail(app, "unexpected payload: " + seen);
    }
    bool logged = false;
    std::ifstream log(log_dir() / "mem-watch.log");
    for (std::string line; std::getline(log, line);) {
        logged |= line == "up=0s procs=" + std::string(m[1]) + " total=" + std::string(m[2]) + "MB";
    }
    if (!logged) fail(app, "no measurement line in the log");
    std::fprintf(stderr, "mem-debug reached the page: %s\n", events.c_str());
    app.exit(0);
    std::_Exit(0);
}

TEST(MemWatchInTheApp, OneListedPassReachesThePage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::LogFolder folder;
    EXPECT_EXIT(one_pass_reaches_the_page(folder.path()), ::testing::ExitedWithCode(0),
                "mem-debug reached the page: procs=");
}

}  // namespace
}  // namespace vn
