// Helpers for tests that drive the GLib main loop: wait for a condition with a deadline, temporary folders.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include <glib.h>

#include "webview/browser_args.h"

namespace vn::testing {

// Runs the default main context until cond() holds or the time is up; returns cond().
inline bool run_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return cond();
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

// Runs the loop for a while (to see that something does NOT happen).
inline void run_for(std::chrono::milliseconds span) {
    run_until([] { return false; }, span);
}

struct TempDir {
    std::string path;
    TempDir() {
        gchar* p = g_dir_make_tmp("vn-test-XXXXXX", nullptr);
        path = p ? p : "/tmp";
        g_free(p);
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + path + "'";
        int rc = std::system(cmd.c_str());
        (void)rc;
    }
};

// Switches every test browser gets: frames stay in the page's renderer, nothing goes to the network.
inline std::string test_browser_args() {
    return "--disable-features=site-per-process,IsolateOrigins,Translate,MediaRouter,OptimizationHints "
           "--disable-site-isolation-trials --disable-background-networking --disable-component-update "
           "--disable-gpu --disable-renderer-backgrounding --disable-background-timer-throttling "
           "--autoplay-policy=no-user-gesture-required";
}

inline webview::BrowserLaunchSettings test_launch_settings(const std::string& profile) {
    webview::BrowserLaunchSettings s;
    const char* b = std::getenv("VN_BROWSER");
    s.executable = b && *b ? b : "chromium";
    s.user_data_dir = profile;
    s.additional_args = webview::split_switches(test_browser_args());
    s.headless = true;
    s.no_sandbox = true;
    return s;
}

}  // namespace vn::testing
