#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vn {

// The web domain whose channel pages live views may show; subdomains pass too.
inline constexpr std::string_view kTwitchWebDomain = "twitch.tv";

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

// What a rectangle becomes when applied: position at least 0, size at least 1.
struct LiveBounds {
    double x = 0;
    double y = 0;
    double w = 1;
    double h = 1;
};
LiveBounds clamp_live_rect(const LiveRect& rect);

// Reads a JSON value as a list of LiveRect (each an object with slug, x, y, w, h or an array of exactly
// those five). Throws ArgumentReason with the JSON reader's reason on the first malformed element, so a
// caller either gets the whole list or nothing.
struct ArgumentReason {
    std::string text;
};
std::vector<LiveRect> read_live_rects(const nlohmann::json& value);

// The script that sets a channel page's stored mute flag and the muted property of its videos.
std::string mute_script(bool muted);

// The script every live view runs at each document load of its top-level frame: stored player settings
// (lowest quality, muted flag, volume), a style sheet that leaves only the player, and the notices that
// cover the player accepted every 3000 ms.
std::string channel_page_script(bool muted);

}  // namespace vn
