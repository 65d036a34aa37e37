#include "main/live_view.h"

#include <algorithm>
#include <utility>

namespace vn {

namespace {

// Length of the UTF-8 sequence that starts at text[i], or 1 for a byte that starts none.
size_t code_point_length(std::string_view text, size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (i + length > text.size()) return 1;
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    return length;
}

// A JSON value described the way the reader's reasons name it.
std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "boolean `" + value.dump() + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case nlohmann::json::value_t::string: return "string " + value.dump();
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

[[noreturn]] void invalid_type(const nlohmann::json& value, std::string_view expected) {
    throw ArgumentReason{"invalid type: " + describe(value) + ", expected " + std::string(expected)};
}

std::string read_slug(const nlohmann::json& value) {
    if (!value.is_string()) invalid_type(value, "a string");
    return value.get<std::string>();
}

double read_number(const nlohmann::json& value) {
    if (!value.is_number()) invalid_type(value, "f64");
    return value.get<double>();
}

LiveRect read_live_rect(const nlohmann::json& value) {
    LiveRect rect;
    if (value.is_array()) {
        if (value.size() != 5)
            throw ArgumentReason{"invalid length " + std::to_string(value.size()) +
                                 ", expected struct LiveRect with 5 elements"};
        rect.slug = read_slug(value[0]);
        rect.x = read_number(value[1]);
        rect.y = read_number(value[2]);
        rect.w = read_number(value[3]);
        rect.h = read_number(value[4]);
        return rect;
    }
    if (!value.is_object()) invalid_type(value, "struct LiveRect");
    auto field = [&](const char* name) -> const nlohmann::json& {
        auto it = value.find(name);
        if (it == value.end()) throw ArgumentReason{std::string("missing field `") + name + "`"};
        return *it;
    };
    rect.slug = read_slug(field("slug"));
    rect.x = read_number(field("x"));
    rect.y = read_number(field("y"));
    rect.w = read_number(field("w"));
    rect.h = read_number(field("h"));
    return rect;
}

// The script template with @DOMAIN@, @MUTED@ and @VOLUME@ filled in.
std::string fill(std::string_view script, bool muted) {
    const std::pair<std::string_view, std::string_view> values[] = {
        {"@DOMAIN@", kTwitchWebDomain}, {"@MUTED@", muted ? "true" : "false"}, {"@VOLUME@", muted ? "0" : "0.5"}};
    std::string out(script);
    for (const auto& [key, value] : values)
        for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size()))
            out.replace(at, key.size(), value);
    return out;
}

}  // namespace

std::string live_view_label(std::string_view slug) {
    std::string label = "live-twitch-";
    for (size_t i = 0; i < slug.size();) {
        const char c = slug[i];
        if (c >= 'A' && c <= 'Z') {
            label += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
            label += c;
        } else {
            label += '_';
        }
        i += code_point_length(slug, i);
    }
    return label;
}

bool host_in_domain(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return host.size() > domain.size() + 1 && host.substr(host.size() - domain.size()) == domain &&
           host[host.size() - domain.size() - 1] == '.';
}

LiveBounds clamp_live_rect(const LiveRect& rect) {
    return {std::max(rect.x, 0.0), std::max(rect.y, 0.0), std::max(rect.w, 1.0), std::max(rect.h, 1.0)};
}

std::vector<LiveRect> read_live_rects(const nlohmann::json& value) {
    if (!value.is_array()) invalid_type(value, "a sequence");
    std::vector<LiveRect> rects;
    rects.reserve(value.size());
    for (const auto& element : value) rects.push_back(read_live_rect(element));
    return rects;
}

std::string mute_script(bool muted) {
    return fill(R"js((function(){try{localStorage.setItem('video-muted',JSON.stringify({default:@MUTED@}));)js"
                R"js(document.querySelectorAll('video').forEach(function(v){v.muted=@MUTED@;});}catch(e){}})();)js",
                muted);
}

std::string channel_page_script(bool muted) {
    static constexpr std::string_view script = R"js((function () {
  var domain = "@DOMAIN@";
  var host = location.hostname;
  if (host !== domain && !host.endsWith("." + domain)) return;
  try {
    localStorage.setItem("video-quality", JSON.stringify({ default: "160p30" }));
    localStorage.setItem("video-muted", JSON.stringify({ default: @MUTED@ }));
    localStorage.setItem("volume", "@VOLUME@");
    localStorage.setItem("mature", "true");
    localStorage.setItem("lowLatencyModeEnabled", "false");
  } catch (e) {}
  var css =
    "html,body{overflow:hidden!important;background:#000!important}" +
    ".top-nav,nav,.side-nav,[data-a-target=\"side-nav-bar\"],.right-column," +
    "[data-a-target=\"right-column-chat-bar\"],.channel-root__info,.channel-info-content,footer," +
    ".consent-banner,[data-a-target=\"consent-banner\"]," +
    ".channel-root__scroll-area>:not(:has([data-a-target=\"video-player\"])){display:none!important}" +
    ".persistent-player,.channel-root__player,[data-a-target=\"video-player\"]{" +
    "position:fixed!important;inset:0!important;width:100vw!important;height:100vh!important;" +
    "max-height:none!important;z-index:2147483000!important;transform:none!important}";
  function addStyle() {
    if (document.getElementById("vn-only-player")) return;
    var style = document.createElement("style");
    style.id = "vn-only-player";
    style.textContent = css;
    (document.head || document.documentElement).appendChild(style);
  }
  var notices = [
    '[data-a-target="content-classification-gate-overlay-start-watching-button"]',
    '[data-a-target="player-overlay-mature-accept"]',
    'button[data-a-target="consent-banner-accept"]'
  ];
  function start() {
    addStyle();
    new MutationObserver(addStyle).observe(document.documentElement, { childList: true });
    setInterval(function () {
      notices.forEach(function (selector) {
        var button = document.querySelector(selector);
        if (button) button.click();
      });
    }, 3000);
  }
  // Scripts run at document creation, before the parser has made the document element.
  if (document.documentElement) {
    start();
  } else {
    var waiting = new MutationObserver(function () {
      if (!document.documentElement) return;
      waiting.disconnect();
      start();
    });
    waiting.observe(document, { childList: true });
  }
})();
)js";
    return fill(script, muted);
}

}  // namespace vn
