// Which DevTools domains and events each session of a web view gets: the runtime's own session of a web view
// with the page bridge needs the execution contexts, one of a foreign page only the page's life events.
// Not for use outside src/webview.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview/webview.h"

namespace vn::webview {

// The calls that set up the runtime's own session of a new web view, in order.
std::vector<std::pair<std::string, nlohmann::json>> own_session_steps(const RuntimeOptions& options, PageBridge bridge);

// Whether the page binding goes into this execution context: the page world of the main frame, showing a
// document of the local origin.
bool gets_page_binding(const ExecutionContextInfo& context, std::string_view main_frame_id,
                       std::string_view local_origin);

// Events the runtime acts on: on its own session of a web view, and on the browser's session.
bool own_session_handles(std::string_view method);
bool browser_session_handles(std::string_view method);

}  // namespace vn::webview
