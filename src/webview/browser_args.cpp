#include "webview/browser_args.h"

#include <cstdlib>
#include <glib.h>
#include <unistd.h>

namespace vn::webview {

namespace {

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

std::vector<std::string> split_switches(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!cur.empty()) out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

BrowserLaunchSettings browser_settings_from_environment(const std::string& user_data_dir) {
    BrowserLaunchSettings s;
    s.executable = env_or_empty("VN_BROWSER");
    if (s.executable.empty()) s.executable = "chromium";
    s.user_data_dir = user_data_dir;
    s.additional_args = split_switches(env_or_empty("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"));
    // Test switches may hold blanks (host resolver rules), so this list is read with shell quoting.
    std::string extra = env_or_empty("VN_BROWSER_EXTRA_ARGS");
    gint argc = 0;
    gchar** argv = nullptr;
    if (!extra.empty() && g_shell_parse_argv(extra.c_str(), &argc, &argv, nullptr)) {
        for (gint i = 0; i < argc; ++i) s.extra_args.emplace_back(argv[i]);
        g_strfreev(argv);
    }
    s.headless = env_or_empty("DISPLAY").empty() && env_or_empty("WAYLAND_DISPLAY").empty();
    s.no_sandbox = geteuid() == 0;
    return s;
}

std::vector<std::string> browser_command_line(const BrowserLaunchSettings& s) {
    std::vector<std::string> argv{s.executable};
    argv.push_back("--remote-debugging-pipe");
    argv.push_back("--user-data-dir=" + s.user_data_dir);
    argv.push_back("--no-first-run");
    argv.push_back("--no-default-browser-check");
    if (s.headless) argv.push_back("--headless=new");
    if (s.no_sandbox) argv.push_back("--no-sandbox");
    argv.insert(argv.end(), s.additional_args.begin(), s.additional_args.end());
    argv.insert(argv.end(), s.extra_args.begin(), s.extra_args.end());
    argv.push_back(s.first_window_page.empty() ? "about:blank" : "--app=" + s.first_window_page);
    return argv;
}

}  // namespace vn::webview
