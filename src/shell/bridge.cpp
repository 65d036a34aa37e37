/*
 * Builds and reads what passes between a page and the host. bridge_script installs the page's API
 * object, which sends each call through the binding as JSON. parse_bridge_message validates that
 * JSON after parse_page_json has bounded its nesting. Answers travel back through kReplyFunction
 * and events through event_script; both only work once the script has defined __VANTREL_REPLY__
 * and __VANTREL_EVENT__. is_local_origin_url and split_shell_command decide which origin a page is
 * on and which command group a name belongs to.
 */
#include "shell/bridge.h"

#include <cstdint>

#include "base/text.h"

namespace vn::shell {

using nlohmann::json;

namespace {

std::string js_literal(const json& value) {
    // ASCII only: a JSON text is then also a valid script literal, whatever it holds.
    return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

}  // namespace

bool is_local_origin_url(std::string_view url) {
    if (url.size() < kLocalOrigin.size() || url.compare(0, kLocalOrigin.size(), kLocalOrigin) != 0) return false;
    if (url.size() == kLocalOrigin.size()) return true;
    char next = url[kLocalOrigin.size()];
    return next == '/' || next == '?' || next == '#';
}

json parse_page_json(std::string_view text) {
    constexpr int kMaxDepth = 128;
    // Depth is checked before parsing so the parser never recurses past 128 levels. The parse
    // itself is called without exceptions, so malformed text also comes back discarded.
    if (!json_nests_within(text, kMaxDepth)) return json(json::value_t::discarded);
    return json::parse(text, nullptr, false);
}

Result<BridgeMessage> parse_bridge_message(std::string_view payload) {
    json j = parse_page_json(payload);
    if (j.is_discarded() || !j.is_object()) return make_error("the bridge message is not a JSON object");
    auto id = j.find("id");
    // The id must be a positive whole number: 0, a negative number, a float or a string all fail
    // here.
    if (id == j.end() || !id->is_number_unsigned() || id->get<uint64_t>() == 0)
        return make_error("the bridge message has no call id");
    BridgeMessage m;
    m.id = id->get<uint64_t>();
    auto cmd = j.find("cmd");
    if (cmd == j.end() || !cmd->is_string() || cmd->get<std::string>().empty())
        return make_error("the bridge message names no command");
    m.command = cmd->get<std::string>();
    auto args = j.find("args");
    // When args is missing or null, the empty-object default is kept; any other non-object value
    // is refused.
    if (args != j.end() && !args->is_null()) {
        if (!args->is_object()) return make_error("the arguments of " + m.command + " are not an object");
        m.args = *args;
    }
    return m;
}

// The event name goes through js_literal as a JSON string, so quotes in it cannot end the literal.
// The guard makes the script do nothing on a page without the bridge.
std::string event_script(std::string_view event, const json& payload) {
    return "window.__VANTREL_EVENT__ && window.__VANTREL_EVENT__(" + js_literal(json(std::string(event))) + "," +
           js_literal(payload) + ")";
}

std::optional<ShellCommandName> split_shell_command(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    auto rest = name.substr(prefix.size());
    auto bar = rest.find('|');
    // "plugin:window|close" gives {window, close}, while "plugin:|x", "plugin:w|" and "plugin:w"
    // give none. Only the first "|" splits, so "plugin:a|b|c" gives {a, "b|c"}.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
    return ShellCommandName{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

std::string bridge_script() {
    std::string origin(kLocalOrigin);
    std::string binding(kBindingName);
    // The script returns early in child frames, on other origins, and when it has already run. Its
    // globals are defined read-only and non-configurable, so page code cannot replace them. Calls
    // and listeners draw ids from one shared counter, and listen drops its local handler if the
    // host refuses the registration.
    return R"JS((() => {
  if (window !== window.top || location.origin !== ")JS" +
           origin + R"JS(" || window.__VANTREL__) return;
  const send = (msg) => globalThis[")JS" +
           binding + R"JS("](JSON.stringify(msg));
  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();
  const define = (name, value) =>
    Object.defineProperty(window, name, { value, writable: false, configurable: false, enumerable: false });
  define("__VANTREL_REPLY__", (id, ok, payload) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    ok ? p.resolve(payload) : p.reject(payload);
  });
  define("__VANTREL_EVENT__", (event, payload) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const h of [...handlers.values()]) {
      try { h(payload); } catch (e) { console.error(e); }
    }
  });
  const api = {
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        try {
          send({ id, cmd: String(command), args: args ?? {} });
        } catch (e) {
          pending.delete(id);
          reject(String(e));
        }
      });
    },
    listen(event, handler) {
      const id = nextId++;
      let handlers = listeners.get(event);
      if (!handlers) listeners.set(event, (handlers = new Map()));
      handlers.set(id, handler);
      api.invoke("plugin:event|listen", { event, handler: id }).catch(() => handlers.delete(id));
      return id;
    },
    unlisten(event, id) {
      const handlers = listeners.get(event);
      if (handlers) handlers.delete(id);
      api.invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
    },
  };
  define("__VANTREL__", Object.freeze(api));
})();)JS";
}

}  // namespace vn::shell
