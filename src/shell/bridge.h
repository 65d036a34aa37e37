// The command bridge between a page and the host: the script that gives the program's own pages their API
// object, the check of who calls, the messages and the scripts that carry answers and events back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vn::shell {

// The origin the program's own pages are served from.
inline constexpr std::string_view kLocalOrigin = "http://vantrel.localhost";
// The page binding the bridge script calls.
inline constexpr std::string_view kBindingName = "__vantrelInvoke";

// The script run in every frame at document creation; it defines window.__VANTREL__ only in the main frame of
// a page of the local origin.
std::string bridge_script();

// True when a page address is of the local origin exactly (scheme, host and port).
bool is_local_origin_url(std::string_view url);

// One call from the page: {"id": n, "cmd": "name", "args": {...}}.
struct BridgeMessage {
    uint64_t id = 0;
    std::string command;
    nlohmann::json args = nlohmann::json::object();
};

// Reads a binding payload; malformed ones give an error (and no id to answer to when even that is missing).
Result<BridgeMessage> parse_bridge_message(std::string_view payload);

// A JSON text from the page, parsed; discarded when it is no JSON or nests deeper than any call needs (a deep
// text would exhaust the stack of the parser and of every later copy).
nlohmann::json parse_page_json(std::string_view text);

// The function that settles the page's pending call, called with the call's id, whether it succeeded and its
// payload as arguments.
inline constexpr std::string_view kReplyFunction =
    "function (id, ok, payload) { const reply = window.__VANTREL_REPLY__; if (reply) reply(id, ok, payload); }";
// The script that delivers a host event to the page's listeners.
std::string event_script(std::string_view event, const nlohmann::json& payload);

// A window-shell command name "plugin:<group>|<command>" split into its parts; none for the program's own.
struct ShellCommandName {
    std::string group;
    std::string command;
};
std::optional<ShellCommandName> split_shell_command(std::string_view name);

}  // namespace vn::shell
