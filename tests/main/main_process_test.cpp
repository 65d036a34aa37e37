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

#include "support/browser.h"
#include "support/loop.h"
#include "support/program_spawn.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// The program in a folder of its own; standard error goes to a file. Killed and reaped at the end.
class Program {
public:
    Program(const std::string& local_app_data, const std::string& stderr_file) {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + local_app_data,
                                        "LOCALAPPDATA=" + local_app_data};
        if (const char* b = std::getenv("VN_BROWSER")) env.push_back(std::string("VN_BROWSER=") + b);
        pid_ = vn::test::spawn_program(VN_PROGRAM, std::move(env), stderr_file);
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
        vn::test::poll_until([&] { return vn::test::processes_with(profile).empty(); }, 15s);
        for (int pid : vn::test::processes_with(profile)) ::kill(pid, SIGKILL);
    }
};

std::string read_file(const std::string& path) {
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Program, BrowserAndEveryRendererEndWithAKilledHost) {
    vn::test::TempDir dir;
    const std::string profile = (dir.path() / "vantrel.youtube/EBWebView").string();
    ProfileSweep sweep{profile};
    Program host(dir.path().string(), (dir.path() / "stderr").string());
    ASSERT_TRUE(host.started());
    // The browser, its renderer and helpers all carry the profile folder on their command lines.
    ASSERT_TRUE(
        vn::test::poll_until([&] { return !vn::test::processes_with(profile, "--type=renderer").empty(); }, 30s))
        << read_file((dir.path() / "stderr").string());
    ASSERT_TRUE(host.running()) << "status " << host.status() << ": " << read_file((dir.path() / "stderr").string());
    host.kill_now();
    bool gone = vn::test::poll_until([&] { return vn::test::processes_with(profile).empty(); }, 15s);
    auto left = vn::test::processes_with(profile);
    for (int pid : left) ::kill(pid, SIGKILL);
    EXPECT_TRUE(gone) << left.size() << " browser processes outlived the host";
}

TEST(Program, SecondStartOnTheSameProfileEndsWithAClearMessage) {
    vn::test::TempDir dir;
    const std::string profile = (dir.path() / "vantrel.youtube/EBWebView").string();
    ProfileSweep sweep{profile};
    Program first(dir.path().string(), (dir.path() / "first.stderr").string());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(vn::test::poll_until([&] { return vn::test::processes_with(profile).size() >= 2; }, 30s));
    Program second(dir.path().string(), (dir.path() / "second.stderr").string());
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(vn::test::poll_until([&] { return !second.running(); }, 30s)) << "the second start keeps running";
    EXPECT_FALSE(WIFEXITED(second.status()) && WEXITSTATUS(second.status()) == 0);
    std::string err = read_file((dir.path() / "second.stderr").string());
    EXPECT_NE(err.find("Failed to setup app: "), std::string::npos) << err;
    EXPECT_NE(err.find("in use by another running instance"), std::string::npos) << err;
    // The first one is unharmed.
    EXPECT_TRUE(first.running());
    EXPECT_FALSE(vn::test::processes_with(profile).empty());
}

// An update replaces the program file while it runs; the restart that follows must start the new file, not
// give up on the old one that is gone.
TEST(Program, RestartStartsTheProgramFileThatReplacedTheRunningOne) {
    vn::test::TempDir dir;
    const std::string profile = (dir.path() / "vantrel.youtube/EBWebView").string();
    const std::string exe = (dir.path() / "bin/vantrel-youtube").string();
    ProfileSweep sweep{profile};
    // Every instance started from this folder's program file, the restarted one included, ends with the test.
    struct Instances {
        std::string exe;
        ~Instances() {
            for (int pid : vn::test::processes_with(exe)) ::kill(pid, SIGKILL);
        }
    } instances{exe};
    std::filesystem::create_directories((dir.path() / "bin").string());
    std::filesystem::copy_file(VN_PROGRAM, exe);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path().string(),
                                    "LOCALAPPDATA=" + dir.path().string()};
    if (const char* b = std::getenv("VN_BROWSER")) env.push_back(std::string("VN_BROWSER=") + b);
    const pid_t first = vn::test::spawn_program(exe, env, (dir.path() / "stderr").string());
    ASSERT_GT(first, 0);
    auto browser = [&] {
        for (int pid : vn::test::processes_with(profile))
            if (vn::test::command_line(static_cast<std::uint32_t>(pid)).find("--type=") == std::string::npos)
                return pid;
        return -1;
    };
    // The memory watch starts once the main window stands.
    const std::string log = (dir.path() / "vantrel.youtube/mem-watch.log").string();
    ASSERT_TRUE(vn::test::poll_until(
        [&] { return read_file(log).find("mem-watch: ") != std::string::npos && browser() > 0; }, 60s))
        << read_file((dir.path() / "stderr").string());
    const int first_browser = browser();

    std::filesystem::copy_file(VN_PROGRAM, exe + ".new");
    std::filesystem::rename(exe + ".new", exe);
    // The browser's death makes the program start over.
    ::kill(first_browser, SIGKILL);
    int status = 0;
    ASSERT_TRUE(vn::test::poll_until([&] { return ::waitpid(first, &status, WNOHANG) == first; }, 60s));
    auto restarted = [&] {
        for (int pid : vn::test::processes_with(exe))
            if (pid != first) return true;
        return false;
    };
    EXPECT_TRUE(vn::test::poll_until([&] { return restarted() && browser() > 0 && browser() != first_browser; }, 60s))
        << read_file((dir.path() / "stderr").string()) << read_file(log);
}
