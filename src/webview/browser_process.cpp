#include "webview/browser_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <glib.h>

#include "webview/cdp_connection.h"

namespace vn::webview {

std::string profile_lock_path(const std::string& user_data_dir) { return user_data_dir + "/vantrel-host.lock"; }

BrowserProcess::~BrowserProcess() { stop(); }

namespace {

// Both ends of a new pipe, closed on exec: [0] reads, [1] writes.
Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(std::string("pipe: ") + std::strerror(errno));
    return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Holds the profile folder for this host; the lock goes with the host, even when it is killed.
Result<UniqueFd> lock_profile(const std::string& user_data_dir) {
    std::string path = profile_lock_path(user_data_dir);
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return make_error("cannot open " + path + ": " + std::strerror(errno));
    // An instance that restarts the program still holds the lock while it ends: give it a moment.
    bool locked = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    for (int waited_ms = 0; !locked && waited_ms < 5000; waited_ms += 50) {
        g_usleep(50 * 1000);
        locked = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    }
    if (!locked)
        return make_error(ErrorKind::already_running, "the browser profile folder " + user_data_dir +
                                                          " is in use by another running instance of the program");
    return fd;
}

// The executable's full path: looked up in PATH when the name has no slash.
Result<std::string> find_executable(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) != 0) return make_error("browser executable not found: " + name);
        return name;
    }
    gchar* found = g_find_program_in_path(name.c_str());
    if (!found) return make_error("browser executable not found: " + name);
    std::string path = found;
    g_free(found);
    return path;
}

}  // namespace

Result<void> BrowserProcess::hold_profile(const std::string& user_data_dir) {
    if (lock_) return success();
    // Without a folder the browser would fall back to its own shared default profile.
    if (user_data_dir.empty())
        return make_error("there is no folder for the browser profile: neither LOCALAPPDATA nor a home folder is set");
    if (g_mkdir_with_parents(user_data_dir.c_str(), 0700) != 0)
        return make_error("cannot create the browser profile folder " + user_data_dir + ": " + std::strerror(errno));
    // One host per profile: a second one would hand its browser to the first instance's browser, which exits
    // at once.
    auto lock = lock_profile(user_data_dir);
    if (!lock) return lock.error();
    lock_ = std::move(lock).value();
    return success();
}

Result<BrowserPipe> BrowserProcess::start(const BrowserLaunchSettings& settings) {
    auto held = hold_profile(settings.user_data_dir);
    if (!held) return held.error();
    auto found = find_executable(settings.executable);
    if (!found) return found.error();
    const std::string exe = found.value();

    std::vector<std::string> args = browser_command_line(settings);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    auto to_browser = make_pipe();
    if (!to_browser) return to_browser.error();
    auto from_browser = make_pipe();
    if (!from_browser) return from_browser.error();
    // A failed exec is reported through this pipe, closed by a successful one.
    auto exec_err = make_pipe();
    if (!exec_err) return exec_err.error();
    const int child_in = to_browser->first.get();
    const int child_out = from_browser->second.get();
    const int err_write = exec_err->second.get();
    // The browser's own diagnostics are noise on the host's standard error, which carries only fatal texts.
    const bool keep_stderr = cdp_trace_enabled();
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return make_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int in = ::dup(child_in);
        int out = ::dup(child_out);
        if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) ::_exit(127);
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            if (!keep_stderr) ::dup2(devnull, 2);
        }
        ::execv(exe.c_str(), argv.data());
        int e = errno;
        ssize_t ignored = ::write(err_write, &e, sizeof e);
        (void)ignored;
        ::_exit(127);
    }
    // The child's ends belong to the child now.
    to_browser->first.reset();
    from_browser->second.reset();
    exec_err->second.reset();
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(exec_err->first.get(), &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    if (got == sizeof child_errno) {
        ::waitpid(pid, nullptr, 0);
        return make_error("cannot start the browser " + exe + ": " + std::strerror(child_errno));
    }
    ::setpgid(pid, pid);
    pid_ = pid;
    return BrowserPipe{std::move(to_browser->second), std::move(from_browser->first)};
}

bool BrowserProcess::exited() {
    if (pid_ <= 0) return true;
    int status;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        pid_ = -1;
        return true;
    }
    return false;
}

void BrowserProcess::stop() {
    if (pid_ <= 0) return;
    pid_t pid = pid_;
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        if (exited()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Renderers and helpers share the browser's process group.
    ::kill(-pid, SIGKILL);
    if (pid_ > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid_ = -1;
    }
}

}  // namespace vn::webview
