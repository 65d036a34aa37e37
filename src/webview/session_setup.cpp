#include "webview/session_setup.h"

#include <algorithm>
#include <array>

namespace vn::webview {

using nlohmann::json;

namespace {

// The browser's context menu opens only in a text field, where it offers what edits the text; elsewhere it
// would offer browser commands (back, save, print, inspect). On a selection or a link a small menu of the
// program's own offers to copy it; on anything else nothing opens. It runs in a world of its own in every frame
// of every window, so that no page script can take it away, and draws in a closed shadow root, out of the page's
// styles.
constexpr const char* kEditMenuOnlyScript = R"((() => {
  const textTypes = new Set(['text', 'search', 'url', 'tel', 'email', 'password', 'number']);
  const isTextField = (node) =>
    (node instanceof HTMLInputElement && textTypes.has(node.type) && !node.disabled) ||
    (node instanceof HTMLTextAreaElement && !node.disabled) ||
    (node instanceof HTMLElement && node.isContentEditable);
  const words = {
    pt: ['Copiar', 'Copiar endere\u00e7o do link'],
    es: ['Copiar', 'Copiar direcci\u00f3n del enlace'],
    en: ['Copy', 'Copy link address'],
  };
  const label = (i) => {
    const lang = (document.documentElement.lang || navigator.language || '').slice(0, 2).toLowerCase();
    return (words[lang] || words.en)[i];
  };
  let menu = null;
  const close = () => {
    if (menu) menu.remove();
    menu = null;
  };
  // The copy command with the program's own text: the browser copies only what a copy event hands it.
  const copy = (text) => {
    const give = (event) => {
      event.clipboardData.setData('text/plain', text);
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    const allow = (event) => {
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    addEventListener('beforecopy', allow, true);
    addEventListener('copy', give, true);
    try {
      document.execCommand('copy');
    } finally {
      removeEventListener('beforecopy', allow, true);
      removeEventListener('copy', give, true);
    }
  };
  const open = (x, y, items) => {
    close();
    menu = document.createElement('div');
    menu.style.cssText = 'all:initial;position:fixed;z-index:2147483647;left:0;top:0';
    const root = menu.attachShadow({ mode: 'closed' });
    const list = document.createElement('div');
    list.style.cssText = 'background:#26262c;color:#f0f0f0;font:13px system-ui,sans-serif;padding:4px 0;' +
      'border:1px solid #45454d;border-radius:6px;box-shadow:0 4px 14px rgba(0,0,0,.45);min-width:160px;' +
      'user-select:none;cursor:default';
    for (const [text, act] of items) {
      const item = document.createElement('div');
      item.textContent = text;
      item.style.cssText = 'padding:6px 16px;white-space:nowrap';
      item.addEventListener('pointerenter', () => { item.style.background = '#3c3c46'; });
      item.addEventListener('pointerleave', () => { item.style.background = ''; });
      item.addEventListener('click', (event) => {
        event.stopPropagation();
        close();
        act();
      });
      list.appendChild(item);
    }
    root.appendChild(list);
    // Pressing on the menu keeps the page's selection and focus where they are.
    menu.addEventListener('mousedown', (event) => event.preventDefault());
    document.documentElement.appendChild(menu);
    const box = list.getBoundingClientRect();
    menu.style.left = Math.max(0, Math.min(x, innerWidth - box.width)) + 'px';
    menu.style.top = Math.max(0, Math.min(y, innerHeight - box.height)) + 'px';
  };
  addEventListener('contextmenu', (event) => {
    const path = event.composedPath();
    if (menu && path.includes(menu)) {
      event.preventDefault();
      return;
    }
    close();
    if (isTextField(path[0])) return;
    event.preventDefault();
    const items = [];
    const selected = String(getSelection() || '');
    if (selected.trim()) items.push([label(0), () => copy(selected)]);
    const link = path.find((node) => node instanceof HTMLAnchorElement && node.href);
    if (link) {
      const address = link.href;
      items.push([label(1), () => copy(address)]);
    }
    if (items.length) open(event.clientX, event.clientY, items);
  }, true);
  addEventListener('mousedown', (event) => {
    if (menu && !event.composedPath().includes(menu)) close();
  }, true);
  addEventListener('keydown', (event) => {
    if (menu && event.key === 'Escape') {
      event.preventDefault();
      event.stopImmediatePropagation();
      close();
    }
  }, true);
  for (const type of ['blur', 'resize', 'scroll', 'pagehide']) addEventListener(type, close, true);
})())";

constexpr const char* kEditMenuWorld = "vn-edit-menu";

json edit_menu_script() {
    return json{{"source", kEditMenuOnlyScript}, {"worldName", kEditMenuWorld}, {"runImmediately", true}};
}

// A frame of another site runs in a renderer of its own, which the scripts of its parent's session do not reach:
// it is attached, and waits until it has them too. A new worker waits as well, filter or not (a filter only keeps
// it from being reported, and so from being let run): every new target is reported, and one that is not a frame
// is let run at once.
json frames_wait_for_set_up() {
    return json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
}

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
    steps.push_back({"Page.addScriptToEvaluateOnNewDocument", edit_menu_script()});
    if (bridge == PageBridge::local_main_frame && !options.bridge_script.empty()) {
        steps.push_back({"Page.addScriptToEvaluateOnNewDocument", json{{"source", options.bridge_script}}});
    }
    steps.push_back({"Target.setAutoAttach", frames_wait_for_set_up()});
    return steps;
}

json document_script_params(std::string_view script, ScriptFrames frames) {
    std::string source(script);
    // The protocol runs new-document scripts in every frame; a main-frame script checks where it is.
    if (frames == ScriptFrames::main_only) source = "if (window === window.top) {\n" + source + "\n}";
    return json{{"source", source}};
}

std::vector<std::pair<std::string, json>> frame_session_steps() {
    // No runtime domain: it would bring the frame's console output, a foreign site's, to the host.
    // The page domain must be on for the renderer to run the new-document scripts.
    return {{"Page.enable", json::object()},
            {"Page.addScriptToEvaluateOnNewDocument", edit_menu_script()},
            {"Target.setAutoAttach", frames_wait_for_set_up()}};
}

bool gets_page_binding(const ExecutionContextInfo& context, std::string_view main_frame_id,
                       std::string_view local_origin) {
    return context.is_default && !main_frame_id.empty() && context.frame_id == main_frame_id && !local_origin.empty() &&
           context.origin == local_origin;
}

bool own_session_handles(std::string_view method) {
    static constexpr std::array<std::string_view, 14> handled = {
        "Fetch.requestPaused",
        "Runtime.executionContextCreated",
        "Runtime.executionContextDestroyed",
        "Runtime.executionContextsCleared",
        "Runtime.bindingCalled",
        "Page.javascriptDialogOpening",
        "Page.javascriptDialogClosed",
        "Page.frameNavigated",
        "Page.frameStartedNavigating",
        "Page.navigatedWithinDocument",
        "Page.windowOpen",
        "Inspector.targetCrashed",
        "Target.attachedToTarget",
        "Target.detachedFromTarget",
    };
    return std::find(handled.begin(), handled.end(), method) != handled.end();
}

bool frame_session_handles(std::string_view method) {
    return method == "Target.attachedToTarget" || method == "Target.detachedFromTarget" || method == "Page.windowOpen";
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
