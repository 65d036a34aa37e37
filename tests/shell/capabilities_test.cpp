// The capability list: what the build resolves from config/capabilities.json, and the check on every call.
#include "shell/capabilities.h"

#include <map>

#include <gtest/gtest.h>

using vn::shell::CallerContext;
using vn::shell::CapabilityList;

namespace {

// A caller from the local origin in the window labelled "main"; the CallerContext values in the
// last test vary these two fields.
const CallerContext kMainPage{true, "main"};

}  // namespace

// The compiled list must hold 101 entries in strictly ascending (group, command) order, so no pair
// repeats, and each entry is limited to local pages in the main window. The per-group counts
// 8+4+5+22+8+2+1+12+4+5+30 add up to those 101.
TEST(CapabilityList, HoldsTheHundredAndOneEntriesSortedByGroupThenCommand) {
    const auto list = CapabilityList::compiled();
    ASSERT_EQ(list.entries().size(), 101u);
    std::map<std::string, int> per_group;
    for (size_t i = 0; i < list.entries().size(); ++i) {
        const auto& e = list.entries()[i];
        per_group[e.group]++;
        EXPECT_TRUE(e.local_only);
        EXPECT_EQ(e.window, "main");
        if (i > 0) {
            const auto& p = list.entries()[i - 1];
            EXPECT_TRUE(p.group < e.group || (p.group == e.group && p.command < e.command))
                << e.group << "|" << e.command;
        }
    }
    const std::map<std::string, int> expected{{"app", 8},     {"event", 4},   {"image", 5},     {"menu", 22},
                                              {"path", 8},    {"process", 2}, {"resources", 1}, {"tray", 12},
                                              {"updater", 4}, {"webview", 5}, {"window", 30}};
    EXPECT_EQ(per_group, expected);
    // Every command by name, in the list's order.
    const std::vector<std::pair<std::string, std::vector<std::string>>> names{
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
          "supports_multiple_windows", "version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"process", {"exit", "restart"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"webview",
         {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name",
          "available_monitors",
          "close",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "scene_identifier",
          "set_focus",
          "theme",
          "title"}},
    };
    // want flattens the names table to "group|command" strings in the order written, so got must
    // match both the membership and the order.
    std::vector<std::string> want, got;
    for (const auto& [group, commands] : names)
        for (const auto& c : commands) want.push_back(group + "|" + c);
    for (const auto& e : list.entries()) got.push_back(e.group + "|" + e.command);
    EXPECT_EQ(got, want);
    EXPECT_EQ(list.entries().front().command, "bundle_type");
    EXPECT_EQ(list.entries().back().command, "title");
    // groups() is expected to report 12 names, although the entries above fall into eleven groups.
    EXPECT_EQ(list.groups().size(), 12u);
}

// Commands in the list are allowed for the main page. Window changes such as show, set_size or
// set_title, and groups the list lacks, are refused.
TEST(CapabilityList, MainPageGetsWhatThePageUsesAndNoWindowChanges) {
    const auto list = CapabilityList::compiled();
    struct Case {
        const char* group;
        const char* command;
        bool allowed;
    } cases[] = {
        {"updater", "check", true},
        {"updater", "download_and_install", true},
        {"process", "restart", true},
        {"process", "exit", true},
        {"webview", "create_webview_window", true},
        {"window", "get_all_windows", true},
        {"window", "close", true},
        {"window", "set_focus", true},
        {"event", "listen", true},
        {"event", "unlisten", true},
        {"window", "show", false},
        {"window", "hide", false},
        {"window", "set_position", false},
        {"window", "set_size", false},
        {"window", "create", false},
        {"webview", "create_webview", false},
        {"window", "set_title", false},
        {"webview", "set_webview_position", false},
        {"nosuch", "thing", false},
    };
    for (const auto& c : cases) {
        // The message is read for every case: an empty one counts as allowed, and a refusal must
        // name the call as "group|command".
        const std::string refusal = list.check(c.group, c.command, kMainPage).error().message;
        EXPECT_EQ(refusal.empty(), c.allowed) << c.group << "|" << c.command << ": " << refusal;
        if (!c.allowed) {
            EXPECT_NE(refusal.find(std::string(c.group) + "|" + c.command), std::string::npos);
        }
    }
}

// Every listed command is refused to other window labels, to a non-local page even in "main", and
// to "Main", so the window label must match in letter case too.
TEST(CapabilityList, OtherWindowsAndForeignPagesGetEverythingRefused) {
    const auto list = CapabilityList::compiled();
    for (const CallerContext& caller : {CallerContext{true, "youtube-oauth"}, CallerContext{true, "live-twitch-x"},
                                        CallerContext{false, "main"}, CallerContext{true, "Main"}}) {
        for (const auto& e : list.entries())
            EXPECT_FALSE(list.check(e.group, e.command, caller)) << caller.window_label << " " << e.command;
    }
}
