/*
 * Keeps two process tables in memory: `live` stands for the system and tests edit it directly or
 * through add, while the private seen_ holds only what the last refresh or refresh_all copied from
 * it. find and processes read seen_ alone, so a process added after the last refresh stays
 * invisible until a refresh covers it. Every refresh and kill call is appended to calls in order,
 * so tests can check the sequence of operations as well as their results.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sysinfo/process_info.h"

namespace vn::test {

// A process table held in memory: `live` is the world, the snapshot sees what its refreshes copied.
class FakeSnapshot final : public ProcessSnapshot {
public:
    std::map<std::uint32_t, ProcessRecord> live;
    std::vector<std::string> calls;  // "refresh 1,2", "refresh_all", "kill 5"
    std::vector<std::uint32_t> killed;

    void add(std::uint32_t pid, std::uint32_t parent, std::uint64_t bytes) { live[pid] = {pid, parent, bytes, 1}; }

    void refresh(const std::vector<std::uint32_t>& pids) override {
        std::string call = "refresh ";
        for (std::uint32_t pid : pids) {
            call += std::to_string(pid) + ",";
            // A pid that is gone from live is dropped from seen_, so refreshing a dead pid makes
            // find return nullopt; the record always ends with a comma, e.g. pids {1, 2} give
            // "refresh 1,2,".
            if (auto it = live.find(pid); it != live.end()) {
                seen_[pid] = it->second;
            } else {
                seen_.erase(pid);
            }
        }
        calls.push_back(call);
    }
    void refresh_all() override {
        calls.push_back("refresh_all");
        seen_ = live;
    }
    std::optional<ProcessRecord> find(std::uint32_t pid) const override {
        auto it = seen_.find(pid);
        if (it == seen_.end()) return std::nullopt;
        return it->second;
    }
    std::vector<ProcessRecord> processes() const override {
        std::vector<ProcessRecord> out;
        for (const auto& [pid, rec] : seen_) out.push_back(rec);
        return out;
    }
    // The attempt is recorded even when refused; only a pid in seen_ is killed, and it leaves live
    // but stays in seen_, so find still returns it until the next refresh.
    bool kill(std::uint32_t pid) override {
        calls.push_back("kill " + std::to_string(pid));
        if (!seen_.count(pid)) return false;
        killed.push_back(pid);
        live.erase(pid);
        return true;
    }

private:
    std::map<std::uint32_t, ProcessRecord> seen_;
};

}  // namespace vn::test
