#include "main/live_view.h"

#include "quality/guard.h"

#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "base/glib_ptr.h"
#include "base/main_thread.h"
#include "base/text.h"
#include <nlohmann/json.hpp>

#include "main/log.h"
#include "main/setup.h"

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

// The browser reads a backslash as a slash before the query or fragment of a web address. The host is taken
// the same way here, or "https://a.example\@www.twitch.tv/" would pass the host test and then load a.example.
std::string as_the_browser_reads(std::string text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return text;
    const std::string scheme = ascii_lowercase(std::string_view(text).substr(0, colon));
    static constexpr std::string_view web_schemes[] = {"http", "https", "ws", "wss", "ftp", "file"};
    if (std::find(std::begin(web_schemes), std::end(web_schemes), scheme) == std::end(web_schemes)) return text;
    const size_t end = std::min(text.find_first_of("?#", colon), text.size());
    std::replace(text.begin() + static_cast<std::ptrdiff_t>(colon), text.begin() + static_cast<std::ptrdiff_t>(end),
                 '\\', '/');
    return text;
}

// The load-time mute script each live view holds now: its identifier with the browser and the number of the
// mute change that added it. Used on the main thread only.
struct KeptMute {
    std::string identifier;
    uint64_t change = 0;
};
using KeptMutes = std::map<std::weak_ptr<webview::WebView>, KeptMute, std::owner_less<>>;

// How often a mute change still waiting for the browser looks whether its view has gone.
constexpr guint kClosingPollMs = 200;

KeptMutes& kept_mutes() {
    static KeptMutes kept;
    return kept;
}

void remove_load_script(webview::WebView& view, const std::string& identifier) {
    view.call_devtools_method("Page.removeScriptToEvaluateOnNewDocument",
                              nlohmann::json{{"identifier", identifier}}.dump(), nullptr);
}

// Records the load-time script that a mute change added, in place of the one before, unless a newer change
// has come first: then the newer state stays and this script goes. Ok once the browser holds the script.
Result<void> keep_added_script(const std::weak_ptr<webview::WebView>& weak, uint64_t change,
                               const webview::CallResult& reply) {
    if (!reply) return reply.error();
    const auto v = weak.lock();
    if (!v || v->is_closed()) return make_error(kWebviewNotFound);
    const nlohmann::json answer = nlohmann::json::parse(reply.value(), nullptr, false);
    if (!answer.is_object() || !answer.contains("identifier") || !answer["identifier"].is_string())
        return make_error("the browser named no script in its answer");
    const std::string identifier = answer["identifier"].get<std::string>();
    KeptMute& kept = kept_mutes()[weak];
    if (change < kept.change) {
        remove_load_script(*v, identifier);
        return success();
    }
    if (!kept.identifier.empty()) remove_load_script(*v, kept.identifier);
    kept = {identifier, change};
    return success();
}

// One mute change under way: settled once the browser has answered both the registration of the load-time
// script and the evaluation in the current document, or as soon as the view is gone.
struct MuteChange : std::enable_shared_from_this<MuteChange> {
    std::weak_ptr<webview::WebView> view;
    MuteCompletion done;
    int waiting = 2;
    std::optional<std::string> add_failure;
    SourceId watch;

    bool view_gone() const {
        const auto v = view.lock();
        return !v || v->is_closed();
    }

    void finish(const Result<void>& outcome) {
        if (!done) return;
        auto settle = std::move(done);
        done = nullptr;
        watch.reset();
        settle(outcome);
    }

    void settle_one() {
        if (--waiting > 0) return;
        // The evaluation's own outcome is not reported: a document replaced meanwhile loses it, and the
        // load-time script covers the one that replaced it.
        if (!add_failure) return finish(view_gone() ? Result<void>(make_error(kWebviewNotFound)) : success());
        // The browser's end fails its calls before it marks its views closed: judged on the loop's next turn,
        // so that a view gone with its browser answers as a gone view does.
        post([self = shared_from_this()] {
            self->finish(make_error(self->view_gone() ? std::string(kWebviewNotFound) : *self->add_failure));
        });
    }

    // The browser holds a view's calls while its document is being replaced, and does not answer those still
    // held when the view goes: its closing settles the change too.
    void watch_closing() {
        if (!done) return;
        auto* held = new std::shared_ptr<MuteChange>(shared_from_this());
        watch = SourceId(g_timeout_add_full(
            G_PRIORITY_DEFAULT, kClosingPollMs,
            [](gpointer data) -> gboolean {
                auto& change = *static_cast<std::shared_ptr<MuteChange>*>(data);
                if (!change->done || !change->view_gone()) return G_SOURCE_CONTINUE;
                // The source ends by its own answer: the holder must not remove it as well.
                (void)change->watch.release();
                change->finish(make_error(kWebviewNotFound));
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<std::shared_ptr<MuteChange>*>(data); }));
    }
};

}  // namespace

std::string live_view_label(std::string_view slug) {
    std::string label = "live-twitch-";
    for (size_t i = 0; i < slug.size();) {
        const char c = slug[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
            label += ascii_lower(c);
        } else {
            label += '_';
        }
        i += code_point_length(slug, i);
    }
    return label;
}

