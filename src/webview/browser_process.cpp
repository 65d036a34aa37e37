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

namespace vn::webview {

std::string profile_lock_path(const std::string& user_data_dir) { return user_data_dir + "/vantrel-host.lock"; }

BrowserProcess::~BrowserProcess() {
    stop();
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool BrowserProcess::start(const BrowserLaunchSettings& settings, int& write_fd, int& read_fd, std::string& error) {
    if (g_mkdir_with_parents(settings.user_data_dir.c_str(), 0700) != 0) {
        error = "cannot create the browser profile folder " + settings.user_data_dir + ": " + std::strerror(errno);
        return false;
    }
    // One host per profile: a second one would hand its browser to the first instance's browser, which exits
    // at once. The lock goes with the host, even when it is killed.
    if (lock_fd_ < 0) {
        std::string lock = profile_lock_path(settings.user_data_dir);
        int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = "cannot open " + lock + ": " + std::strerror(errno);
            return false;
        }
        // An instance that restarts the program still holds the lock while it ends: give it a moment.
        bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        for (int waited_ms = 0; !locked && waited_ms < 5000; waited_ms += 50) {
            g_usleep(50 * 1000);
            locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        }
        if (!locked) {
            ::close(fd);
            error = "the browser profile folder " + settings.user_data_dir +
                    " is in use by another running instance of the program";
            return false;
        }
        lock_fd_ = fd;
    }

    std::string exe = settings.executable;
    if (exe.find('/') == std::string::npos) {
        gchar* found = g_find_program_in_path(exe.c_str());
        if (!found) {
            error = "browser executable not found: " + exe;
            return false;
        }
        exe = found;
        g_free(found);
    } else if (::access(exe.c_str(), X_OK) != 0) {
        error = "browser executable not found: " + exe;
        return false;
    }

    std::vector<std::string> args = browser_command_line(settings);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int to_browser[2], from_browser[2];
    if (::pipe2(to_browser, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (::pipe2(from_browser, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        ::close(to_browser[0]);
        ::close(to_browser[1]);
        return false;
    }
    // A failed exec is reported through this pipe, closed by a successful one.
    int exec_err[2];
    if (::pipe2(exec_err, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        for (int fd : {to_browser[0], to_browser[1], from_browser[0], from_browser[1]}) ::close(fd);
        return false;
    }
    // The browser's own diagnostics are noise on the host's standard error, which carries only fatal texts.
    const char* trace = std::getenv("VN_CDP_TRACE");
    const bool keep_stderr = trace && std::strcmp(trace, "1") == 0;
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        for (int fd : {to_browser[0], to_browser[1], from_browser[0], from_browser[1], exec_err[0], exec_err[1]})
            ::close(fd);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int in = ::dup(to_browser[0]);
        int out = ::dup(from_browser[1]);
        if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) ::_exit(127);
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            if (!keep_stderr) ::dup2(devnull, 2);
        }
        ::execv(exe.c_str(), argv.data());
        int e = errno;
        ssize_t ignored = ::write(exec_err[1], &e, sizeof e);
        (void)ignored;
        ::_exit(127);
    }
    ::close(to_browser[0]);
    ::close(from_browser[1]);
    ::close(exec_err[1]);
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(exec_err[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    ::close(exec_err[0]);
    if (got == sizeof child_errno) {
        ::waitpid(pid, nullptr, 0);
        ::close(to_browser[1]);
        ::close(from_browser[0]);
        error = "cannot start the browser " + exe + ": " + std::strerror(child_errno);
        return false;
    }
    ::setpgid(pid, pid);
    pid_ = pid;
    write_fd = to_browser[1];
    read_fd = from_browser[0];
    return true;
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
