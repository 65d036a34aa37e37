/*
 * Checks by table how make_process_list turns a browser id and raw id/kind pairs into a sorted
 * list without duplicates, and how renderer_pids and format_pid_list pick out and print the kind-1
 * entries.
 */
#include "quality/process_list.h"

#include <gtest/gtest.h>

namespace vn {
namespace {

TEST(ProcessList, SortDedupeAndDrop) {
    struct Case {
        const char* name;
        std::uint32_t browser;
        std::vector<RawProcessInfo> infos;
        std::vector<ProcessEntry> want;
    };
    // The last case uses 4000000000, which is above INT32_MAX, so it would sort before 2000000000
    // if ids were compared as signed. A browser id of 0 adds no entry.
    const Case cases[] = {
        {"duplicates keep the smallest kind", 0, {{7, 1}, {5, 0}, {7, 2}, {5, 0}}, {{5, 0}, {7, 1}}},
        {"browser reported twice is listed once", 40, {{41, 1}, {40, 0}, {39, 2}}, {{39, 2}, {40, 0}, {41, 1}}},
        {"browser also listed with a larger kind keeps kind 0", 40, {{40, 3}}, {{40, 0}}},
        {"ids of 0 or below never enter", 0, {{0, 1}, {-3, 1}, {12, 1}}, {{12, 1}}},
        {"negative kinds sort first", 0, {{9, 1}, {9, -1}}, {{9, -1}}},
        {"no browser id and no infos", 0, {}, {}},
        {"browser alone", 77, {}, {{77, 0}}},
        {"sorted as unsigned ids", 4000000000u, {{2000000000, 1}}, {{2000000000, 1}, {4000000000u, 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(make_process_list(c.browser, c.infos), c.want) << c.name;
}

TEST(ProcessList, RenderersAndFormatting) {
    // Only kind-1 entries count as renderers, so 3 (kind 0) and 2000 (kind 4) drop out and the
    // list order is kept.
    const std::vector<ProcessEntry> list = {{3, 0}, {1234, 1}, {2000, 4}, {5678, 1}};
    EXPECT_EQ(renderer_pids(list), (std::vector<std::uint32_t>{1234, 5678}));
    EXPECT_EQ(format_pid_list({1234, 5678}), "[Pid(1234), Pid(5678)]");
    EXPECT_EQ(format_pid_list({7}), "[Pid(7)]");
    EXPECT_EQ(format_pid_list({}), "[]");
}

}  // namespace
}  // namespace vn