bool host_in_domain(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

webview::Rect clamp_live_rect(const LiveRect& rect) {
    return {std::clamp(rect.x, 0.0, kMaxLiveExtent), std::clamp(rect.y, 0.0, kMaxLiveExtent),
            std::clamp(rect.w, 1.0, kMaxLiveExtent), std::clamp(rect.h, 1.0, kMaxLiveExtent)};
}

std::string mute_script(bool muted) {
    return fill(R"js((function(){try{localStorage.setItem('video-muted',JSON.stringify({default:@MUTED@}));)js"
                R"js(document.querySelectorAll('video').forEach(function(v){v.muted=@MUTED@;});}catch(e){}})();)js",
                muted);
}

std::string mute_on_load_script(bool muted) {
    return fill(R"js((function(){if(window!==window.top)return;var h=location.hostname;)js"
                R"js(if(h!=="@DOMAIN@"&&!h.endsWith(".@DOMAIN@"))return;)js"
                R"js(try{localStorage.setItem("video-muted",JSON.stringify({default:@MUTED@}));)js"
                R"js(localStorage.setItem("volume","@VOLUME@");}catch(e){}})();)js",
                muted);
}

void keep_mute_on_load(const webview::PlatformWebView& platform, bool muted, MuteCompletion added) {
    const std::shared_ptr<webview::WebView> view = platform.controller ? platform.controller->webview() : nullptr;
    if (!view) {
        if (added) added(make_error(kWebviewNotFound));
        return;
    }
    static uint64_t changes = 0;
    const uint64_t change = ++changes;
    std::erase_if(kept_mutes(), [](const auto& entry) {
        const auto v = entry.first.lock();
        return !v || v->is_closed();
    });
    // This goes through the view's DevTools session, attached after the runtime's own session that holds
    // the opening's channel-page script; the browser runs the sessions' scripts for new documents in that
    // order, so this one overrides the opening's two mute values. A session runs such scripts only while its
    // page domain is on.
    const std::weak_ptr<webview::WebView> weak = view;
    view->call_devtools_method("Page.enable", "{}", nullptr);
    view->call_devtools_method("Page.addScriptToEvaluateOnNewDocument",
                               nlohmann::json{{"source", mute_on_load_script(muted)}}.dump(),
                               [weak, change, added = std::move(added)](const webview::CallResult& reply) {
                                   const Result<void> outcome = keep_added_script(weak, change, reply);
                                   if (added) added(outcome);
                               });
}

void set_live_view_muted(const webview::PlatformWebView& platform, bool muted, MuteCompletion done) {
    const std::shared_ptr<webview::WebView> view = platform.controller ? platform.controller->webview() : nullptr;
    if (!view || view->is_closed()) return done(make_error(kWebviewNotFound));
    auto change = std::make_shared<MuteChange>();
    change->view = view;
    change->done = std::move(done);
    // The load-time script is registered first, so that no document loaded after the evaluation misses both.
    keep_mute_on_load(platform, muted, [change](const Result<void>& added) {
        if (!added) change->add_failure = added.error().message;
        change->settle_one();
    });
    const Result<void> evaluating =
        view->execute_script(mute_script(muted), [change](const webview::CallResult&) { change->settle_one(); });
    if (!evaluating) return change->finish(make_error(kWebviewNotFound));
    change->watch_closing();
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

Result<ParsedUrl> parse_url(const std::string& text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle) return make_error("out of memory");
    const std::string read = as_the_browser_reads(text);
    if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, read.c_str(), CURLU_NON_SUPPORT_SCHEME);
        rc != CURLUE_OK)
        return make_error(curl_url_strerror(rc));
    ParsedUrl parsed;
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
        parsed.host = ascii_lowercase(host);
        curl_free(host);
        if (!parsed.host.empty()) curl_url_set(handle.get(), CURLUPART_HOST, parsed.host.c_str(), 0);
    }
    char* url = nullptr;
    if (CURLUcode rc = curl_url_get(handle.get(), CURLUPART_URL, &url, 0); rc != CURLUE_OK)
        return make_error(curl_url_strerror(rc));
    parsed.url = url;
    curl_free(url);
    return parsed;
}

Result<void> open_live_view(const shell::AppHandle& app, const std::string& slug, const std::string& url, bool muted) {
    const std::string label = live_view_label(slug);
    if (app.get_webview(label)) return success();
    const ParsedUrl parsed = VN_TRY(parse_url(url));
    if (!host_in_domain(parsed.host, kTwitchWebDomain))
        return make_error("url fora da " + std::string(kTwitchWebDomain));
    auto window = main_window(app);
    if (!window) return make_error(kNoMainWindow);
    shell::ChildWebviewSettings settings;
    settings.label = label;
    settings.url = parsed.url;
    settings.init_scripts.push_back({channel_page_script(muted), webview::ScriptFrames::main_only});
    auto created = app.add_child_webview(window->label(), settings, {0, 0, 1, 1});
    // Another call for the same slug, run at the same time, may have made the view since the look-up above.
    if (!created) return app.has_webview(label) ? success() : Result<void>(created.error());
    // Should the hooks not reach the new web view, the live view runs without them.
    (void)created->with_webview(hook_webview_closure(app, guard_log()));
    log_line("[live-view] aberta " + label);
    return success();
}

}  // namespace vn
