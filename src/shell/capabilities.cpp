/*
 * Holds the capability entries sorted by group and then command, so find can binary-search them.
 * compiled copies the generated tables into this form. check refuses a call that has no entry,
 * that is local-only but comes from a page that is not the program's own, or whose window label
 * differs from the entry's.
 */
#include "shell/capabilities.h"

#include <algorithm>

#include "shell/capability_table.h"

namespace vn::shell {

CapabilityList::CapabilityList(std::vector<CapabilityEntry> entries, std::vector<PermissionGroup> groups)
    : entries_(std::move(entries)), groups_(std::move(groups)) {
    // find's comparator uses the same group-then-command order; the binary search depends on the
    // two agreeing.
    std::sort(entries_.begin(), entries_.end(), [](const CapabilityEntry& a, const CapabilityEntry& b) {
        return a.group != b.group ? a.group < b.group : a.command < b.command;
    });
}

CapabilityList CapabilityList::compiled() {
    std::vector<CapabilityEntry> entries;
    entries.reserve(kResolvedCapabilityCount);
    for (size_t i = 0; i < kResolvedCapabilityCount; ++i) {
        const auto& c = kResolvedCapabilities[i];
        entries.push_back({c.group, c.command, c.local_only, c.window});
    }
    std::vector<PermissionGroup> groups;
    for (size_t i = 0; i < kPermissionGroupCount; ++i) {
        PermissionGroup g{kPermissionGroups[i].name, {}, {}};
        // Both lists are walked up to their terminating nullptr; a list holding only nullptr adds
        // nothing.
        for (auto p = kPermissionGroups[i].commands; *p; ++p) g.commands.push_back(*p);
        for (auto p = kPermissionGroups[i].defaults; *p; ++p) g.defaults.push_back(*p);
        groups.push_back(std::move(g));
    }
    return CapabilityList(std::move(entries), std::move(groups));
}

const CapabilityEntry* CapabilityList::find(std::string_view group, std::string_view command) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), std::make_pair(group, command),
                               [](const CapabilityEntry& e, const std::pair<std::string_view, std::string_view>& k) {
                                   return e.group != k.first ? std::string_view(e.group) < k.first
                                                             : std::string_view(e.command) < k.second;
                               });
    // If two entries share a group and a command, only the one lower_bound reaches is ever
    // checked.
    if (it == entries_.end() || it->group != group || it->command != command) return nullptr;
    return &*it;
}

Result<void> CapabilityList::check(std::string_view group, std::string_view command,
                                   const CallerContext& caller) const {
    std::string name = std::string(group) + "|" + std::string(command);
    const CapabilityEntry* e = find(group, command);
    if (!e) return make_error(name + " not allowed. Command not found in the capability list");
    if (e->local_only && !caller.local_page)
        return make_error(name + " not allowed on a page that is not the program's own");
    // The window is compared as an exact string, so an entry for "main" refuses a call from
    // "settings", and the text names "settings".
    if (e->window != caller.window_label)
        return make_error(name + " not allowed on window \"" + caller.window_label + "\"");
    return success();
}

}  // namespace vn::shell
