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

// The calls that set up the runtime's own session of a new web view, in order. A web view inside a window that
// shows a foreign page (sandboxed) gets its documents' answers to put them in a sandbox.
std::vector<std::pair<std::string, nlohmann::json>> own_session_steps(const RuntimeOptions& options, PageBridge bridge,
                                                                      bool sandboxed = false);

// The parameters of the call that has a script run at the creation of every document of a web view, before the
// document's own scripts, in the frames given.
nlohmann::json document_script_params(std::string_view script, ScriptFrames frames);

// The calls that set up the session of a frame of another site inside a web view (a renderer of its own), in
// order: it gets what every frame of the web view's own renderer gets. The frame waits meanwhile; the caller lets
// it run after them.
std::vector<std::pair<std::string, nlohmann::json>> frame_session_steps();

// The policy a sandboxed web view's page gets: it runs, keeps its site's storage and sends forms, and opens no
// window, dialog, print or download.
inline constexpr const char* kForeignPageSandbox = "sandbox allow-scripts allow-same-origin allow-forms";

// Whether the page binding goes into this execution context: the page world of the main frame, showing a
// document of the local origin.
bool gets_page_binding(const ExecutionContextInfo& context, std::string_view main_frame_id,
                       std::string_view local_origin);

// Events the runtime acts on: on its own session of a web view, and on the browser's session.
bool own_session_handles(std::string_view method);
bool browser_session_handles(std::string_view method);
// On the session of a frame of another site: the frames of other sites inside it come and go, and it opens windows.
bool frame_session_handles(std::string_view method);

// Whether an address lies in an origin (scheme://host[:port]): the origin itself, or it followed by a path,
// query or fragment. A host that merely begins with the origin's host is another one.
bool in_origin(std::string_view url, std::string_view origin);

// Whether an address a program's window asks to open belongs in the user's web browser: an http(s) address
// outside the local origin, one plain address with nothing around it.
bool opens_outside(std::string_view url, std::string_view local_origin);

}  // namespace vn::webview
