// The command line of the browser process: what the runtime always passes, what the program's environment
// adds, and where the browser lives.
#pragma once

#include <string>
#include <vector>

namespace vn::webview {

struct BrowserLaunchSettings {
    // VN_BROWSER, else "chromium" (looked up in PATH).
    std::string executable;
    // The profile folder (--user-data-dir).
    std::string user_data_dir;
    // WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS, split at blanks.
    std::vector<std::string> additional_args;
    // VN_BROWSER_EXTRA_ARGS, read with shell quoting: switches for tests (--host-resolver-rules="MAP a b").
    std::vector<std::string> extra_args;
    bool headless = false;
    bool no_sandbox = false;
    // The display draws without a graphics processor (no direct rendering, as on a virtual X server): the
    // browser then draws without one too.
    bool software_display = false;
    // Set: the browser starts with one application window (no tab strip, no address bar) showing this page,
    // instead of a tab with a blank page.
    std::string first_window_page;
    // The class of the browser's windows on the desktop; empty: the browser's own.
    std::string window_class;
};

// Splits a switch list at blanks (spaces and tabs); empty pieces are dropped.
std::vector<std::string> split_switches(const std::string& text);

// Reads the settings from the environment: VN_BROWSER, WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS,
// VN_BROWSER_EXTRA_ARGS (shell quoting), DISPLAY/WAYLAND_DISPLAY (headless without either) and whether we run as root.
BrowserLaunchSettings browser_settings_from_environment(const std::string& user_data_dir);

// The whole argument vector, executable first.
std::vector<std::string> browser_command_line(const BrowserLaunchSettings& settings);

}  // namespace vn::webview
