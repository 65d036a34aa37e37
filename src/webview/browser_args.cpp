#include "webview/browser_args.h"

#include <algorithm>
#include <cstdlib>
#include <glib.h>
#include <string_view>
#include <unistd.h>

namespace vn::webview {

namespace {

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The browser runs as a web view inside the program, not as the user's browser: no account, sync or spelling
// dictionary of its own and nothing fetched in the background. Each switch here cuts a request that an idle
// window of this browser was seen to make otherwise.
constexpr const char* kEmbeddedSwitches[] = {
    // Sync, and with it the download of a spelling dictionary.
    "--disable-sync",
    // The browser's own account sign-in checks its account list again and again; they go to a closed loopback
    // port instead of the account service, and sign-in pages shown in a window stay ordinary pages. Given as the
    // account service's address in a configuration: the switch for the address alone puts a warning bar above
    // every window of a user's browser.
    R"(--gaia-config-contents={"urls":{"gaia_url":{"url":"http://127.0.0.1:9"}}})",
    // The on-device model manifest is a component that the browser asks for at start even with component
    // updates off; an override that names no manifest keeps it from asking.
    "--optimization-guide-manifest-override=/dev/null",
    // Windows of one site share one renderer: the live views of a platform play side by side in one process
    // instead of each in a process of its own (some 25 MiB less with four of them, and less processor time).
    "--process-per-site",
    // No crash handler processes: the program notices a browser that ended by itself, and the handlers keep
    // their dumps in the user's own browser folder, where nothing reads them. Of the browser's crash switches
    // only this one keeps both handlers from starting.
    "--disable-crashpad-for-testing",
};

// None of the browser's own prompts shows over the program's windows: a permission a page asks for is refused
// without asking the user.
constexpr const char* kNoBrowserPromptSwitches[] = {
    "--deny-permission-prompts",
};

// Features the web view never uses and that reach the network on their own.
constexpr const char* kEmbeddedDisabledFeatures[] = {
    // The network time tracker's queries to the browser maker.
    "NetworkTimeServiceQuerying",
    // The address bar's pop-up, a page of the browser's own that it loads in a renderer of its own at every
    // start, ready for a user who types an address: no window of the program has an address bar. It costs
    // about as much processor time as the rest of the start together, and a renderer's memory for as long as
    // the program runs.
    "WebUIOmniboxPopup",
    "WebUIOmniboxAimPopup",
    // Sound plays in the browser process. Without a crash handler, a helper that the browser starts itself
    // rather than from its zygotes, as it starts the audio one, fails at its start: pages would play no sound
    // and their media would stand still.
    "AudioServiceOutOfProcess",
};

// Features the web view turns on. The network service runs in the browser process: on Linux it has no sandbox
// of its own to lose, and a process of its own holds some 15 MiB that a window of one page does not need.
constexpr const char* kEmbeddedEnabledFeatures[] = {
    "NetworkServiceInProcess2",
};

// Site isolation off in the form the browser takes without a warning bar above every window: the switch of that
// name counts as an unsupported flag for a user's browser, these features do the same without a word. Frames of
// other sites then stay in their page's renderer, as they do with the switch.
constexpr std::string_view kDisableSiteIsolation = "--disable-site-isolation-trials";
constexpr const char* kSiteIsolationFeatures[] = {"SitePerProcess", "SiteIsolationForCrossOriginOpenerPolicy"};

constexpr std::string_view kDisableFeatures = "--disable-features=";
constexpr std::string_view kEnableFeatures = "--enable-features=";

// Adds the comma-separated names of a feature switch to a list, each once, in order of first appearance.
void add_features(std::vector<std::string>& names, std::string_view list) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        std::string name(list.substr(start, end - start));
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        start = end + 1;
    }
}

std::string join_features(std::string_view prefix, const std::vector<std::string>& names) {
    std::string out(prefix);
    for (size_t i = 0; i < names.size(); ++i) out += (i ? "," : "") + names[i];
    return out;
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
    argv.insert(argv.end(), std::begin(kEmbeddedSwitches), std::end(kEmbeddedSwitches));
    argv.insert(argv.end(), std::begin(kNoBrowserPromptSwitches), std::end(kNoBrowserPromptSwitches));
    if (s.headless) argv.push_back("--headless=new");
    // The window manager reads the class once, when it first maps a window: it is right from the start.
    if (!s.headless && !s.window_class.empty()) argv.push_back("--class=" + s.window_class);
    // On a display without a graphics processor the browser would start its own software one for its graphics
    // process (some 60 MiB) and still composite in software; without it, pages draw straight in software.
    if (s.software_display) argv.push_back("--disable-gpu");
    if (s.no_sandbox) {
        argv.push_back("--no-sandbox");
        // Without it the browser puts a warning bar about the switch above every page.
        argv.push_back("--test-type");
    }
    // The browser reads only the last of several feature switches, so every list is merged into one.
    std::vector<std::string> disabled(std::begin(kEmbeddedDisabledFeatures), std::end(kEmbeddedDisabledFeatures));
    std::vector<std::string> enabled(std::begin(kEmbeddedEnabledFeatures), std::end(kEmbeddedEnabledFeatures));
    for (const auto* list : {&s.additional_args, &s.extra_args}) {
        for (const std::string& arg : *list) {
            if (arg == kDisableSiteIsolation) {
                for (const char* name : kSiteIsolationFeatures) add_features(disabled, name);
            } else if (arg.starts_with(kDisableFeatures)) {
                add_features(disabled, std::string_view(arg).substr(kDisableFeatures.size()));
            } else if (arg.starts_with(kEnableFeatures)) {
                add_features(enabled, std::string_view(arg).substr(kEnableFeatures.size()));
            } else {
                argv.push_back(arg);
            }
        }
    }
    argv.push_back(join_features(kDisableFeatures, disabled));
    argv.push_back(join_features(kEnableFeatures, enabled));
    argv.push_back(s.first_window_page.empty() ? "about:blank" : "--app=" + s.first_window_page);
    return argv;
}

}  // namespace vn::webview
