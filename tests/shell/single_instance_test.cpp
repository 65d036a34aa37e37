// A second start of the program on a desktop of its own (Xvfb, openbox, a private session bus with a stand-in
// tray host): the running program's main window comes to the front and the second start ends with code 0.
// Every check reads the X server, the page or the exit status, never the host's own record.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_tray_host.h"
#include "support/host.h"
#include "support/program_spawn.h"
#include "support/temp_dir.h"
// Last: Xlib's macros would clash with names above.
#include "support/x_desktop.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vn::test::ScreenRect;

bool off_screen(const ScreenRect& r, const ScreenRect& screen) {
    return r.x + r.width <= screen.x || r.y + r.height <= screen.y || r.x >= screen.x + screen.width ||
           r.y >= screen.y + screen.height;
}

std::string read_file(const std::filesystem::path& path) { return vn::test::read_text(path).value_or(""); }

// A started program, killed and reaped at the end unless it ended by itself.
class Started {
public:
    Started(std::vector<std::string> env, const std::filesystem::path& stderr_file)
        : pid_(vn::test::spawn_program(VN_PROGRAM, std::move(env), stderr_file.string())) {}
    ~Started() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    bool started() const { return pid_ > 0; }
    bool ended() {
        if (!ended_ && pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        return ended_;
    }
    // The exit code; -1 while it runs or when a signal ended it.
    int exit_code() { return ended() && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    int status() const { return status_; }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

class OnOneDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus_ = vn::test::private_bus_up(); }
    static void TearDownTestSuite() { vn::test::private_bus_down(bus_); }

    void SetUp() override {
        ASSERT_EQ(desk_.start(), "");
        client_ = vn::test::new_connection();
        // A tray host, so that hide_to_tray sends the window off screen.
        watcher_ = std::make_unique<vn::test::FakeWatcher>(client_);
    }
    void TearDown() override {
        watcher_.reset();
        if (client_) {
            g_dbus_connection_close_sync(client_, nullptr, nullptr);
            g_object_unref(client_);
        }
    }

    std::string bus_address() const { return g_test_dbus_get_bus_address(bus_); }

    // The program's environment on this desktop, with its folder in local_app_data.
    std::vector<std::string> program_env(const std::filesystem::path& local_app_data) const {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                        "HOME=" + local_app_data.string(),
                                        "LOCALAPPDATA=" + local_app_data.string(),
                                        "DISPLAY=" + desk_.name(),
                                        "DBUS_SESSION_BUS_ADDRESS=" + bus_address(),
                                        "VN_BROWSER_EXTRA_ARGS=--disable-gpu"};
        if (const char* b = std::getenv("VN_BROWSER")) env.push_back(std::string("VN_BROWSER=") + b);
        return env;
    }

    // The one managed window is the main window: shown, not iconic, on screen with its task-bar entry, active.
    bool in_front(Window w) {
        const auto listed = desk_.clients();
        if (listed.size() != 1 || listed[0] != w) return false;
        const auto frame = desk_.frame(w);
        return frame && !off_screen(*frame, desk_.screen()) && desk_.viewable(w) && desk_.wm_state(w) == NormalState &&
               !desk_.has_state(w, "_NET_WM_STATE_HIDDEN") && !desk_.has_state(w, "_NET_WM_STATE_SKIP_TASKBAR") &&
               desk_.active() == w;
    }

    // The main window's frame sits in the middle of the work area (to the pixel, rounding down).
    bool centred(Window w) {
        auto f = desk_.frame(w);
        auto a = desk_.work_area();
        if (!f || !a) return false;
        return std::abs((f->x - a->x) - (a->width - f->width) / 2) <= 1 &&
               std::abs((f->y - a->y) - (a->height - f->height) / 2) <= 1;
    }

    static GTestDBus* bus_;
    vn::test::XDesktop desk_;
    GDBusConnection* client_ = nullptr;
    std::unique_ptr<vn::test::FakeWatcher> watcher_;
};

