/*
 * Makes the memory watch's decisions one pass at a time. When the browser sent a process list, a
 * pass measures those processes plus this one. When the list is empty, it measures the whole
 * process tree under this process and the browser. It then reports, and over the limit it kills
 * renderers or reloads the page. MemWatch keeps the start instant and the last action time, so
 * passes must run in order on one thread. All outside effects go through MemWatchEffects.
 */
#include "quality/mem_watch.h"

#include <unordered_set>

namespace vn {

Measurement measure_listed(ProcessSnapshot& snapshot, const std::vector<ProcessEntry>& reply, std::uint32_t own_pid) {
    std::vector<std::uint32_t> ids;
    ids.reserve(reply.size() + 1);
    for (const ProcessEntry& e : reply) ids.push_back(e.pid);
    ids.push_back(own_pid);
    // The refresh covers only these ids, so find below sees nothing else.
    snapshot.refresh(ids);
    Measurement m;
    for (std::uint32_t id : ids) {
        if (const auto rec = snapshot.find(id)) {
            m.total += rec->working_set;
            ++m.count;
        }
    }
    return m;
}

Measurement measure_tree(ProcessSnapshot& snapshot, std::uint32_t own_pid, std::uint32_t browser_pid) {
    snapshot.refresh_all();
    const std::vector<ProcessRecord> all = snapshot.processes();
    std::vector<std::uint32_t> stack{own_pid};
    if (browser_pid != 0) stack.push_back(browser_pid);
    std::unordered_set<std::uint32_t> visited;
    Measurement m;
    while (!stack.empty()) {
        const std::uint32_t id = stack.back();
        stack.pop_back();
        // `visited` absorbs repeated ids and parent-link cycles, such as a process listed as its
        // own parent, so each id adds its working set once.
        if (!visited.insert(id).second) continue;
        if (const auto rec = snapshot.find(id)) m.total += rec->working_set;
        for (const ProcessRecord& p : all) {
            if (p.parent_pid == id) stack.push_back(p.pid);
        }
    }
    // Every visited id is counted, including ids the snapshot lacks, so `count` can exceed the
    // processes that added memory.
    m.count = static_cast<std::uint32_t>(visited.size());
    return m;
}

MemWatch::MemWatch(std::uint32_t own_pid, Now now)
    : own_pid_(own_pid), limit_mb_(memory_limit_mb(own_pid)), now_(std::move(now)), start_(now_()) {}

std::string MemWatch::limit_line() const {
    return "mem-watch: limite deste cliente = " + std::to_string(limit_mb_) + "MB";
}

void MemWatch::pass(const std::vector<ProcessEntry>& reply, ProcessSnapshot& snapshot, std::uint32_t browser_pid,
                    MemWatchEffects& effects) {
    const Measurement m =
        reply.empty() ? measure_tree(snapshot, own_pid_, browser_pid) : measure_listed(snapshot, reply, own_pid_);
    const std::uint64_t total_mb = m.total / kMiB;
    const std::string mb = std::to_string(total_mb);

    effects.emit_mem_debug("procs=" + std::to_string(m.count) + " total=" + mb + "MB");
    const Clock::time_point now = now_();
    const auto up = std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
    effects.log("up=" + std::to_string(up) + "s procs=" + std::to_string(m.count) + " total=" + mb + "MB");

    // The guard applies only after a first action. Right after an action, passes are skipped until
    // 600 seconds have passed.
    const bool act = !last_action_ || now - *last_action_ >= kMemWatchActionGuard;
    // The limit is compared in bytes: 4488 MB becomes 4488 * 1048576.
    if (m.total <= limit_mb_ * kMiB || !act) return;

    const std::vector<std::uint32_t> renderers = renderer_pids(reply);
    if (!renderers.empty()) {
        effects.log(">>> KILL renderer " + format_pid_list(renderers) + " total=" + mb +
                    "MB (ProcessFailed recarrega)");
        for (std::uint32_t pid : renderers) {
            if (snapshot.find(pid)) snapshot.kill(pid);
        }
    } else {
        effects.log(">>> RELOAD (location.reload, fallback) total=" + mb + "MB");
        effects.emit_mem_reload(total_mb);
        effects.reload_main_page();
    }
    // The clock is read again here, so the guard counts from after the kills or the reload.
    last_action_ = now_();
}

}  // namespace vn
