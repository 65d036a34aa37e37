/*
 * Connects one web view to the restart guard and to master playlist rewriting.
 * install_webview_hooks lowers the view's memory target, records the browser's process id and
 * registers a process-failed handler that carries the restart, stopping and log callbacks. It then
 * registers a Fetch.requestPaused handler. Only if that registration succeeds does it enable the
 * network domain, turn off the cache and start interception with the patterns from
 * fetch_enable_params. Each paused response goes to on_fetch_request_paused, which asks for its
 * body and hands it to rewrite_master_playlist; that function either fulfills the request with the
 * rewritten playlist or lets it continue unchanged.
 */
#include <utility>

#include "quality/cdp.h"
#include "quality/guard.h"
#include "quality/hls_rewrite.h"
#include "quality/json_field.h"

namespace vn {

// Stays 0 until a web view reports a nonzero browser id; the id of each later hooked view
// overwrites the stored one.
std::atomic<std::uint32_t> BROWSER_PID{0};

// Builds two patterns, both paused at the Response stage: URLs that contain the media playlist
// host followed later by "m3u8", and URLs under the master host's /api/channel/hls/ path.
std::string fetch_enable_params() {
    std::string p = R"({"patterns":[{"urlPattern":"*)";
    p.append(kMediaPlaylistHost);
    p.append(R"(*m3u8*","requestStage":"Response"},{"urlPattern":"*)");
    p.append(kMasterPlaylistHost);
    p.append(R"(/api/channel/hls/*","requestStage":"Response"}]})");
    return p;
}

void install_webview_hooks(const webview::PlatformWebView& platform, std::function<void()> restart,
                           std::function<bool()> stopping, GuardLog log) {
    // A platform handle without a controller or web view gets no hooks at all.
    if (!platform.controller) return;
    const std::shared_ptr<webview::WebView> view = platform.controller->webview();
    if (!view) return;

    (void)view->set_memory_usage_target_level(webview::MemoryUsageTargetLevel::low);

    // 0 means the id is not known, so an id stored earlier is kept.
    if (const std::uint32_t pid = view->browser_process_id(); pid != 0) {
        BROWSER_PID.store(pid, std::memory_order_relaxed);
    }

    // The handlers hold the web view weakly: the web view owns them, so a strong reference would keep it alive.
    ProcessFailedState state{std::move(restart), view, std::move(stopping), std::move(log)};
    view->add_process_failed_handler(
        [state](const webview::ProcessFailedArgs& args) { on_process_failed(state, &args); });

    // Without a handler nobody would answer the paused requests, so interception and the cache switch stay off.
    const std::weak_ptr<webview::WebView> weak = view;
    const webview::HandlerToken token =
        view->add_devtools_event_handler("Fetch.requestPaused", [weak](const std::string& params_json) {
            if (auto v = weak.lock()) on_fetch_request_paused(v, params_json);
        });
    // Token 0 means the registration failed; the view is then left with only the process-failed
    // handler.
    if (token == 0) return;

    cdp_call(*view, "Network.enable", "{}");
    cdp_call(*view, "Network.setCacheDisabled", R"({"cacheDisabled":true})");
    // Interception starts last, once the handler that answers paused requests already exists.
    cdp_call(*view, "Fetch.enable", fetch_enable_params());
}

void install_webview_hooks(const webview::PlatformWebView& platform, const shell::AppHandle& app, GuardLog log) {
    // The runtime reports the end of the browser also when the shell stops it on purpose.
    install_webview_hooks(
        platform, [app] { app.restart(); }, [app] { return app.is_stopping(); }, std::move(log));
}

std::function<void(webview::PlatformWebView)> hook_webview_closure(shell::AppHandle app, GuardLog log) {
    return [app = std::move(app), log = std::move(log)](webview::PlatformWebView platform) {
        install_webview_hooks(platform, app, log);
    };
}

void on_fetch_request_paused(const std::shared_ptr<webview::WebView>& view, const std::string& params_json) {
    std::optional<std::string> request_id = json_string_field(params_json, "requestId");
    // Without a request id, the paused request cannot be named in any answer.
    if (!request_id) return;
    const std::string params = request_id_params(*request_id);
    view->call_devtools_method("Fetch.getResponseBody", params,
                               [id = std::move(*request_id), view](const webview::CallResult& result) {
                                   rewrite_master_playlist(id, *view, result);
                               });
}

void rewrite_master_playlist(const std::string& request_id, webview::WebView& view, const webview::CallResult& body) {
    // A failed body fetch still releases the paused request, so the page does not hang waiting for
    // it.
    if (!body) {
        continue_request(view, request_id);
        return;
    }
    const std::optional<std::string> playlist = playlist_answer(body.value());
    // A body that playlist_answer does not turn into a playlist goes on to the page unchanged.
    if (!playlist) {
        continue_request(view, request_id);
        return;
    }
    cdp_call(view, "Fetch.fulfillRequest", fulfill_request_params(request_id, *playlist));
}

}  // namespace vn
