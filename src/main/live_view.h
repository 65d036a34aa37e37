// Live views: channel pages shown as child web views of the main window, their labels, rectangles and scripts.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/app.h"
#include "webview/webview.h"

namespace vn {

// The web domain whose channel pages live views may show; subdomains pass too.
inline constexpr std::string_view kTwitchWebDomain = "twitch.tv";

// The program's own failure texts.
inline constexpr const char* kNoMainWindow = "janela principal não existe";
inline constexpr const char* kWebviewMissing = "webview não existe";
// The window shell's own text for a web view that is gone.
inline constexpr const char* kWebviewNotFound = "webview not found";

// Every live view's label begins with this.
inline constexpr std::string_view kLiveViewPrefix = "live-";

// "live-twitch-" and the slug with ASCII letters lower-cased, digits and "-" kept and every other code
// point (a byte of broken UTF-8 counts as one) replaced by one "_".
std::string live_view_label(std::string_view slug);

// Whether the host name is the domain or one of its subdomains; exact on the text as given.
bool host_in_domain(std::string_view host, std::string_view domain);

// One live view's place in the main window, in logical pixels, as the page sends it.
struct LiveRect {
    std::string slug;
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
};

// What a rectangle becomes when applied: position at least 0, size at least 1, and neither beyond
// kMaxLiveExtent, the largest a desktop window's place or size can be (X11 keeps them in 16 bits). Larger
// values wrapped around on their way to the browser, or left its renderer busy for good.
inline constexpr double kMaxLiveExtent = 32767;
webview::Rect clamp_live_rect(const LiveRect& rect);

// The script that sets a channel page's stored mute flag and the muted property of its videos.
std::string mute_script(bool muted);

// What a live view's channel page stores for the mute flag and volume at each later load of its top-level
// document, in step with the mute state last set: added at every mute change, in place of the one before,
// so that a reload or a navigation does not bring back the state from opening time.
std::string mute_on_load_script(bool muted);
// Runs once on the main thread with the outcome of a mute change.
using MuteCompletion = std::function<void(const Result<void>&)>;
// `added`, when given, runs once the browser has answered the registration: ok when it holds the script (or
// dropped it for a newer change's), else why not.
void keep_mute_on_load(const webview::PlatformWebView& platform, bool muted, MuteCompletion added = nullptr);

// A live view's mute change: the mute script in its current document and the load-time script for the
// documents it loads later. `done` runs once on the main thread: ok once the browser has answered both, so
// that a document loaded from then on starts with the new state; the registration's failure text when it
// failed; "webview not found" as soon as the view is gone (closed, or its browser ended) before that.
void set_live_view_muted(const webview::PlatformWebView& platform, bool muted, MuteCompletion done);

// The script every live view runs at each document load of its top-level frame: stored player settings
// (lowest quality, muted flag, volume), a style sheet that leaves only the player, and the notices that
// cover the player accepted every 3000 ms.
std::string channel_page_script(bool muted);

// An address as the URL parser normalised it, and its host name lower-cased (empty: none).
struct ParsedUrl {
    std::string url;
    std::string host;
};
Result<ParsedUrl> parse_url(const std::string& text);

// The body of the command open_live_view, run on a thread of the shell's task runtime: opens the channel
// page as a child web view of the main window, 1 x 1 at its origin until the page sends its rectangle.
// An existing live view for the slug answers success at once.
Result<void> open_live_view(const shell::AppHandle& app, const std::string& slug, const std::string& url, bool muted);

}  // namespace vn
