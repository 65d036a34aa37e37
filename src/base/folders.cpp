#include "base/folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

namespace {

// Says once per path and process, on standard error, why the program leaves a file or folder of its log alone.
void say_once(const std::filesystem::path& path, const std::string& why) {
    static std::mutex mu;
    static std::set<std::string> told;
    const std::lock_guard lock(mu);
    if (!told.insert(path.string()).second) return;
    const std::string line = "vantrel: " + path.string() + " " + why + "\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

// The log folder, opened without following a link, when it is a real folder of this user that nobody else may
// write; else -1 (errno set). A folder that is missing or cannot be one is nobody's doing and goes unsaid.
int open_own_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::string why;
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if ((error == ELOOP || error == ENOTDIR) && ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            why = "is a symbolic link, which the program does not follow";
        if (why.empty()) {
            errno = error;
            return -1;
        }
    } else {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
            why = "is not a folder";
        } else if (st.st_uid != ::geteuid()) {
            why = "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            why = std::string("may be written by other users (mode ") + mode + ")";
        } else {
            return fd;
        }
        ::close(fd);
    }
    say_once(folder, why + ": the program runs without its log there");
    errno = EACCES;
    return -1;
}

}  // namespace

int open_own_file(const std::filesystem::path& path, int flags, mode_t mode) {
    if (!path.has_parent_path() || !path.has_filename()) {
        errno = ENOENT;
        return -1;
    }
    const int folder = open_own_folder(path.parent_path());
    if (folder < 0) return -1;
    // Opened inside the folder just checked: a folder swapped for a link meanwhile is not reached.
    const int fd = ::openat(folder, path.filename().c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    const int error = errno;
    ::close(folder);
    if (fd >= 0 || error != ELOOP) {
        errno = error;
        return fd;
    }
    say_once(path,
             "is a symbolic link, which the program does not follow: nothing is written there until it is removed");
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
