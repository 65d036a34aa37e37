// The processes behind a web view as the guard lists them: sorted by id, each id once.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "webview/webview.h"

namespace vn {

// One process behind a web view.
struct ProcessEntry {
    std::uint32_t pid = 0;
    std::int32_t kind = 0;
    bool operator==(const ProcessEntry&) const = default;
};

// A process info as the environment lists it: id and kind, as read (a kind that could not be read is 0).
struct RawProcessInfo {
    std::int32_t pid = 0;
    std::int32_t kind = 0;
};

// The browser process (when its id is not 0) and the listed processes with an id above 0, sorted by id,
// each id once with its smallest kind.
std::vector<ProcessEntry> make_process_list(std::uint32_t browser_pid, const std::vector<RawProcessInfo>& infos);

// The ids of the renderer entries, in list order.
std::vector<std::uint32_t> renderer_pids(const std::vector<ProcessEntry>& entries);

// "[Pid(1234), Pid(5678)]".
std::string format_pid_list(const std::vector<std::uint32_t>& pids);

}  // namespace vn
