// Recovery from process failures: the restart guard's marker file and the hung-renderer kill.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "quality/process_list.h"
#include "sysinfo/process_info.h"

namespace vn {

inline constexpr std::uint64_t kRestartGuardSeconds = 300;
inline constexpr auto kRendererKillGuard = std::chrono::seconds(30);
inline constexpr std::string_view kLastRestartFile = "last-restart";

// The time stored in a `last-restart` file: UTF-8 text, Unicode white space around an optional "+" and
// decimal digits that fit in 64 unsigned bits. Nothing for anything else.
std::optional<std::uint64_t> parse_last_restart(std::string_view bytes);

// Seconds since the stored restart: `now` without one, 0 when the stored time lies ahead.
std::uint64_t restart_elapsed(std::uint64_t now, std::optional<std::uint64_t> last);

// Wall-clock seconds since 1970, 0 before it.
std::uint64_t unix_seconds_now();

// Decides whether the program may restart after its browser died: reads `last-restart` in `folder`
// (created when missing) and, when 300 seconds or more have passed, stores `now` there before saying yes.
bool accept_restart(const std::filesystem::path& folder, std::uint64_t now);

// The time of the last accepted hung-renderer kill, one for the whole program. Callers hold `mutex` across
// the check, the process list and the kills.
struct RendererKillClock {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> last;
    // The monotonic clock the handler reads; tests that drive the handler stand a clock of their own in.
    std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;

    // With `mutex` held: true, and the clock set to `now`, when no kill happened in the last 30 seconds.
    bool accept(std::chrono::steady_clock::time_point now);
};

extern RendererKillClock LAST_RENDERER_KILL;

using LogSink = std::function<void(std::string_view)>;

// Kills every renderer of `entries` that `snapshot` finds after a refresh limited to them, and logs the
// list, killed or not. Logs that none was found when the list has no renderer.
void kill_hung_renderers(const std::vector<ProcessEntry>& entries, ProcessSnapshot& snapshot, const LogSink& log);

}  // namespace vn
