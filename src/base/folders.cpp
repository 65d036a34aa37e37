#include "base/folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "base/text.h"

namespace vn {

namespace {

constexpr const char* kProfileName = "EBWebView";

const char* env_text(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && is_valid_utf8(v) ? v : nullptr;
}

std::filesystem::path home_folder() {
    if (const char* home = env_text("HOME"); home != nullptr && home[0] == '/') return home;
    // A session without HOME (a service, a stripped environment) still has the account's own folder.
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/')
        return pw->pw_dir;
    return {};
}

// Whether the folder exists or can be made, and a file can be created in it.
bool usable(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) return false;
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::filesystem::path log_folder(std::string_view identifier) {
    if (const char* local = env_text("LOCALAPPDATA")) return std::filesystem::path(local) / identifier;
    // Relative values of XDG_STATE_HOME are to be ignored.
    if (const char* xdg = env_text("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/')
        return std::filesystem::path(xdg) / identifier;
    auto home = home_folder();
    if (home.empty()) return {};
    return home / ".local" / "state" / identifier;
}

void make_log_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (env_text("LOCALAPPDATA")) {
        std::filesystem::create_directories(folder, ec);
        return;
    }
    std::filesystem::path at;
    for (const auto& part : folder) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

int open_own_file(const std::filesystem::path& path, int flags, mode_t mode) {
    if (!path.has_parent_path()) {
        errno = ENOENT;
        return -1;
    }
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != ELOOP) return fd;
    static std::mutex mu;
    static std::set<std::string> told;
    {
        const std::lock_guard lock(mu);
        if (told.insert(path.string()).second) {
            const std::string line = "vantrel: " + path.string() +
                                     " is a symbolic link, which the program does not follow: nothing is written "
                                     "there until it is removed\n";
            [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
        }
    }
    errno = ELOOP;
    return -1;
}

std::filesystem::path user_data_folder(std::string_view identifier) {
    // Relative values of XDG_DATA_HOME are to be ignored.
    if (const char* xdg = env_text("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        return std::filesystem::path(xdg) / identifier;
    auto home = home_folder();
    if (home.empty()) return {};
    return home / ".local" / "share" / identifier;
}

std::filesystem::path profile_folder(std::string_view identifier) {
    const auto user_profile = [&]() -> std::filesystem::path {
        auto own = user_data_folder(identifier);
        return own.empty() ? own : own / kProfileName;
    };
    if (const char* local = env_text("LOCALAPPDATA")) {
        auto wanted = std::filesystem::path(local) / identifier / kProfileName;
        if (usable(wanted)) return wanted;
        auto fallback = user_profile();
        if (!fallback.empty() && usable(fallback)) return fallback;
        // Neither can be written: the browser's start names this folder in its error.
        return wanted;
    }
    // Empty without a home folder: the browser's start then says so instead of sharing a fixed folder.
    return user_profile();
}

}  // namespace vn
