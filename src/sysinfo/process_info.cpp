/*
 * Reads live processes from /proc and can force one to end. read_process opens /proc/<pid>/stat,
 * and parse_stat takes the state, parent id, start time and resident pages from the text after the
 * command name; zombie and dead entries are reported as absent. ProcSnapshot keeps those records
 * in a map keyed by process id, refreshed for a list of ids or rebuilt from a scan of /proc. Its
 * kill uses the stored start time to tell the recorded process from a later one with the same id.
 * It signals through a pidfd when one can be opened, and otherwise uses kill and polls /proc until
 * the process is gone or kKillWait passes.
 */
#include "sysinfo/process_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "base/unique_fd.h"

namespace vn {

namespace {

// Upper bound on how long kill waits for the process to end, both in poll and in the /proc polling
// fallback.
constexpr auto kKillWait = std::chrono::seconds(5);

// Accepts only text that is wholly a decimal number. "123" gives 123, while "", "12a" and anything
// past 2^64-1 give nothing, because from_chars fails or stops before the end.
std::optional<std::uint64_t> to_u64(std::string_view s) {
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// The function-local static asks sysconf once and returns the cached value on every later call.
std::uint64_t page_size() {
    static const std::uint64_t size = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// Fields of /proc/<pid>/stat after the command name, which may itself hold blanks and parentheses.
struct StatFields {
    char state = '?';
    std::uint64_t ppid = 0;
    std::uint64_t start_time = 0;
    std::uint64_t rss_pages = 0;
};

// Parsing starts after the last ')' because the command name may itself hold ')'. In "12 (a) b) S
// 1 ...", rfind lands after "b", so fields[0] is "S" and fields[1] is "1". Fields are split on
// spaces and newlines.
std::optional<StatFields> parse_stat(std::string_view stat) {
    const size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    std::vector<std::string_view> fields;
    while (!rest.empty()) {
        const size_t b = rest.find_first_not_of(" \n");
        if (b == std::string_view::npos) break;
        rest.remove_prefix(b);
        const size_t e = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, e));
        if (e == std::string_view::npos) break;
        rest.remove_prefix(e);
    }
    // fields[0] is the state (field 3 of proc(5)); field n of proc(5) is fields[n - 3].
    if (fields.size() < 22 || fields[0].size() != 1) return std::nullopt;
    // These are proc(5) fields 4 (parent id), 22 (start time) and 24 (resident pages). The size
    // check above guarantees index 21 exists, and any field that is not a clean number fails the
    // whole parse.
    auto ppid = to_u64(fields[1]);
    auto start = to_u64(fields[19]);
    auto rss = to_u64(fields[21]);
    if (!ppid || !start || !rss) return std::nullopt;
    return StatFields{fields[0][0], *ppid, *start, *rss};
}

// Reads to end of file in 1 KiB chunks and retries reads interrupted by a signal. A failed open or
// read gives nothing, while an empty file gives an empty string.
std::optional<std::string> read_small_file(const std::string& path) {
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string text;
    char buf[1024];
    for (;;) {
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) return std::nullopt;
            return text;
        }
        text.append(buf, static_cast<size_t>(n));
    }
}

// True when the id names no live process, or names one with another start time, meaning the id was
// taken over. A zombie also counts as gone, since read_process drops it.
bool is_gone(std::uint32_t pid, std::uint64_t start_time) {
    const auto rec = read_process(pid);
    return !rec || rec->start_time != start_time;
}

class ProcSnapshot final : public ProcessSnapshot {
public:
    // Only the listed ids are touched; records for other ids stay as they were, even if those
    // processes have ended.
    void refresh(const std::vector<std::uint32_t>& pids) override {
        for (std::uint32_t pid : pids) {
            if (auto rec = read_process(pid)) {
                table_[pid] = *rec;
            } else {
                table_.erase(pid);
            }
        }
    }

