// The memory watch's decisions: measure the program's processes, report, and act over the limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quality/process_list.h"
#include "sysinfo/process_info.h"

namespace vn {

inline constexpr std::uint64_t kMiB = 1048576;
inline constexpr auto kMemWatchFirstPause = std::chrono::seconds(20);
inline constexpr auto kMemWatchReplyWait = std::chrono::seconds(10);
inline constexpr auto kMemWatchInterval = std::chrono::seconds(300);
inline constexpr auto kMemWatchActionGuard = std::chrono::seconds(600);

// The memory limit of this client in MB: 4096 + (own process id mod 1536).
constexpr std::uint64_t memory_limit_mb(std::uint32_t own_pid) { return 4096 + own_pid % 1536; }

struct Measurement {
    std::uint64_t total = 0;  // bytes
    std::uint32_t count = 0;
};

// The listed processes and the own process, as far as a refresh limited to them finds them.
Measurement measure_listed(ProcessSnapshot& snapshot, const std::vector<ProcessEntry>& reply, std::uint32_t own_pid);

// The own process, the browser process (when not 0) and all their descendants in a full refresh; ids that
// the snapshot does not hold are counted but add nothing.
Measurement measure_tree(ProcessSnapshot& snapshot, std::uint32_t own_pid, std::uint32_t browser_pid);

// What a pass does to the outside world; the real one goes through the window shell and the log file.
class MemWatchEffects {
public:
    virtual ~MemWatchEffects() = default;
    virtual void emit_mem_debug(const std::string& text) = 0;
    virtual void emit_mem_reload(std::uint64_t total_mb) = 0;
    virtual void reload_main_page() = 0;
    virtual void log(const std::string& line) = 0;
};

// The decisions of the memory watch, one pass at a time.
class MemWatch {
public:
    using Clock = std::chrono::steady_clock;

    using Now = std::function<Clock::time_point()>;

    // Takes the start instant from `now`, which tests replace with a clock of their own.
    explicit MemWatch(std::uint32_t own_pid, Now now = Clock::now);

    std::uint64_t limit_mb() const { return limit_mb_; }
    std::string limit_line() const;

    // Measures, reports and, over the limit and outside the action guard, kills the listed renderers or
    // reloads the page. An empty reply means that no process list came.
    void pass(const std::vector<ProcessEntry>& reply, ProcessSnapshot& snapshot, std::uint32_t browser_pid,
              MemWatchEffects& effects);

private:
    std::uint32_t own_pid_;
    std::uint64_t limit_mb_;
    Now now_;
    Clock::time_point start_;
    std::optional<Clock::time_point> last_action_;
};

}  // namespace vn
