/*
 * Builds and reads the process lists the guard works with. make_process_list merges the browser id
 * with the environment's infos, sorts the result and removes duplicate ids. renderer_pids and
 * format_pid_list serve the kill paths and their log lines.
 */
#include "quality/process_list.h"

#include <algorithm>

namespace vn {

std::vector<ProcessEntry> make_process_list(std::uint32_t browser_pid, const std::vector<RawProcessInfo>& infos) {
    std::vector<ProcessEntry> list;
    list.reserve(infos.size() + 1);
    if (browser_pid != 0) list.push_back({browser_pid, static_cast<std::int32_t>(webview::ProcessKind::browser)});
    for (const RawProcessInfo& info : infos) {
        // Ids of 0 or below are dropped before the cast to unsigned, which would turn -1 into
        // 4294967295.
        if (info.pid <= 0) continue;
        list.push_back({static_cast<std::uint32_t>(info.pid), info.kind});
    }
    // Within one pid the smaller kind sorts first, and std::unique keeps the first of each run:
    // {7, kind 2} and {7, kind 1} leave {7, kind 1}.
    std::sort(list.begin(), list.end(), [](const ProcessEntry& a, const ProcessEntry& b) {
        return a.pid != b.pid ? a.pid < b.pid : a.kind < b.kind;
    });
    list.erase(std::unique(list.begin(), list.end(),
                           [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid == b.pid; }),
               list.end());
    return list;
}

std::vector<std::uint32_t> renderer_pids(const std::vector<ProcessEntry>& entries) {
    std::vector<std::uint32_t> pids;
    for (const ProcessEntry& e : entries) {
        if (e.kind == static_cast<std::int32_t>(webview::ProcessKind::renderer)) pids.push_back(e.pid);
    }
    return pids;
}

std::string format_pid_list(const std::vector<std::uint32_t>& pids) {
    std::string out = "[";
    for (size_t i = 0; i < pids.size(); ++i) {
        if (i > 0) out += ", ";
        out += "Pid(" + std::to_string(pids[i]) + ")";
    }
    out += "]";
    return out;
}

}  // namespace vn
