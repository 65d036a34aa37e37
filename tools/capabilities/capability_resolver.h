// Resolves a capability into the sorted list of commands it allows, from the permission groups it draws on.
// Runs at build time; the program carries only the result.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vn::tools {

struct ResolvedEntry {
    std::string group;    // the group's name without the "core:" prefix of the window shell's own groups
    std::string command;  // the command's name as the page calls it
};

struct Resolution {
    std::vector<ResolvedEntry> entries;  // sorted by group, then command; each once
    std::vector<std::string> windows;    // window label patterns of the capability
    bool local = false;                  // local pages only
    std::string error;                   // set when the document is not valid
};

// doc: {"capability": {...,"permissions": [...], "windows": [...], "local": bool}, "groups": [{"name",
// "commands", "default"}]}. Permission ids: "<group>:allow-<command>", "<group>:deny-<command>" (command with "_"
// written "-"), "<group>:default"; inside a group's default set an id may omit its group.
Resolution resolve_capability(const nlohmann::json& doc);

// The C++ source that defines the resolved table and the group definitions for the program.
std::string generate_capability_source(const nlohmann::json& doc, const Resolution& r);

}  // namespace vn::tools
