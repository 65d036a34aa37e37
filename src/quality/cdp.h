// DevTools calls of the playback guard whose outcome nobody waits for.
#pragma once

#include <string_view>

#include "webview/webview.h"

namespace vn {

// Starts one DevTools method call on the web view; neither its reply nor its error reaches anybody.
// `params_json` is the text of one JSON object and goes out as it is (an empty text stays empty).
// Main thread only.
void cdp_call(webview::WebView& view, std::string_view method, std::string_view params_json);

// Lets one paused request go on with the status, headers and body it arrived with.
void continue_request(webview::WebView& view, std::string_view request_id);

}  // namespace vn
