/*
 * Keeps the restart guard and the renderer kill guard. accept_restart reads the last restart time
 * from a marker file in the log folder. It tolerates surrounding white space but requires plain
 * digits. It refuses a restart within kRestartGuardSeconds and otherwise writes the current time.
 * RendererKillClock applies the same rule in memory on a steady clock, and kill_hung_renderers
 * kills the renderers of a process list.
 */
#include "quality/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "base/folders.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "quality/hls_rewrite.h"

namespace vn {

// This clock is shared by every web view's handler; callers hold its mutex around accept.
RendererKillClock LAST_RENDERER_KILL;

namespace {

bool is_unicode_space(char32_t c) {
    // These are the code points Unicode marks as White_Space.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence that starts with byte `b` (the text is known to be valid).
size_t sequence_length(unsigned char b) {
    if (b < 0x80) return 1;
    // Only lead bytes reach here, because the text is valid and walked one sequence at a time.
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    return 4;
}

char32_t decode_at(std::string_view s, size_t i, size_t len) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    switch (len) {
        case 1: return p[0];
        // Example: C2 A0 gives (0x02 << 6) | 0x20 = 0xA0, the no-break space.
        case 2: return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
        case 3: return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        default:
            return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
                   (p[3] & 0x3F);
    }
}

std::string_view trim_unicode_space(std::string_view s) {
    while (!s.empty()) {
        const size_t len = sequence_length(static_cast<unsigned char>(s[0]));
        if (!is_unicode_space(decode_at(s, 0, len))) break;
        s.remove_prefix(len);
    }
    while (!s.empty()) {
        size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        if (!is_unicode_space(decode_at(s, start, s.size() - start))) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

// The whole file, or nothing when it cannot be opened or read (a folder in its place included). Only a
// regular file is read: a pipe or a device there would block the main thread or never end.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    // O_NONBLOCK lets opening a FIFO with no writer return at once; S_ISREG below then rejects it.
    const UniqueFd fd(open_own_file(path, O_RDONLY | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string bytes;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        // A read cut short by a signal is retried; any other error discards the whole file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    return bytes;
}

// Best effort. Opening without blocking: a pipe without a reader in the file's place fails instead of
// waiting for one.
void write_whole_file(const std::filesystem::path& path, const std::string& text) {
    const UniqueFd fd(open_own_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK));
    if (!fd) return;
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd.get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        // A failed or zero-length write stops the loop, and the file may hold only part of the
        // text.
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

std::optional<std::uint64_t> parse_last_restart(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return std::nullopt;
    std::string_view text = trim_unicode_space(bytes);
    // from_chars does not accept a leading '+', so one is stripped here: " +120\n" parses as 120.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // Rejects a sign, a second '+' and any inner character such as "12 0".
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // More digits than a 64-bit value holds give result_out_of_range, and that yields nothing.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::uint64_t restart_elapsed(std::uint64_t now, std::optional<std::uint64_t> last) {
    // A missing or unreadable marker counts as `now` seconds elapsed, so it blocks a restart only
    // when `now` itself is below the guard.
    if (!last) return now;
    // A marker in the future counts as no time elapsed and refuses the restart: last 500 and now
    // 400 give 0.
    return *last > now ? 0 : now - *last;
}

std::uint64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before the epoch reads as 0.
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

bool accept_restart(const std::filesystem::path& folder, std::uint64_t now) {
    // The folder is created first so that the marker write below can create its file.
    make_log_folder(folder);
    const std::filesystem::path path = folder / kLastRestartFile;

    std::optional<std::uint64_t> last;
    if (const auto bytes = read_whole_file(path)) last = parse_last_restart(*bytes);
    if (restart_elapsed(now, last) < kRestartGuardSeconds) return false;

    write_whole_file(path, std::to_string(now));  // a failed write still lets the restart go on
    return true;
}

bool RendererKillClock::accept(std::chrono::steady_clock::time_point now) {
    // The first call always accepts, because `last` starts empty.
    if (last && now - *last < kRendererKillGuard) return false;
    last = now;
    return true;
}

void kill_hung_renderers(const std::vector<ProcessEntry>& entries, ProcessSnapshot& snapshot, const LogSink& log) {
    const std::vector<std::uint32_t> renderers = renderer_pids(entries);
    if (renderers.empty()) {
        log("!!! kill: nenhum renderer identificado");
        return;
    }
    // The refresh covers only the renderer ids; find skips any renderer that is already gone
    // before it is killed.
    snapshot.refresh(renderers);
    for (std::uint32_t pid : renderers) {
        if (snapshot.find(pid)) snapshot.kill(pid);
    }
    log("!!! renderer travado morto " + format_pid_list(renderers) + " -> ProcessFailed(kind=1) vai recarregar");
}

}  // namespace vn