    // Builds a fresh map and moves it in, so ids that left /proc disappear. If /proc cannot be
    // opened, the table is emptied. Entries such as "self" and ids outside 1..UINT32_MAX are
    // skipped.
    void refresh_all() override {
        std::unordered_map<std::uint32_t, ProcessRecord> fresh;
        DIR* dir = opendir("/proc");
        if (dir == nullptr) {
            table_.clear();
            return;
        }
        while (dirent* ent = readdir(dir)) {
            const auto pid = to_u64(ent->d_name);
            if (!pid || *pid == 0 || *pid > UINT32_MAX) continue;
            if (auto rec = read_process(static_cast<std::uint32_t>(*pid))) fresh[rec->pid] = *rec;
        }
        closedir(dir);
        table_ = std::move(fresh);
    }

    std::optional<ProcessRecord> find(std::uint32_t pid) const override {
        const auto it = table_.find(pid);
        if (it == table_.end()) return std::nullopt;
        return it->second;
    }

    std::vector<ProcessRecord> processes() const override {
        std::vector<ProcessRecord> out;
        out.reserve(table_.size());
        for (const auto& [pid, rec] : table_) out.push_back(rec);
        return out;
    }

    bool kill(std::uint32_t pid) override {
        const auto it = table_.find(pid);
        if (it == table_.end()) return false;
        const std::uint64_t start_time = it->second.start_time;

        // A pidfd pins the process: once the start time is checked through it, the signal cannot reach a
        // process that took over a reused id, and the descriptor becomes readable when the process has ended.
        const UniqueFd fd(static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
        // ESRCH from pidfd_open means no process has this id, which counts as ended. Other
        // failures take the path without a pidfd: compare start time, send a plain SIGKILL, then
        // poll /proc.
        if (!fd) {
            if (errno == ESRCH) return true;
            if (is_gone(pid, start_time)) return true;
            if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0 && errno != ESRCH) return false;
            return wait_gone_by_polling(pid, start_time);
        }
        if (is_gone(pid, start_time)) return true;
        // ESRCH here means the process ended between the check and the signal; the wait below then
        // sees the pidfd readable at once.
        if (syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH) return false;
        pollfd p{fd.get(), POLLIN, 0};
        // kKillWait becomes 5000 ms for poll. Each EINTR restarts poll with the full timeout.
        const int wait_ms = static_cast<int>(std::chrono::milliseconds(kKillWait).count());
        int r;
        do {
            r = poll(&p, 1, wait_ms);
        } while (r < 0 && errno == EINTR);
        // A positive result means the pidfd became readable, i.e. the process ended. A timeout (0)
        // or an error both report that it survived.
        return r > 0;
    }

private:
    // Rechecks /proc every 5 ms until the process is gone or kKillWait has passed. A zombie left
    // by the kill counts as gone because read_process skips state Z.
    static bool wait_gone_by_polling(std::uint32_t pid, std::uint64_t start_time) {
        const auto deadline = std::chrono::steady_clock::now() + kKillWait;
        while (!is_gone(pid, start_time)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Keyed by process id; each record's start_time is what kill compares against before
    // signalling.
    std::unordered_map<std::uint32_t, ProcessRecord> table_;
};

}  // namespace

// Id 0 is refused at once.
std::optional<ProcessRecord> read_process(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    const auto stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    const auto fields = parse_stat(*stat);
    // A zombie has ended already; only its exit status waits to be collected.
    if (!fields || fields->state == 'Z' || fields->state == 'X') return std::nullopt;
    ProcessRecord rec;
    rec.pid = pid;
    // A parent id that does not fit 32 bits is stored as 0.
    rec.parent_pid = fields->ppid > UINT32_MAX ? 0 : static_cast<std::uint32_t>(fields->ppid);
    // Example: 256 resident pages with a 4096-byte page size give a working set of 1048576 bytes.
    rec.working_set = fields->rss_pages * page_size();
    rec.start_time = fields->start_time;
    return rec;
}

std::unique_ptr<ProcessSnapshot> new_process_snapshot() { return std::make_unique<ProcSnapshot>(); }

}  // namespace vn
