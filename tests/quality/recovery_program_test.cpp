// The built program: its browser dies, the program restarts itself once; the next death soon after is only
// logged.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/loop.h"
#include "support/program_spawn.h"

#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Empty when the file cannot be read: a process may end while its /proc files are read.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    try {
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

size_t count_lines(const fs::path& log, const std::string& line) {
    std::ifstream in(log);
    size_t n = 0;
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
}

// Live processes (not zombies) whose command line holds every given piece and none of the excluded ones.
std::vector<pid_t> find_processes(const std::string& piece, const std::string& excluded = "") {
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    while (dirent* e = readdir(d)) {
        const pid_t pid = atoi(e->d_name);
        if (pid <= 0) continue;
        std::string cmd = read_all("/proc/" + std::string(e->d_name) + "/cmdline");
        if (cmd.empty()) continue;
        if (cmd.find(piece) == std::string::npos) continue;
        if (!excluded.empty() && cmd.find(excluded) != std::string::npos) continue;
        out.push_back(pid);
    }
    closedir(d);
    return out;
}

// The program and everything it starts are children of this process (a subreaper), so the instance that
// the restart starts is ours to find and to end.
class ProgramRestart : public ::testing::Test {
protected:
    void SetUp() override {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        char tmpl[] = "/tmp/vn-restart-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        local_ = tmpl;
    }
    void TearDown() override {
        for (pid_t pid : find_processes(local_.string())) kill(pid, SIGKILL);
        for (pid_t pid : programs()) kill(pid, SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {}
        vn::test::poll_until(
            [&] {
                while (waitpid(-1, nullptr, WNOHANG) > 0) {}
                return find_processes(local_.string()).empty();
            },
            10s);
        std::error_code ec;
        fs::remove_all(local_, ec);
    }

    void start() {
        std::vector<std::string> env = {"LOCALAPPDATA=" + local_.string(), "PATH=" + std::string(getenv("PATH")),
                                        "HOME=" + local_.string()};
        first_ = vn::test::spawn_program(VN_PROGRAM, std::move(env), (local_ / "stderr.txt").string());
        ASSERT_GT(first_, 0);
    }

    // Instances of the program that run with this test's log folder.
    std::vector<pid_t> programs() {
        std::vector<pid_t> out;
        for (pid_t pid : find_processes(fs::path(VN_PROGRAM).filename().string())) {
            if (read_all("/proc/" + std::to_string(pid) + "/environ").find("LOCALAPPDATA=" + local_.string()) !=
                std::string::npos) {
                out.push_back(pid);
            }
        }
        return out;
    }

    // The browser behind the program: the one process of the profile without a --type switch.
    pid_t browser() {
        const auto found =
            find_processes("--user-data-dir=" + (local_ / "vantrel.youtube" / "EBWebView").string(), "--type=");
        return found.size() == 1 ? found.front() : -1;
    }

    fs::path log() const { return local_ / "vantrel.youtube" / "mem-watch.log"; }

    fs::path local_;
    pid_t first_ = -1;
};

TEST_F(ProgramRestart, BrowserDeathRestartsTheProgramOnceThenIsSuppressed) {
    start();
    const std::string limit_prefix = "mem-watch: limite deste cliente = ";
    auto limit_lines = [&] {
        std::ifstream in(log());
        size_t n = 0;
        for (std::string l; std::getline(in, l);) n += l.rfind(limit_prefix, 0) == 0;
        return n;
    };
    ASSERT_TRUE(vn::test::poll_until([&] { return limit_lines() == 1 && browser() > 0; }, 60s)) << read_all(log());
    const pid_t first_browser = browser();
    const long long before = time(nullptr);
    const auto killed = std::chrono::steady_clock::now();
    kill(first_browser, SIGKILL);

    // The first instance writes the marker, logs, pauses and hands over to a new instance; it ends with 0.
    int status = -1;
    ASSERT_TRUE(vn::test::poll_until([&] { return waitpid(first_, &status, WNOHANG) == first_; }, 60s))
        << "the first instance did not end\n"
        << read_all(log());
    // How long a restart takes on this machine as loaded as it is now, from the death to the old instance's end.
    const auto restart_took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string marker = read_all(local_ / "vantrel.youtube" / "last-restart");
    ASSERT_FALSE(marker.empty());
    EXPECT_EQ(marker.find_first_not_of("0123456789"), std::string::npos) << marker;
    EXPECT_GE(std::stoll(marker), before);
    EXPECT_LE(std::stoll(marker), static_cast<long long>(time(nullptr)));
    EXPECT_EQ(count_lines(log(), "!!! BROWSER morreu (kind=0) \xe2\x80\x94 WebView2 morta"), 1u);
    EXPECT_EQ(count_lines(log(), ">>> reiniciando o app"), 1u);

    // The new instance comes up with a browser of its own.
    ASSERT_TRUE(
        vn::test::poll_until([&] { return limit_lines() == 2 && browser() > 0 && browser() != first_browser; }, 60s))
        << read_all(log()) << read_all(local_ / "stderr.txt");
    ASSERT_EQ(programs().size(), 1u);
    const pid_t second = programs().front();
    EXPECT_NE(second, first_);

    // Its browser dies within 300 s of the restart: logged, not restarted.
    kill(browser(), SIGKILL);
    ASSERT_TRUE(vn::test::poll_until(
        [&] { return count_lines(log(), ">>> restart SUPRIMIDO (loop? <5min do \xc3\xbaltimo)") == 1; }, 30s))
        << read_all(log());
    EXPECT_EQ(count_lines(log(), "!!! BROWSER morreu (kind=0) \xe2\x80\x94 WebView2 morta"), 2u);
    EXPECT_EQ(count_lines(log(), ">>> reiniciando o app"), 1u);
    EXPECT_EQ(read_all(local_ / "vantrel.youtube" / "last-restart"), marker) << "a refused restart writes nothing";
    // Nothing starts over: twice as long as the first restart took, no instance goes or comes.
    EXPECT_FALSE(vn::test::poll_until([&] { return programs() != std::vector<pid_t>{second}; }, 2 * restart_took))
        << "another instance started or this one ended";
    EXPECT_EQ(programs(), std::vector<pid_t>{second});
}

}  // namespace
