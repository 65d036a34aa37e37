// The built program with its browser: the browser ends with a killed host, a second start says why it stops.
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "loop_util.h"
#include "program_spawn.h"

namespace {

using namespace std::chrono_literals;

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The program in a folder of its own; standard error goes to a file. Killed and reaped at the end.
class Program {
public:
    Program(const std::string& local_app_data, const std::string& stderr_file) {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + local_app_data,
                                        "LOCALAPPDATA=" + local_app_data};
        if (const char* b = std::getenv("VN_BROWSER")) env.push_back(std::string("VN_BROWSER=") + b);
        pid_ = vn::testing::spawn_program(VN_PROGRAM, std::move(env), stderr_file);
        started_ = pid_ > 0;
    }
    ~Program() { kill_now(); }
    void kill_now() {
        if (started_ && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            reaped_ = true;
        }
    }
    bool running() {
        if (reaped_) return false;
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
        return !reaped_;
    }
    bool started() const { return started_; }
    int status() const { return status_; }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool started_ = false;
    bool reaped_ = false;
};

// Declared before the programs of a test, so it runs after their end: waits a bounded time for the browser
// processes of the profile to go, then kills what is left.
struct ProfileSweep {
    std::string profile;
    ~ProfileSweep() {
        wait_for([&] { return vn::testing::processes_with(profile).empty(); }, 15s);
        for (int pid : vn::testing::processes_with(profile)) ::kill(pid, SIGKILL);
    }
};

std::string read_file(const std::string& path) {
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Program, BrowserAndEveryRendererEndWithAKilledHost) {
    vn::testing::TempDir dir;
    const std::string profile = dir.path + "/vantrel.youtube/EBWebView";
    ProfileSweep sweep{profile};
    Program host(dir.path, dir.path + "/stderr");
    ASSERT_TRUE(host.started());
    // The browser, its renderer and helpers all carry the profile folder on their command lines.
    ASSERT_TRUE(wait_for([&] { return !vn::testing::processes_with(profile, "--type=renderer").empty(); }, 30s))
        << read_file(dir.path + "/stderr");
    ASSERT_TRUE(host.running()) << "status " << host.status() << ": " << read_file(dir.path + "/stderr");
    host.kill_now();
    bool gone = wait_for([&] { return vn::testing::processes_with(profile).empty(); }, 15s);
    auto left = vn::testing::processes_with(profile);
    for (int pid : left) ::kill(pid, SIGKILL);
    EXPECT_TRUE(gone) << left.size() << " browser processes outlived the host";
}

TEST(Program, SecondStartOnTheSameProfileEndsWithAClearMessage) {
    vn::testing::TempDir dir;
    const std::string profile = dir.path + "/vantrel.youtube/EBWebView";
    ProfileSweep sweep{profile};
    Program first(dir.path, dir.path + "/first.stderr");
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(wait_for([&] { return vn::testing::processes_with(profile).size() >= 2; }, 30s));
    Program second(dir.path, dir.path + "/second.stderr");
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(wait_for([&] { return !second.running(); }, 30s)) << "the second start keeps running";
    EXPECT_FALSE(WIFEXITED(second.status()) && WEXITSTATUS(second.status()) == 0);
    std::string err = read_file(dir.path + "/second.stderr");
    EXPECT_NE(err.find("Failed to setup app: "), std::string::npos) << err;
    EXPECT_NE(err.find("in use by another running instance"), std::string::npos) << err;
    // The first one is unharmed.
    EXPECT_TRUE(first.running());
    EXPECT_FALSE(vn::testing::processes_with(profile).empty());
}

// An update replaces the program file while it runs; the restart that follows must start the new file, not
// give up on the old one that is gone.
TEST(Program, RestartStartsTheProgramFileThatReplacedTheRunningOne) {
    vn::testing::TempDir dir;
    const std::string profile = dir.path + "/vantrel.youtube/EBWebView";
    const std::string exe = dir.path + "/bin/vantrel-youtube";
    ProfileSweep sweep{profile};
    // Every instance started from this folder's program file, the restarted one included, ends with the test.
    struct Instances {
        std::string exe;
        ~Instances() {
            for (int pid : vn::testing::processes_with(exe)) ::kill(pid, SIGKILL);
        }
    } instances{exe};
    std::filesystem::create_directories(dir.path + "/bin");
    std::filesystem::copy_file(VN_PROGRAM, exe);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path, "LOCALAPPDATA=" + dir.path};
    if (const char* b = std::getenv("VN_BROWSER")) env.push_back(std::string("VN_BROWSER=") + b);
    const pid_t first = vn::testing::spawn_program(exe, env, dir.path + "/stderr");
    ASSERT_GT(first, 0);
    auto browser = [&] {
        for (int pid : vn::testing::processes_with(profile))
            if (vn::testing::proc_cmdline(pid).find("--type=") == std::string::npos) return pid;
        return -1;
    };
    // The memory watch starts once the main window stands.
    const std::string log = dir.path + "/vantrel.youtube/mem-watch.log";
    ASSERT_TRUE(wait_for([&] { return read_file(log).find("mem-watch: ") != std::string::npos && browser() > 0; }, 60s))
        << read_file(dir.path + "/stderr");
    const int first_browser = browser();

    std::filesystem::copy_file(VN_PROGRAM, exe + ".new");
    std::filesystem::rename(exe + ".new", exe);
    // The browser's death makes the program start over.
    ::kill(first_browser, SIGKILL);
    int status = 0;
    ASSERT_TRUE(wait_for([&] { return ::waitpid(first, &status, WNOHANG) == first; }, 60s));
    auto restarted = [&] {
        for (int pid : vn::testing::processes_with(exe))
            if (pid != first) return true;
        return false;
    };
    EXPECT_TRUE(wait_for([&] { return restarted() && browser() > 0 && browser() != first_browser; }, 60s))
        << read_file(dir.path + "/stderr") << read_file(log);
}