GTestDBus* OnOneDesktop::bus_ = nullptr;

// Where the running program stands when the second start comes.
enum class Before { minimised, hidden_to_tray, still_starting };

struct SecondStartCase {
    const char* name;
    Before before;
};

class SecondStart : public OnOneDesktop, public ::testing::WithParamInterface<SecondStartCase> {};

TEST_P(SecondStart, ShowsTheRunningMainWindowAndEndsWithCodeZero) {
    const SecondStartCase c = GetParam();
    vn::test::TestHost host;
    // The bus name and the bus connection go before the private bus does.
    struct Release {
        vn::test::TestHost& host;
        ~Release() {
            if (host.app()) host.app().release_instance();
        }
    } release{host};
    host.use_display(desk_.name());
    const std::filesystem::path data = host.dir() / "data";
    std::unique_ptr<Started> second;
    auto start_second = [&] {
        second = std::make_unique<Started>(program_env(data), host.dir() / "second.stderr");
        return std::chrono::steady_clock::now();
    };
    std::chrono::steady_clock::time_point asked;
    vn::shell::InstanceClaim claim = vn::shell::InstanceClaim::unchecked;
    // The running program claims the bus name as the program does, before its setup opens the main window.
    host.before_setup = [&](const vn::shell::AppHandle& app) {
        claim = app.claim_instance();
        if (c.before == Before::still_starting) asked = start_second();
    };
    ASSERT_EQ(host.start(bus_address()), "");
    ASSERT_EQ(claim, vn::shell::InstanceClaim::first);
    ASSERT_TRUE(vn::test::run_until([&] { return desk_.clients().size() == 1; })) << "no window on the desktop";
    const Window main = desk_.clients()[0];

    if (c.before == Before::minimised) {
        desk_.minimise(main);
        ASSERT_TRUE(vn::test::run_until([&] { return desk_.wm_state(main) == IconicState; }));
    } else if (c.before == Before::hidden_to_tray) {
        ASSERT_TRUE(vn::test::run_until([&] { return watcher_->items.size() == 1; })) << "no tray icon";
        ASSERT_TRUE(host.invoke("hide_to_tray").ok);
        // Off screen without a task-bar entry: taken from the window manager, or kept there without one.
        ASSERT_TRUE(vn::test::run_until([&] {
            const auto listed = desk_.clients();
            return off_screen(*desk_.frame(main), desk_.screen()) &&
                   (std::find(listed.begin(), listed.end(), main) == listed.end() ||
                    desk_.has_state(main, "_NET_WM_STATE_SKIP_TASKBAR"));
        }));
    }
    // What shows the main window must be the second start: before it the window is not in front.
    ASSERT_FALSE(c.before != Before::still_starting && in_front(main));
    if (c.before != Before::still_starting) asked = start_second();
    ASSERT_TRUE(second && second->started());

    // The running program answers on its loop, which turns here. A first start still on its way counts its
    // own start-up out of the second start's time.
    const auto deadline = std::max(asked, std::chrono::steady_clock::now() - 1s) + 10s;
    EXPECT_TRUE(vn::test::run_until(
        [&] { return second->ended(); },
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())))
        << "the second start keeps running";
    EXPECT_EQ(second->exit_code(), 0) << "status " << second->status() << ": "
                                      << read_file(host.dir() / "second.stderr");
    EXPECT_EQ(read_file(host.dir() / "second.stderr"), "");

    EXPECT_TRUE(vn::test::run_until([&] { return in_front(main) && centred(main); }))
        << "state " << desk_.wm_state(main) << ", active " << desk_.active() << " not " << main;
    EXPECT_EQ(desk_.shown_top_level().size(), 1u) << "a second window is on screen";
    // The page lives on at its own address and still reaches the host.
    EXPECT_EQ(host.eval("main", "location.origin"), json("http://vantrel.localhost"));
    EXPECT_EQ(host.eval("main", "!!window.__VANTREL__ && document.readyState === 'complete'"), json(true));
    EXPECT_EQ(host.eval("main", "document.visibilityState"), json("visible"));
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondStart,
                         ::testing::Values(SecondStartCase{"minimised", Before::minimised},
                                           SecondStartCase{"hidden_to_tray", Before::hidden_to_tray},
                                           SecondStartCase{"still_starting", Before::still_starting}),
                         [](const auto& c) { return std::string(c.param.name); });

