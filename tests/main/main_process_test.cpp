// The built program with its browser: the browser ends with a killed host, a second start without a session bus
// says why it stops, a restart after the browser's death starts the program again.
#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gio/gio.h>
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
    Program(const std::string& local_app_data, const std::string& stderr_file,
            const std::vector<std::string>& more_env = {}) {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + local_app_data,
                                        "LOCALAPPDATA=" + local_app_data};
        env.insert(env.end(), more_env.begin(), more_env.end());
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

// Without a session bus only the browser profile's lock tells a second start from the first: it says so in one
// line and ends with code 1, never with an abort.
TEST(Program, SecondStartWithoutASessionBusSaysTheProgramRunsAlreadyAndEndsWithCodeOne) {
    struct Case {
        const char* name;
        std::vector<std::string> env;
    };
    const Case cases[] = {
        {"no bus address", {}},
        {"a bus address nobody answers at", {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vantrel-test-bus"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vn::test::TempDir dir;
        const std::string profile = (dir.path() / "vantrel.youtube/EBWebView").string();
        ProfileSweep sweep{profile};
        Program first(dir.path().string(), (dir.path() / "first.stderr").string(), c.env);
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(vn::test::poll_until([&] { return vn::test::browser_process(profile) > 0; }, 30s));
        const int browser = vn::test::browser_process(profile);
        Program second(dir.path().string(), (dir.path() / "second.stderr").string(), c.env);
        ASSERT_TRUE(second.started());
        ASSERT_TRUE(vn::test::poll_until([&] { return !second.running(); }, 30s)) << "the second start keeps running";
        const std::string err = read_file((dir.path() / "second.stderr").string());
        EXPECT_TRUE(WIFEXITED(second.status())) << "status " << second.status() << ": " << err;
        EXPECT_EQ(WEXITSTATUS(second.status()), 1) << err;
        EXPECT_EQ(err.rfind("o Vantrel já está rodando: ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        // The first one is unharmed: its browser is the same.
        EXPECT_TRUE(first.running());
        EXPECT_EQ(vn::test::browser_process(profile), browser);
    }
}

// The pid of the process that owns a name on the bus at this address; -1 for none.
int bus_name_owner(const std::string& address, const char* name) {
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!conn) return -1;
    GVariant* r = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    int pid = -1;
    if (r) {
        guint32 value = 0;
        g_variant_get(r, "(u)", &value);
        pid = static_cast<int>(value);
        g_variant_unref(r);
    }
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    return pid;
}

struct RestartCase {
    const char* name;
    bool session_bus;
};

class Restart : public ::testing::TestWithParam<RestartCase> {};

// An update replaces the program file while it runs; the restart that follows must start the new file, not
// give up on the old one that is gone. On a session bus the new process is the program's one instance: the
// ending one gave the name up, so the new one does not hand itself over to it.
TEST_P(Restart, AfterTheBrowsersDeathStartsTheProgramFileThatReplacedTheRunningOne) {
    GTestDBus* bus = nullptr;
    if (GetParam().session_bus) {
        bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus);
    }
    struct BusDown {
        GTestDBus* bus;
        ~BusDown() {
            if (!bus) return;
            g_test_dbus_down(bus);
            g_object_unref(bus);
        }
    } bus_down{bus};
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
    const std::string address = bus ? g_test_dbus_get_bus_address(bus) : "";
    if (bus) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    if (const char* b = std::getenv("VN_BROWSER")) env.push_back(std::string("VN_BROWSER=") + b);
    const pid_t first = vn::test::spawn_program(exe, env, (dir.path() / "stderr").string());
    ASSERT_GT(first, 0);
    auto browser = [&] { return vn::test::browser_process(profile); };
    // The memory watch starts once the main window stands.
    const std::string log = (dir.path() / "vantrel.youtube/mem-watch.log").string();
    ASSERT_TRUE(vn::test::poll_until(
        [&] { return read_file(log).find("mem-watch: ") != std::string::npos && browser() > 0; }, 60s))
        << read_file((dir.path() / "stderr").string());
    const int first_browser = browser();
    if (bus) {
        ASSERT_EQ(bus_name_owner(address, "vantrel.youtube"), first);
    }

    std::filesystem::copy_file(VN_PROGRAM, exe + ".new");
    std::filesystem::rename(exe + ".new", exe);
    // The browser's death makes the program start over.
    ::kill(first_browser, SIGKILL);
    int status = 0;
    ASSERT_TRUE(vn::test::poll_until([&] { return ::waitpid(first, &status, WNOHANG) == first; }, 60s));
    auto restarted = [&] {
        for (int pid : vn::test::processes_with(exe))
            if (pid != first) return pid;
        return -1;
    };
    EXPECT_TRUE(
        vn::test::poll_until([&] { return restarted() > 0 && browser() > 0 && browser() != first_browser; }, 60s))
        << read_file((dir.path() / "stderr").string()) << read_file(log);
    if (bus) {
        EXPECT_TRUE(vn::test::poll_until(
            [&] { return restarted() > 0 && bus_name_owner(address, "vantrel.youtube") == restarted(); }, 10s))
            << "the restarted program is not the one instance on the bus";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Restart,
                         ::testing::Values(RestartCase{"without_session_bus", false},
                                           RestartCase{"on_a_session_bus", true}),
                         [](const auto& c) { return std::string(c.param.name); });
