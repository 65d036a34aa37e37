/*
 * Starts DevTools calls whose outcome is never read: every call passes an empty completion
 * handler, so both the reply and any error are dropped.
 */
#include "quality/cdp.h"

#include "quality/hls_rewrite.h"

namespace vn {

void cdp_call(webview::WebView& view, std::string_view method, std::string_view params_json) {
    view.call_devtools_method(method, params_json, [](const webview::CallResult&) {});
}

void continue_request(webview::WebView& view, std::string_view request_id) {
    cdp_call(view, "Fetch.continueRequest", request_id_params(request_id));
}

}  // namespace vn