// A second start that comes while the running program is still setting up is answered once, when the program
// says what a second start does; the second start ends with code 0 at once.
TEST_F(OnOneDesktop, SecondStartBeforeTheProgramIsReadyIsAnsweredOnceItIs) {
    vn::shell::Builder builder;
    auto built = builder.build(vn::build_context(vn::shell::embedded_assets()));
    ASSERT_TRUE(built) << built.error().message;
    vn::shell::AppHandle app = built.value();
    vn::test::ScopedEnv on_bus("DBUS_SESSION_BUS_ADDRESS", bus_address());
    ASSERT_EQ(app.claim_instance(), vn::shell::InstanceClaim::first);
    struct Release {
        vn::shell::AppHandle& app;
        ~Release() { app.release_instance(); }
    } release{app};

    vn::test::TempDir dir;
    Started second(program_env(dir.path()), dir.path() / "second.stderr");
    ASSERT_TRUE(vn::test::run_until([&] { return second.ended(); }, 30s)) << "the second start keeps running";
    EXPECT_EQ(second.exit_code(), 0) << read_file(dir.path() / "second.stderr");

    int shown = 0;
    app.on_second_start([&](const vn::shell::AppHandle&) { ++shown; });
    EXPECT_TRUE(vn::test::run_until([&] { return shown > 0; })) << "the waiting second start was never answered";
    // A later start is answered at once, and the earlier one only the once.
    Started third(program_env(dir.path()), dir.path() / "third.stderr");
    ASSERT_TRUE(vn::test::run_until([&] { return third.ended() && shown >= 2; }, 30s)) << "shown " << shown;
    EXPECT_EQ(third.exit_code(), 0) << read_file(dir.path() / "third.stderr");
    // A repeat of the earlier answer would have been queued before the third start's.
    EXPECT_EQ(shown, 2);
}

// Two starts at once, both the whole program: one of them runs, the other ends with code 0 and the one main
// window is in front.
TEST_F(OnOneDesktop, TwoStartsAtOnceLeaveOneProgramWithItsWindowInFront) {
    vn::test::TempDir dir;
    const auto env = program_env(dir.path());
    Started a(env, dir.path() / "a.stderr");
    Started b(env, dir.path() / "b.stderr");
    ASSERT_TRUE(a.started() && b.started());

    // The stand-in tray host answers on this loop: it turns while the test waits.
    ASSERT_TRUE(vn::test::run_until([&] { return a.ended() || b.ended(); }, 60s)) << "both keep running";
    Started& ended = a.ended() ? a : b;
    Started& running = a.ended() ? b : a;
    EXPECT_EQ(ended.exit_code(), 0) << "status " << ended.status() << ": " << read_file(dir.path() / "a.stderr")
                                    << read_file(dir.path() / "b.stderr");

    ASSERT_TRUE(vn::test::run_until([&] { return desk_.clients().size() == 1; }, 60s)) << "no window on the desktop";
    const Window main = desk_.clients()[0];
    EXPECT_TRUE(vn::test::run_until([&] { return desk_.title(main) == "Vantrel YouTube"; }, 30s));
    EXPECT_TRUE(vn::test::run_until([&] { return in_front(main); }, 15s))
        << "state " << desk_.wm_state(main) << ", active " << desk_.active() << " not " << main;
    EXPECT_FALSE(running.ended()) << "status " << running.status() << ": " << read_file(dir.path() / "a.stderr")
                                  << read_file(dir.path() / "b.stderr");
    EXPECT_EQ(desk_.shown_top_level().size(), 1u) << "a second window is on screen";
}

}  // namespace
