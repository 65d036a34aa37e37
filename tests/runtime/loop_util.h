// Helpers for tests that drive the GLib main loop: wait for a condition with a deadline, temporary folders.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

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

// A process's command line, NUL-separated; empty when the process is gone (it may vanish while read).
inline std::string proc_cmdline(int pid) {
    std::string out;
    int fd = ::open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

// Ids of live processes whose command line holds every one of the texts (the browser and its helpers carry
// the profile folder).
inline std::vector<int> processes_with(const std::string& text, const std::string& also = "") {
    std::vector<int> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::string cmd = proc_cmdline(pid);
        if (cmd.find(text) != std::string::npos && cmd.find(also) != std::string::npos) out.push_back(pid);
    }
    ::closedir(d);
    return out;
}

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
