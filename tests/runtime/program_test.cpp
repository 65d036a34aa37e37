// The built program with its browser: the browser ends with a killed host, a second start says why it stops.
#include <dirent.h>
#include <fstream>
#include <functional>
#include <thread>
#include <signal.h>
#include <sys/wait.h>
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
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + local_app_data, "LOCALAPPDATA=" + local_app_data};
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
