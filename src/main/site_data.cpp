/*
 * Turns clearing requests into ordered lists of DevToolsCall and sends them through cdp_call to
 * the web view behind the platform handle; a handle without a controller makes both closures do
 * nothing.
 */
#include "main/site_data.h"

#include "quality/cdp.h"

namespace vn {

std::string clean_origin(std::string_view origin) {
    std::string cleaned;
    cleaned.reserve(origin.size());
    // Dropping these two characters keeps the origin from ending the JSON string it is pasted
    // into: a"b\c becomes abc.
    for (char c : origin)
        if (c != '\\' && c != '"') cleaned += c;
    return cleaned;
}

std::string clear_origin_params(std::string_view origin) {
    return "{\"origin\":\"" + clean_origin(origin) + "\",\"storageTypes\":\"all\"}";
}

std::vector<DevToolsCall> cache_clearing_calls() {
    return {{"Network.enable", "{}"}, {"Network.clearBrowserCache", "{}"}};
}

std::vector<DevToolsCall> site_data_clearing_calls(const std::vector<std::string>& origins) {
    std::vector<DevToolsCall> calls = {
        {"Network.enable", "{}"},
        {"Network.clearBrowserCookies", "{}"},
        {"Network.clearBrowserCache", "{}"},
    };
    // With no origins the list holds only the three fixed calls; each origin adds one
    // Storage.clearDataForOrigin after them.
    for (const std::string& origin : origins)
        calls.push_back({"Storage.clearDataForOrigin", clear_origin_params(origin)});
    return calls;
}

namespace {

std::shared_ptr<webview::WebView> webview_of(const webview::PlatformWebView& platform) {
    return platform.controller ? platform.controller->webview() : nullptr;
}

void issue(webview::WebView& view, const std::vector<DevToolsCall>& calls) {
    for (const DevToolsCall& call : calls) cdp_call(view, call.method, call.params);
}

}  // namespace

void clear_cache_closure(const webview::PlatformWebView& platform) {
    auto view = webview_of(platform);
    if (!view) return;
    issue(*view, cache_clearing_calls());
}

void clear_site_data_closure(const std::vector<std::string>& origins, const webview::PlatformWebView& platform) {
    auto view = webview_of(platform);
    if (!view) return;
    // Cookies are deleted through the web view itself first, before the DevTools list that clears
    // them again.
    view->delete_all_cookies();
    issue(*view, site_data_clearing_calls(origins));
}

}  // namespace vn
