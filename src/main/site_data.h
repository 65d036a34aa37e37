// Clearing the browser's cache and each origin's stored data through DevTools calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "webview/webview.h"

namespace vn {

// One DevTools method call: its name and the text of its JSON parameters.
struct DevToolsCall {
    std::string method;
    std::string params;

    bool operator==(const DevToolsCall&) const = default;
};

// The origin with every backslash and every double quote removed, nothing else changed.
std::string clean_origin(std::string_view origin);

// {"origin":"<cleaned origin>","storageTypes":"all"}; the origin goes in without escaping.
std::string clear_origin_params(std::string_view origin);

// The calls that empty the browser cache.
std::vector<DevToolsCall> cache_clearing_calls();

// The calls that delete cookies, empty the cache and clear each origin's stored data, in list order.
std::vector<DevToolsCall> site_data_clearing_calls(const std::vector<std::string>& origins);

// The cache closure and the site-data closure, run by the window shell on the main thread with the invoking
// web view's platform handle. They issue their DevTools calls in order and wait for none; every failure is
// silent. The site-data closure deletes every cookie of the browser profile before its first call.
void clear_cache_closure(const webview::PlatformWebView& platform);
void clear_site_data_closure(const std::vector<std::string>& origins, const webview::PlatformWebView& platform);

}  // namespace vn
