#include "webview/session_setup.h"

#include <algorithm>
#include <array>

namespace vn::webview {

using nlohmann::json;

namespace {

// The browser's context menu opens only in a text field, where it offers what edits the text; elsewhere (the
// background, a link, a picture, a selection) it would offer browser commands and opens not at all. It runs in
// a world of its own in every frame of every window, so that no page script can take it away.
constexpr const char* kEditMenuOnlyScript = R"((() => {
  const textTypes = new Set(['text', 'search', 'url', 'tel', 'email', 'password', 'number']);
  const isTextField = (node) =>
    (node instanceof HTMLInputElement && textTypes.has(node.type) && !node.disabled) ||
    (node instanceof HTMLTextAreaElement && !node.disabled) ||
    (node instanceof HTMLElement && node.isContentEditable);
  addEventListener('contextmenu', (event) => {
    if (!isTextField(event.composedPath()[0])) event.preventDefault();
  }, true);
})())";

constexpr const char* kEditMenuWorld = "vn-edit-menu";

}  // namespace

std::vector<std::pair<std::string, json>> own_session_steps(const RuntimeOptions& options, PageBridge bridge,
                                                            bool sandboxed) {
    std::vector<std::pair<std::string, json>> steps;
    if (!options.local_origin.empty() || sandboxed) {
        json patterns = json::array();
        if (!options.local_origin.empty())
            patterns.push_back(json{{"urlPattern", options.local_origin + "/*"}, {"requestStage", "Request"}});
        if (sandboxed)
            patterns.push_back(json{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Response"}});
        // The program's own windows stay on the local origin: every document request is seen, so that one of the
        // main frame for another address can be refused.
        if (bridge == PageBridge::local_main_frame)
            patterns.push_back(json{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}});
        steps.push_back({"Fetch.enable", json{{"patterns", patterns}}});
    }
    // The runtime domain reports every context and every console message of every frame; a foreign page has no
    // use for the binding, and the host none for its console. The binding is added per context, when it
    // is created (gets_page_binding); the web view turns the domain off once it is there, and on again for
    // the next document of its own.
    if (bridge == PageBridge::local_main_frame) steps.push_back({"Runtime.enable", json::object()});
    steps.push_back({"Page.enable", json::object()});
    steps.push_back({"Inspector.enable", json::object()});
    // The program's page draws on its own colour from the first frame on, not on the browser's white; pages of
    // other sites keep the browser's default, which they are made for.
    if (bridge == PageBridge::local_main_frame && options.page_background) {
        const uint32_t rgb = *options.page_background;
        steps.push_back(
            {"Emulation.setDefaultBackgroundColorOverride",
             json{{"color", {{"r", (rgb >> 16) & 255}, {"g", (rgb >> 8) & 255}, {"b", rgb & 255}, {"a", 1}}}}});
    }
    steps.push_back({"Page.addScriptToEvaluateOnNewDocument",
                     json{{"source", kEditMenuOnlyScript}, {"worldName", kEditMenuWorld}, {"runImmediately", true}}});
    if (bridge == PageBridge::local_main_frame && !options.bridge_script.empty()) {
        steps.push_back({"Page.addScriptToEvaluateOnNewDocument", json{{"source", options.bridge_script}}});
    }
    return steps;
}

bool gets_page_binding(const ExecutionContextInfo& context, std::string_view main_frame_id,
                       std::string_view local_origin) {
    return context.is_default && !main_frame_id.empty() && context.frame_id == main_frame_id && !local_origin.empty() &&
           context.origin == local_origin;
}

bool own_session_handles(std::string_view method) {
    static constexpr std::array<std::string_view, 10> handled = {
        "Fetch.requestPaused",
        "Runtime.executionContextCreated",
        "Runtime.executionContextDestroyed",
        "Runtime.executionContextsCleared",
        "Runtime.bindingCalled",
        "Page.javascriptDialogOpening",
        "Page.javascriptDialogClosed",
        "Page.frameNavigated",
        "Page.windowOpen",
        "Inspector.targetCrashed",
    };
    return std::find(handled.begin(), handled.end(), method) != handled.end();
}

bool browser_session_handles(std::string_view method) {
    return method == "Target.targetDestroyed" || method == "Target.targetInfoChanged" ||
           method == "Target.attachedToTarget";
}

bool in_origin(std::string_view url, std::string_view origin) {
    if (origin.empty() || !url.starts_with(origin)) return false;
    if (url.size() == origin.size()) return true;
    const char next = url[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

bool opens_outside(std::string_view url, std::string_view local_origin) {
    if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
    const size_t host = url.find("://") + 3;
    if (host >= url.size() || url[host] == '/' || url[host] == '?' || url[host] == '#') return false;
    return !in_origin(url, local_origin);
}

}  // namespace vn::webview
