// The tests that start the program on a display run it as its users do: as an ordinary user, with a home of its
// own, the browser's sandbox on. Started as root (as CI starts the suite), such a test program becomes the
// unprivileged account below for good before its first test.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vn::test {

// An account every Debian system has, that owns no files of its own and can do nothing a user could not.
constexpr const char* kTestUser = "nobody";

// Gives the process a fresh private home (HOME, owned by the user it runs as, mode 0700) and, when it runs as
// root, makes it the test user: every process it starts from then on (X server, session bus, stand-ins, the
// browser) is that user's. The folders of the user it was are forgotten (XDG_*) and no session bus is inherited.
// Returns the home, or an error text through `error`.
inline std::filesystem::path become_test_user(std::string& error) {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    const passwd* pw = nullptr;
    if (uid == 0) {
        pw = ::getpwnam(kTestUser);
        if (!pw) {
            error = std::string("no account named ") + kTestUser + " to run the program as an ordinary user";
            return {};
        }
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "vn-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data()) || ::chown(pattern.c_str(), uid, gid) != 0 || ::chmod(pattern.c_str(), 0700) != 0) {
        error = "cannot make a home for the test user in " + pattern;
        return {};
    }
    ::setenv("HOME", pattern.c_str(), 1);
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                             "DBUS_SESSION_BUS_ADDRESS", "LOCALAPPDATA"})
        ::unsetenv(name);
    if (pw) {
        ::setenv("USER", pw->pw_name, 1);
        ::setenv("LOGNAME", pw->pw_name, 1);
        // Groups first: once the user is changed, they could not be dropped any more.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0 ||
            ::geteuid() == 0) {
            error = std::string("cannot become ") + kTestUser;
            return {};
        }
        // The tests' own files (stand-ins, the built program) are read as that user from here on.
        if (::access(VN_TEST_SUPPORT_DIR, R_OK | X_OK) != 0) {
            error = std::string(kTestUser) + " cannot read " + VN_TEST_SUPPORT_DIR +
                    ": the clone and its build folder must be readable by others";
            return {};
        }
    }
    return pattern;
}

}  // namespace vn::test
