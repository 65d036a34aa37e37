// The unpacked package's program, started as a launcher starts it: no LOCALAPPDATA, headless, with its
// update server a loopback stand-in. It serves its page, and keeps its log and its restart marker in the
// user's state folder, made for the user alone; nothing of it lands in the temporary folder.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>

#include "support/browser.h"
#include "support/fake_tray_host.h"
#include "support/loop.h"
#include "support/no_update_server.h"
#include "support/program_spawn.h"
#include "support/temp_dir.h"
#include "support/update_server.h"
// Last: Xlib's macros would clash with names above.
#include "support/x_desktop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path package() {
    for (const auto& e : fs::directory_iterator(VN_PACKAGE_DIR))
        if (e.path().extension() == ".deb") return e.path();
    return {};
}

// Ends every process of the test's folder (the program, the instance its restart starts, their browsers)
// and reaps them; declared after the folder, so it runs before the folder goes.
struct Sweep {
    std::string folder;
    ~Sweep() {
        vn::test::poll_until(
            [&] {
                for (int pid : vn::test::processes_with(folder)) ::kill(pid, SIGKILL);
                while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
                return vn::test::processes_with(folder).empty();
            },
            20s);
    }
};

std::size_t count_lines(const fs::path& file, const std::string& line) {
    std::size_t n = 0;
    std::istringstream in(vn::test::read_text(file).value_or(""));
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(UnpackedPackage, ServesItsPageAndKeepsItsLogAndMarkerInTheUsersStateFolder) {
    // The program and the instance its restart starts are children of this process, ours to end.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    vn::test::TempDir box;
    Sweep sweep{box.path().string()};
    const fs::path root = box.path() / "root";
    const fs::path home = box.path() / "home";
    const fs::path state = box.path() / "state";
    const fs::path data = box.path() / "data";
    const fs::path tmp = box.path() / "tmp";
    for (const auto& d : {root, home, tmp}) fs::create_directories(d);
    ASSERT_FALSE(package().empty());
    ASSERT_EQ(vn::test::run_program({"dpkg-deb", "-x", package().string(), root.string()}), 0);
    const fs::path program = root / "usr/bin/vantrel-youtube";
    ASSERT_TRUE(fs::exists(program));

    vn::test::UpdateServer server;
    server.route("/updates-youtube/latest.json", {{"status", 204}, {"body", ""}});
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "HOME=" + home.string(),
                                    "XDG_STATE_HOME=" + state.string(),
                                    "XDG_DATA_HOME=" + data.string(),
                                    "TMPDIR=" + tmp.string(),
                                    "VN_UPDATER_CA_FILE=" + server.ca_file().string(),
                                    "VN_UPDATER_CONNECT_TO=" + server.route_to("updates.vantrel.app")};
    if (const char* b = std::getenv("VN_BROWSER")) env.push_back(std::string("VN_BROWSER=") + b);
    const pid_t first = vn::test::spawn_program(program.string(), env, (box.path() / "stderr.txt").string());
    ASSERT_GT(first, 0);

    // The page is served and runs: its update check at start reaches the update server through the host.
    ASSERT_TRUE(vn::test::poll_until(
        [&] {
            for (const auto& r : server.requests())
                if (r.value("path", "") == "/updates-youtube/latest.json") return true;
            return false;
        },
        120s))
        << vn::test::read_text(box.path() / "stderr.txt").value_or("");

    const fs::path folder = state / "vantrel.youtube";
    const fs::path log = folder / "mem-watch.log";
    const auto browser = [&] {
        return vn::test::browser_process("--user-data-dir=" + (data / "vantrel.youtube" / "EBWebView").string());
    };
    ASSERT_TRUE(vn::test::poll_until(
        [&] { return vn::test::read_text(log).value_or("").find("mem-watch: ") != std::string::npos && browser() > 0; },
        60s))
        << vn::test::read_text(log).value_or("(no log)");

    // Its browser dies: the restart guard writes its marker, and the first instance ends with 0.
    const long long before = ::time(nullptr);
    ::kill(browser(), SIGKILL);
    int status = -1;
    ASSERT_TRUE(vn::test::poll_until([&] { return ::waitpid(first, &status, WNOHANG) == first; }, 60s))
        << vn::test::read_text(log).value_or("");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string marker = vn::test::read_text(folder / "last-restart").value_or("");
    ASSERT_FALSE(marker.empty());
    EXPECT_EQ(marker.find_first_not_of("0123456789"), std::string::npos) << marker;
    EXPECT_GE(std::stoll(marker), before);
    EXPECT_EQ(count_lines(log, "!!! BROWSER morreu (kind=0) \xe2\x80\x94 WebView2 morta"), 1u);
    EXPECT_EQ(count_lines(log, ">>> reiniciando o app"), 1u);

    // The state folder and the program's folder in it were made for the user alone.
    EXPECT_EQ(mode_of(state), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    // Nothing of the program's own in the temporary folder, nor in the shared one under its own names.
    for (const auto& e : fs::recursive_directory_iterator(tmp)) {
        const auto name = e.path().filename();
        EXPECT_TRUE(name != "mem-watch.log" && name != "last-restart" && name != "vantrel.youtube") << e.path();
    }
    EXPECT_FALSE(fs::exists(box.path() / "home" / "mem-watch.log"));
}

// The package as installed, started as the desktop's launcher starts it: its desktop entry's command, by an
// ordinary user in a desktop session (an X server with a window manager, a session bus), with nothing of the
// test's own in its environment but the closed route to the update server. Its window is the program's, its page fills
// the page area from the top edge, and it keeps its log and its profile in that user's own folders.
TEST(InstalledPackage, StartsFromItsDesktopEntryInTheUsersSessionWithItsWindowAndFolders) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ASSERT_NE(::geteuid(), 0u) << "the program is to run as an ordinary user here";
    vn::test::TempDir box;
    Sweep sweep{box.path().string()};
    const fs::path root = box.path() / "root";
    const fs::path home = box.path() / "home";
    for (const auto& d : {root, home}) fs::create_directories(d);
    ASSERT_FALSE(package().empty());
    ASSERT_EQ(vn::test::run_program({"dpkg-deb", "-x", package().string(), root.string()}), 0);
    const fs::path entry = root / "usr/share/applications/vantrel.youtube.desktop";
    ASSERT_TRUE(fs::exists(entry));

    vn::test::XDesktop desk;
    ASSERT_EQ(desk.start(), "");
    GTestDBus* bus = vn::test::private_bus_up();
    // The unpacked root stands where the package manager puts the program: first on the command search path.
    GAppLaunchContext* launch = g_app_launch_context_new();
    const std::vector<std::pair<std::string, std::string>> env = {
        {"PATH", (root / "usr/bin").string() + ":/usr/bin:/bin"},
        {"HOME", home.string()},
        {"DISPLAY", desk.name()},
        {"DBUS_SESSION_BUS_ADDRESS", g_test_dbus_get_bus_address(bus)},
        {vn::test::kUpdateRouteVariable, vn::test::kClosedUpdateRoute}};
    for (const auto& [name, value] : env) g_app_launch_context_setenv(launch, name.c_str(), value.c_str());
    for (const char* name : {"LOCALAPPDATA", "XDG_STATE_HOME", "XDG_DATA_HOME", "VN_BROWSER_EXTRA_ARGS", "VN_BROWSER"})
        g_app_launch_context_unsetenv(launch, name);
    // The entry is read as the launcher reads it, which looks its command up on the search path.
    vn::test::ScopedEnv path("PATH", env[0].second);
    GDesktopAppInfo* app = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(app, nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    const bool launched = g_desktop_app_info_launch_uris_as_manager(
        app, nullptr, launch, G_SPAWN_DEFAULT, nullptr, nullptr,
        [](GDesktopAppInfo*, GPid started, gpointer out) { *static_cast<GPid*>(out) = started; }, &pid, &error);
    g_object_unref(app);
    g_object_unref(launch);
    ASSERT_TRUE(launched && pid > 0) << (error ? error->message : "no process");
    struct Ended {
        GPid pid;
        ~Ended() {
            if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, WNOHANG);
        }
    } ended{pid};

    const fs::path state = home / ".local/state/vantrel.youtube";
    const fs::path profile = home / ".local/share/vantrel.youtube/EBWebView";
    ASSERT_TRUE(desk.wait_for([&] { return desk.clients().size() == 1; }, 120s)) << "no window on the desktop";
    const Window main = desk.clients()[0];
    EXPECT_EQ(desk.wm_class(main), std::make_pair(std::string("vantrel.youtube"), std::string("Vantrel YouTube")));
    EXPECT_TRUE(desk.wait_for([&] {
        const auto area = desk.geometry(main);
        return area && area->width == 1100 && area->height == 720;
    })) << "the page area is not 1100 x 720";
    // The page has drawn once the memory watch runs: it starts after the main window.
    ASSERT_TRUE(desk.wait_for(
        [&] {
            return vn::test::read_text(state / "mem-watch.log").value_or("").find("mem-watch: ") != std::string::npos;
        },
        120s))
        << "no log in the user's state folder";
    // The page is dark from the window's top edge: no light bar of the browser above it.
    EXPECT_TRUE(desk.wait_for([&] { return desk.light_top_rows(main) == 0; }, 60s))
        << desk.light_top_rows(main) << " light rows at the top of the window (a bar of the browser?)";

    // The user's own folders hold the log and the profile, and the browser runs on that profile.
    struct stat st {};
    ASSERT_EQ(::stat(profile.c_str(), &st), 0) << "no profile in the user's data folder";
    EXPECT_EQ(st.st_uid, ::geteuid());
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(mode_of(state), 0700u);
    const int browser = vn::test::browser_process("--user-data-dir=" + profile.string());
    ASSERT_GT(browser, 0) << "no browser on the user's profile";
    const std::string cmd = vn::test::command_line(static_cast<std::uint32_t>(browser));
    EXPECT_EQ(cmd.find("--no-sandbox"), std::string::npos);
    EXPECT_EQ(cmd.find("--test-type"), std::string::npos);

    // Closing the window ends the program with code 0.
    desk.close(main);
    int status = -1;
    EXPECT_TRUE(vn::test::poll_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    vn::test::private_bus_down(bus);
}

}  // namespace
