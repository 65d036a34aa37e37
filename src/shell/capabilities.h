// The check of every window-shell command a page calls against the compiled capability list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vn::shell {

struct CapabilityEntry {
    std::string group;
    std::string command;
    bool local_only = true;
    std::string window;  // exact window label
};

struct PermissionGroup {
    std::string name;
    std::vector<std::string> commands;
    std::vector<std::string> defaults;
};

// Who calls: whether the page is one of the program's own (served from its assets) and its window's label.
struct CallerContext {
    bool local_page = false;
    std::string window_label;
};

class CapabilityList {
public:
    CapabilityList() = default;
    explicit CapabilityList(std::vector<CapabilityEntry> entries, std::vector<PermissionGroup> groups = {});

    // The list compiled into the program.
    static CapabilityList compiled();

    const std::vector<CapabilityEntry>& entries() const { return entries_; }
    const std::vector<PermissionGroup>& groups() const { return groups_; }
    const CapabilityEntry* find(std::string_view group, std::string_view command) const;

    // Success when the call is allowed, else the refusal (its text names the command and the window).
    Result<void> check(std::string_view group, std::string_view command, const CallerContext& caller) const;

private:
    std::vector<CapabilityEntry> entries_;  // sorted by group, then command
    std::vector<PermissionGroup> groups_;
};

}  // namespace vn::shell
