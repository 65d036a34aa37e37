#include "main/log.h"

#include "base/folders.h"
#include "base/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace vn {

namespace {

std::once_flag identifier_once;
std::optional<std::string> stored_identifier;  // written once under identifier_once
std::atomic<bool> identifier_ready{false};

}  // namespace

bool store_app_identifier(std::string identifier) {
    bool stored = false;
    std::call_once(identifier_once, [&] {
        stored_identifier = std::move(identifier);
        identifier_ready.store(true, std::memory_order_release);
        stored = true;
    });
    return stored;
}

std::optional<std::string> app_identifier() {
    if (!identifier_ready.load(std::memory_order_acquire)) return std::nullopt;
    return stored_identifier;
}

namespace {

std::string current_identifier() {
    const auto id = app_identifier();
    return id ? *id : std::string(kDefaultAppIdentifier);
}

}  // namespace

std::filesystem::path log_dir() { return log_folder(current_identifier()); }

std::filesystem::path profile_dir() { return profile_folder(current_identifier()); }

void log_line(std::string_view message) {
    try {
        const auto dir = log_dir();
        make_log_folder(dir);
        const auto file = dir / "mem-watch.log";
        // Not blocking: a pipe in the file's place would otherwise hold the caller until someone reads it.
        const UniqueFd fd(open_own_file(file, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK));
        if (!fd) return;
        // One write for message and line feed, so lines of two threads never interleave.
        std::string line;
        line.reserve(message.size() + 1);
        line.append(message);
        line.push_back('\n');
        const char* p = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t n = ::write(fd.get(), p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    } catch (...) {
        // Out of memory or a path the library refuses: the line is dropped, as every other failure.
    }
}

}  // namespace vn
