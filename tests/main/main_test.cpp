// Starts the built program and watches what it leaves in the log folder and hands to its browser.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "main/browser_args.h"
#include "support/program_spawn.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kLine = "browser args: SOFTWARE DECODE ligado (VN_SOFTWARE_DECODE=1)\n";

// The program with exactly the given environment (and working folder, when given); killed and reaped
// when the object goes.
class Program {
public:
    explicit Program(std::vector<std::string> env, const std::optional<fs::path>& cwd = std::nullopt)
        : env_(std::move(env)) {
        pid_ = vn::test::spawn_program(VN_PROGRAM, env_, "", cwd ? cwd->string() : "");
        started_ = pid_ > 0;
    }
    ~Program() {
        if (started_ && !reaped_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool started() const { return started_; }
    pid_t pid() const { return pid_; }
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

// What the file holds once its first line is the text, or none. Later lines of the program may already
// follow where they share the file (the temporary folder).
std::optional<std::string> wait_for_first_line(const fs::path& file, const std::string& text, Program& program) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        const bool was_running = program.running();
        auto content = vn::test::read_text(file);
        if (content && content->starts_with(text)) return content;
        if (!was_running) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

// The arguments of the browser that the program started: its child on the DevTools pipe.
std::vector<std::string> browser_arguments(pid_t program) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        const long pid = std::strtol(name.c_str(), &end, 10);
        if (name.empty() || *end != '\0' || pid <= 0) continue;
        const auto stat = vn::test::read_text(entry.path() / "stat");
        if (!stat) continue;
        const auto close = stat->rfind(')');
        if (close == std::string::npos || close + 4 > stat->size()) continue;
        if (std::strtol(stat->c_str() + close + 4, nullptr, 10) != program) continue;
        const auto cmdline = vn::test::read_text(entry.path() / "cmdline").value_or("");
        std::vector<std::string> args;
        std::istringstream in(cmdline);
        for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
        for (const auto& arg : args) {
            if (arg == "--remote-debugging-pipe") return args;
        }
    }
    return {};
}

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

    EXPECT_EQ(wait_for_first_line(local / "vantrel.desktop" / "mem-watch.log", kLine, program), kLine);
    EXPECT_TRUE(program.running());

    // Once the identifier is stored, lines go to its folder: the memory watch's first line shows that the
    // program got that far. The start-up line never goes there, and nothing more goes to the default folder.
    const fs::path later_log = local / "vantrel.youtube" / "mem-watch.log";
    std::optional<std::string> later;
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline && program.running(); std::this_thread::sleep_for(50ms)) {
        later = vn::test::read_text(later_log);
        if (later && later->find("mem-watch: limite deste cliente = ") != std::string::npos) break;
    }
    ASSERT_TRUE(later.has_value()) << "the program did not get to its first line in " << later_log;
    EXPECT_NE(later->find("mem-watch: limite deste cliente = "), std::string::npos) << *later;
    EXPECT_EQ(later->find("SOFTWARE DECODE"), std::string::npos) << *later;
    EXPECT_EQ(vn::test::read_text(local / "vantrel.desktop" / "mem-watch.log"), kLine);

    // The browser gets the switches of the start-up step, the inherited value is gone.
    std::vector<std::string> args;
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         args.empty() && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
        args = browser_arguments(program.pid());
    }
    ASSERT_FALSE(args.empty()) << "no browser started by the program";
    std::istringstream expected{std::string(vn::kBrowserArguments) + std::string(vn::kSoftwareDecodeSuffix)};
    const auto has = [&args](const std::string& sw) { return std::find(args.begin(), args.end(), sw) != args.end(); };
    // The browser honours only the last --disable-features switch: every feature of the start-up step is in it.
    const std::string features = "--disable-features=";
    std::string honoured;
    for (const auto& a : args)
        if (a.rfind(features, 0) == 0) honoured = "," + a.substr(features.size()) + ",";
    for (std::string sw; expected >> sw;) {
        if (sw == "--disable-site-isolation-trials") {
            // Reaches the browser as the features that do the same without the browser's warning bar.
            EXPECT_NE(honoured.find(",SitePerProcess,"), std::string::npos) << honoured;
            EXPECT_FALSE(has(sw));
            continue;
        }
        if (sw.rfind(features, 0) != 0) {
            EXPECT_TRUE(has(sw)) << sw;
            continue;
        }
        std::istringstream names(sw.substr(features.size()));
        for (std::string name; std::getline(names, name, ',');)
            EXPECT_NE(honoured.find("," + name + ","), std::string::npos) << name << " in " << honoured;
    }
    EXPECT_FALSE(has("--inherited"));
    EXPECT_TRUE(program.running());
}

// Where the start-up line lands: the folder LOCALAPPDATA names; with an empty value a folder below the
// working folder; unset or not text, the user's state folder, never the temporary folder. Each case has a
// folder of its own, so no program meets the browser profile of the one before.
TEST(Program, StartUpLineLandsWhereLocalAppDataSays) {
    struct Case {
        const char* name;
        std::optional<std::string> (*local)(const fs::path& box);
        const char* log;  // below the case's folder, which is also the program's home and temporary folder
    };
    const Case cases[] = {
        {"set", [](const fs::path& box) -> std::optional<std::string> { return (box / "appdata").string(); },
         "appdata/vantrel.desktop/mem-watch.log"},
        {"empty_is_below_the_working_folder",
         [](const fs::path&) -> std::optional<std::string> { return std::string(); },
         "work/vantrel.desktop/mem-watch.log"},
        {"unset", [](const fs::path&) -> std::optional<std::string> { return std::nullopt; },
         ".local/state/vantrel.desktop/mem-watch.log"},
        {"not_text", [](const fs::path& box) -> std::optional<std::string> { return box.string() + "/\xff\xfe"; },
         ".local/state/vantrel.desktop/mem-watch.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vn::test::TempDir box;
        fs::create_directories(box.path() / "work");
        auto env = base_env(box);
        if (const auto local = c.local(box.path())) env.push_back("LOCALAPPDATA=" + *local);
        env.push_back("VN_SOFTWARE_DECODE=1");
        Program program(env, box.path() / "work");
        ASSERT_TRUE(program.started());
        const auto log = wait_for_first_line(box.path() / c.log, kLine, program);
        ASSERT_TRUE(log.has_value()) << c.log;
        EXPECT_EQ(*log, kLine);
        EXPECT_FALSE(fs::exists(box.path() / "mem-watch.log"));
        EXPECT_TRUE(program.running());
    }
}

}  // namespace
