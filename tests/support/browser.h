// What tests against real headless Chromium share: the launch settings of a test browser, scripts evaluated
// in a web view, and the browser's processes as /proc shows them.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/loop.h"
#include "webview/browser_args.h"
#include "webview/webview.h"

namespace vn::test {

// Switches every test browser gets: frames stay in the page's renderer, nothing goes to the network.
inline std::string test_browser_args() {
    return "--disable-features=site-per-process,IsolateOrigins,Translate,MediaRouter,OptimizationHints "
           "--disable-site-isolation-trials --disable-background-networking --disable-component-update "
           "--disable-gpu --disable-renderer-backgrounding --disable-background-timer-throttling "
           "--autoplay-policy=no-user-gesture-required";
}

// Launch settings of a headless test browser with its profile in `profile` and `extra` switches after ours.
inline webview::BrowserLaunchSettings test_launch_settings(const std::string& profile,
                                                           const std::vector<std::string>& extra = {}) {
    webview::BrowserLaunchSettings s;
    const char* b = std::getenv("VN_BROWSER");
    s.executable = b && *b ? b : "chromium";
    s.user_data_dir = profile;
    s.additional_args = webview::split_switches(test_browser_args());
    s.extra_args = extra;
    s.headless = true;
    s.no_sandbox = true;
    return s;
}

// Evaluates a script and waits for its value (as JSON text); empty when it fails or times out.
inline std::string evaluate(webview::WebView& view, const std::string& script,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto done = std::make_shared<bool>(false);
    auto value = std::make_shared<std::string>();
    if (!view.execute_script(script,
                             [done, value](const webview::CallResult& r) {
                                 *done = true;
                                 if (r) *value = r.value();
                             })
             .ok()) {
        return {};
    }
    run_until([&] { return *done; }, limit);
    return *value;
}

// Waits until every DevTools call sent before has been handled: replies come back in order.
inline bool settle(webview::WebView& view) {
    auto done = std::make_shared<bool>(false);
    view.call_devtools_method("Runtime.evaluate", R"({"expression":"1"})",
                              [done](const webview::CallResult&) { *done = true; });
    return run_until([&] { return *done; });
}

// A process's command line, NUL-separated; empty when the process is gone (it may vanish while read).
inline std::string command_line(std::uint32_t pid) {
    // A read of a process that ended meanwhile fails, and the stream library throws for that.
    try {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {};
    }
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
        std::string cmd = command_line(static_cast<std::uint32_t>(pid));
        if (cmd.find(text) != std::string::npos && cmd.find(also) != std::string::npos) out.push_back(pid);
    }
    ::closedir(d);
    return out;
}

// Whether the process is alive and not a zombie.
inline bool process_exists(std::uint32_t pid) {
    std::string s;
    try {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        s.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return false;
    }
    if (s.empty()) return false;
    const size_t close = s.rfind(')');
    return close != std::string::npos && close + 2 < s.size() && s[close + 2] != 'Z';
}

// The parent's id from /proc/<pid>/stat, or 0 when the process is gone.
inline std::uint32_t parent_of(std::uint32_t pid) {
    std::string s;
    try {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        s.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return 0;
    }
    const size_t close = s.rfind(')');
    if (close == std::string::npos || close + 4 > s.size()) return 0;
    return static_cast<std::uint32_t>(std::strtoul(s.c_str() + close + 4, nullptr, 10));
}

// The browser's own process among those whose command line holds `text` (its profile folder), once it has
// started a helper: the parent of its zygotes and utilities. Before its exec the launcher script, and the shells
// it forks, carry the same command line; with process ids wrapped around, one of those can have the lowest id.
// -1 for none.
inline int browser_process(const std::string& text) {
    for (int helper : processes_with(text, "--type=")) {
        const std::uint32_t parent = parent_of(static_cast<std::uint32_t>(helper));
        const std::string cmd = parent ? command_line(parent) : std::string();
        if (cmd.find(text) != std::string::npos && cmd.find("--type=") == std::string::npos)
            return static_cast<int>(parent);
    }
    return -1;
}

}  // namespace vn::test
