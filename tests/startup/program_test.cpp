// Starts the built program and watches what it leaves in the log folder.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// wait_for_text compares the whole file with this line, so the log must hold exactly this one line
// and nothing more.
constexpr const char* kLine = "browser args: SOFTWARE DECODE ligado (VN_SOFTWARE_DECODE=1)\n";

// The program with exactly the given environment; killed and reaped when the object goes.
class Program {
public:
    // env_ owns the strings that envp points into, and path must outlive the spawn call. stdin
    // reads from /dev/null, while stdout and stderr are the test's own.
    explicit Program(std::vector<std::string> env) : env_(std::move(env)) {
        std::vector<char*> envp;
        for (auto& e : env_) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = VN_PROGRAM;
        char* argv[] = {path.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // started_ is true only when posix_spawn returns 0, and only then does the destructor kill
        // and reap the program.
        started_ = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (started_ && !reaped_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool started() const { return started_; }
    // The program is reaped at most once. After that reaped_ stops any further waitpid or kill on
    // a pid that may already belong to another process.
    bool running() {
        if (reaped_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            return false;
        }
        return true;
    }

private:
    std::vector<std::string> env_;
    pid_t pid_ = -1;
    bool started_ = false;
    bool reaped_ = false;
};

// Polls every 20 ms for up to 30 s. If the program ends, the file gets one last read, so text
// written just before the exit still counts. A missing file never matches.
bool wait_for_text(const fs::path& file, const std::string& text, Program& program) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (vn::test::read_text(file) == text) return true;
        if (!program.running()) return vn::test::read_text(file) == text;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// HOME and TMPDIR point into the test's folder. The browser and display variables are passed on
// only when the test itself has them.
std::vector<std::string> base_env(const vn::test::TempDir& tmp) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + tmp.path().string(),
                                    "TMPDIR=" + tmp.path().string()};
    for (const char* keep : {"VN_BROWSER", "DISPLAY", "WAYLAND_DISPLAY"}) {
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    return env;
}

TEST(Program, SoftwareDecodeLineLandsInTheDefaultFolderAndTheProgramKeepsRunning) {
    vn::test::TempDir tmp;
    const fs::path local = tmp.path() / "appdata";
    auto env = base_env(tmp);
    env.push_back("LOCALAPPDATA=" + local.string());
    env.push_back("VN_SOFTWARE_DECODE=1");
    env.push_back("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--inherited");
    Program program(env);
    ASSERT_TRUE(program.started());

    ASSERT_TRUE(wait_for_text(local / "vantrel.desktop" / "mem-watch.log", kLine, program));
    EXPECT_TRUE(program.running());
    // Later lines belong to the identifier's folder; the start-up line never goes there.
    const auto later = vn::test::read_text(local / "vantrel.youtube" / "mem-watch.log");
    // The identifier's log may not exist yet; it is checked only when present.
    if (later) {
        EXPECT_EQ(later->find("SOFTWARE DECODE"), std::string::npos);
    }
}

TEST(Program, LocalAppDataThatIsNotTextFallsBackToTheTemporaryFolder) {
    vn::test::TempDir tmp;
    auto env = base_env(tmp);
    // The folder name ends in two raw bytes that are not text, so the log has to land directly in
    // TMPDIR, which base_env sets to tmp.
    env.push_back(std::string("LOCALAPPDATA=") + tmp.path().string() + "/\xff\xfe");
    env.push_back("VN_SOFTWARE_DECODE=1");
    Program program(env);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_for_text(tmp.path() / "mem-watch.log", kLine, program));
    EXPECT_TRUE(program.running());
}

}  // namespace
