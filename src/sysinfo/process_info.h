// Process and memory information from /proc, and the forced end of a process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vn {

// One process as a snapshot last saw it.
struct ProcessRecord {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
    std::uint64_t working_set = 0;  // bytes
    std::uint64_t start_time = 0;   // clock ticks after boot; tells a reused id from the process seen
};

// Processes and their memory, refreshed in part or in whole. Used from one thread at a time.
class ProcessSnapshot {
public:
    virtual ~ProcessSnapshot() = default;

    // Reads exactly the given processes again: the live ones among them are recorded, the others dropped.
    virtual void refresh(const std::vector<std::uint32_t>& pids) = 0;
    // Reads the whole process table; processes no longer there are dropped.
    virtual void refresh_all() = 0;
    virtual std::optional<ProcessRecord> find(std::uint32_t pid) const = 0;
    virtual std::vector<ProcessRecord> processes() const = 0;
    // Forcibly ends a process that the snapshot holds and returns once it has ended (or after a bounded
    // wait). False when the snapshot does not hold it, the id now names another process, or it survived.
    virtual bool kill(std::uint32_t pid) = 0;
};

// The snapshot over /proc: working set = resident set size.
std::unique_ptr<ProcessSnapshot> new_process_snapshot();

// The record of one live process read from /proc, or nothing when it is gone or already dead.
std::optional<ProcessRecord> read_process(std::uint32_t pid);

}  // namespace vn
