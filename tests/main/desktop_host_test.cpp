// The program's windows on a real desktop: an X server without a screen and Debian's openbox as the window
// manager. Every check reads the X server's answer (managed windows, their properties, geometry and the
// pixels on the screen), never the host's own record.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "main/tray_menu.h"
#include "support/host.h"
#include "support/program_spawn.h"
#include "support/temp_dir.h"
// Last: Xlib's macros would clash with names above.
#include "support/x_desktop.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vn::test::ScreenRect;

constexpr uint32_t kPageColour = 0x30a050;
constexpr uint32_t kLiveColour = 0x2040e0;

// Paints a page one solid colour, over everything else it shows.
std::string paint(uint32_t rgb) {
    char colour[16];
    std::snprintf(colour, sizeof colour, "#%06x", rgb);
    // The root's background too: the page keeps room for its scroll bar, which a fixed element does not cover.
    return std::string("(() => { const d = document.createElement('div');") +
           " d.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:" + colour + "';" +
           " document.documentElement.style.background = '" + colour + "';" +
           " document.documentElement.appendChild(d); return true; })()";
}

bool all_of(const std::vector<uint32_t>& pixels, uint32_t rgb) {
    return !pixels.empty() && std::all_of(pixels.begin(), pixels.end(), [&](uint32_t p) { return p == rgb; });
}

bool none_of(const std::vector<uint32_t>& pixels, uint32_t rgb) {
    return !pixels.empty() && std::none_of(pixels.begin(), pixels.end(), [&](uint32_t p) { return p == rgb; });
}

bool off_screen(const ScreenRect& r, const ScreenRect& screen) {
    return r.x + r.width <= screen.x || r.y + r.height <= screen.y || r.x >= screen.x + screen.width ||
           r.y >= screen.y + screen.height;
}

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(desk_.start(), "");
        host_.use_display(desk_.name());
        // The sandbox warning bar of a browser run as root is not the program's business here.
        ASSERT_EQ(host_.start(std::nullopt, "", "--test-type"), "");
        ASSERT_TRUE(until([&] { return desk_.clients().size() == 1; })) << "no window on the desktop";
        main_ = desk_.clients()[0];
    }

    // Waits on the host's loop: the page and the browser answer through it.
    bool until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 15s) {
        return vn::test::run_until(cond, limit);
    }

    ScreenRect page_area() { return desk_.geometry(main_).value_or(ScreenRect{}); }

    // The main window's frame sits in the middle of the work area (to the pixel, rounding down).
    bool centred() {
        auto f = desk_.frame(main_);
        auto a = desk_.work_area();
        if (!f || !a) return false;
        return std::abs((f->x - a->x) - (a->width - f->width) / 2) <= 1 &&
               std::abs((f->y - a->y) - (a->height - f->height) / 2) <= 1;
    }

    vn::test::XDesktop desk_;  // outlives the host, which talks to its X server
    vn::test::TestHost host_;
    Window main_ = 0;
};

TEST_F(Desktop, MainWindowIsOneApplicationWindowWithTheProgramsTitleClassIconAndPageArea) {
    EXPECT_EQ(desk_.shown_top_level().size(), 1u) << "a second window is on screen";
    // The browser names the window after the page and gives it its own icon; the program's win.
    EXPECT_TRUE(until([&] { return desk_.title(main_) == "Vantrel YouTube"; })) << desk_.title(main_);
    EXPECT_EQ(desk_.wm_class(main_), std::make_pair(std::string("vantrel.youtube"), std::string("Vantrel YouTube")));
    const auto& icon = host_.app().context().default_window_icon;
    ASSERT_TRUE(icon);
    std::vector<unsigned long> expected{icon->width, icon->height};
    for (size_t i = 0; i + 3 < icon->rgba.size(); i += 4) {
        const auto* p = &icon->rgba[i];
        expected.push_back((static_cast<unsigned long>(p[3]) << 24) | (p[0] << 16) | (p[1] << 8) | p[2]);
    }
    EXPECT_TRUE(until([&] { return desk_.icon(main_) == expected; })) << "not the program's icon";

    // The page fills the window: 1100 x 720, and the window's top rows are the page's own.
    EXPECT_EQ(host_.eval("main", "[innerWidth, innerHeight]"), json::array({1100, 720}));
    const ScreenRect area = page_area();
    EXPECT_EQ(area.width, 1100);
    EXPECT_EQ(area.height, 720);
    ASSERT_TRUE(host_.eval("main", paint(kPageColour)));
    EXPECT_TRUE(until([&] {
        return all_of(desk_.pixels({area.x, area.y, area.width, 40}), kPageColour);
    })) << "something other than the page is drawn at the top of the window";

    // A title the page gives itself does not stay on the desktop: the browser writes it, the program writes
    // its own over it.
    desk_.watch(main_);
    const int before = desk_.writes(main_, "_NET_WM_NAME");
    host_.eval("main", "document.title = 'Something else', true");
    EXPECT_TRUE(until([&] {
        return desk_.writes(main_, "_NET_WM_NAME") >= before + 2 && desk_.title(main_) == "Vantrel YouTube";
    })) << desk_.title(main_);
}

TEST_F(Desktop, UserResizeStopsAtTheMinimumAndHideAndShowKeepTheUsersSize) {
    const ScreenRect before = page_area();
    desk_.move_resize(main_, std::nullopt, std::pair{500, 300});
    ASSERT_TRUE(until([&] { return page_area().width != before.width; })) << "the resize never happened";
    const ScreenRect after = page_area();
    EXPECT_EQ(after.width, 880);
    EXPECT_EQ(after.height, 560);
    EXPECT_TRUE(host_.eval_until("main", "innerWidth === 880 && innerHeight === 560"));

    desk_.move_resize(main_, std::nullopt, std::pair{1000, 650});
    ASSERT_TRUE(until([&] { return page_area().width == 1000 && page_area().height == 650; }));
    ASSERT_TRUE(host_.invoke("hide_to_tray").ok);
    ASSERT_TRUE(off_screen(*desk_.frame(main_), desk_.screen()));
    vn::show_main_window(host_.app());
    EXPECT_TRUE(until([&] { return centred() && !off_screen(*desk_.frame(main_), desk_.screen()); }));
    EXPECT_EQ(page_area().width, 1000);
    EXPECT_EQ(page_area().height, 650);
}

TEST_F(Desktop, CenterPutsTheWindowInTheMiddleOfTheWorkArea) {
    desk_.move_resize(main_, std::pair{5, 40}, std::nullopt);
    ASSERT_TRUE(until([&] { return desk_.frame(main_)->x == 5; }));
    ASSERT_FALSE(centred());
    auto main = host_.view("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(main->center().ok());
    EXPECT_TRUE(until([&] { return centred(); }))
        << "frame at " << desk_.frame(main_)->x << ", " << desk_.frame(main_)->y;
}

TEST_F(Desktop, HideToTrayFromMaximisedAndMinimisedEndsOffScreenAndShowBringsItBackCentred) {
    struct Case {
        const char* name;
        std::function<void()> enter;
        std::function<bool()> entered;
    };
    const Case cases[] = {
        {"maximised", [&] { desk_.maximise(main_); },
         [&] { return desk_.has_state(main_, "_NET_WM_STATE_MAXIMIZED_VERT"); }},
        {"minimised", [&] { desk_.minimise(main_); }, [&] { return desk_.wm_state(main_) == IconicState; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.enter();
        ASSERT_TRUE(until(c.entered));

        vn::test::PageAnswer hidden = host_.invoke("hide_to_tray");
        ASSERT_TRUE(hidden.ok) << hidden.error;
        ASSERT_TRUE(desk_.frame(main_));
        EXPECT_TRUE(off_screen(*desk_.frame(main_), desk_.screen()))
            << "window at " << desk_.frame(main_)->x << ", " << desk_.frame(main_)->y;
        EXPECT_TRUE(desk_.viewable(main_)) << "the window is to stay shown, off screen";
        const auto listed = desk_.clients();
        EXPECT_TRUE(std::find(listed.begin(), listed.end(), main_) == listed.end() ||
                    desk_.has_state(main_, "_NET_WM_STATE_SKIP_TASKBAR"))
            << "the window keeps its task-bar button";
        EXPECT_EQ(host_.eval("main", "document.visibilityState"), json("visible"));

        vn::show_main_window(host_.app());
        EXPECT_TRUE(until([&] {
            const auto now = desk_.clients();
            return std::find(now.begin(), now.end(), main_) != now.end() && centred() &&
                   !desk_.has_state(main_, "_NET_WM_STATE_SKIP_TASKBAR") &&
                   !desk_.has_state(main_, "_NET_WM_STATE_MAXIMIZED_VERT") && desk_.wm_state(main_) == NormalState &&
                   desk_.active() == main_;
        })) << "the window did not come back to the middle of the screen";
        EXPECT_EQ(page_area().width, 1100);
        EXPECT_EQ(page_area().height, 720);
    }
}

TEST_F(Desktop, LiveViewShowsAtItsRectangleInsideTheMainWindowMovesWithItAndHidesCompletely) {
    ASSERT_TRUE(host_.eval("main", paint(kPageColour)));
    vn::test::PageAnswer opened =
        host_.invoke("open_live_view", {{"slug", "onscreen"}, {"url", host_.twitch_url("/onscreen")}, {"muted", true}});
    ASSERT_TRUE(opened.ok) << opened.error;
    const std::string label = "live-twitch-onscreen";
    ASSERT_TRUE(host_.eval_until(label, "document.readyState === 'complete'"));
    ASSERT_TRUE(host_.eval(label, paint(kLiveColour)));
    ASSERT_TRUE(host_.invoke("set_live_view_rects", {{"rects", json::parse(R"([["onscreen",100,80,320,180]])")}}).ok);
    EXPECT_EQ(desk_.clients().size(), 1u) << "the live view is a window of its own";
    EXPECT_TRUE(until([&] { return desk_.active() == main_; })) << "the main window lost the focus to the live view";

    // Inside the rectangle the live view, around it the main page.
    auto shows_at_rectangle = [&] {
        const ScreenRect p = page_area();
        return all_of(desk_.pixels({p.x + 100, p.y + 80, 320, 180}), kLiveColour) &&
               none_of(desk_.pixels({p.x + 90, p.y + 70, 10, 200}), kLiveColour) &&
               none_of(desk_.pixels({p.x + 100, p.y + 70, 330, 10}), kLiveColour) &&
               none_of(desk_.pixels({p.x + 420, p.y + 80, 10, 190}), kLiveColour) &&
               none_of(desk_.pixels({p.x + 100, p.y + 260, 320, 10}), kLiveColour);
    };
    EXPECT_TRUE(until(shows_at_rectangle)) << "the live view is not at the main page's origin plus its rectangle";
    EXPECT_EQ(host_.eval(label, "[innerWidth, innerHeight]"), json::array({320, 180}));

    // The user drags the main window elsewhere: the live view goes along.
    const ScreenRect before = page_area();
    desk_.move_resize(main_, std::pair{200, 120}, std::nullopt);
    ASSERT_TRUE(until([&] { return page_area().x != before.x; }));
    EXPECT_TRUE(until(shows_at_rectangle)) << "the live view stayed behind";

    // Hidden (one pixel at the origin): nothing of it shows anywhere on the main page.
    ASSERT_TRUE(host_.invoke("set_live_view_rects", {{"rects", json::parse(R"([["onscreen",0,0,1,1]])")}}).ok);
    EXPECT_TRUE(until([&] {
        const ScreenRect p = page_area();
        return none_of(desk_.pixels({p.x, p.y, p.width, p.height}), kLiveColour);
    })) << "the hidden live view still shows";
}

TEST_F(Desktop, SignInWindowIsAnApplicationWindowOfItsOwnWithItsTitleAndPageArea) {
    const std::string create =
        "window.__VANTREL__.invoke('plugin:webview|create_webview_window', {options: {label: 'youtube-oauth', "
        "url: " +
        json(host_.twitch_url("/sign-in")).dump() +
        ", title: 'Entrar com YouTube', width: 520, height: 760, resizable: true, focus: true}})"
        ".then(() => true, e => String(e))";
    ASSERT_EQ(host_.eval("main", create), json(true));
    ASSERT_TRUE(until([&] { return desk_.clients().size() == 2; })) << "no second window";
    Window signin = 0;
    for (Window w : desk_.clients())
        if (w != main_) signin = w;
    EXPECT_TRUE(until([&] { return desk_.title(signin) == "Entrar com YouTube"; }));
    ASSERT_TRUE(host_.eval_until("youtube-oauth", "document.readyState === 'complete'"));
    EXPECT_EQ(host_.eval("youtube-oauth", "[innerWidth, innerHeight]"), json::array({520, 760}));
    const ScreenRect area = desk_.geometry(signin).value_or(ScreenRect{});
    EXPECT_EQ(area.width, 520);
    EXPECT_EQ(area.height, 760);
    ASSERT_TRUE(host_.eval("youtube-oauth", paint(kLiveColour)));
    EXPECT_TRUE(until([&] {
        return all_of(desk_.pixels({area.x, area.y, area.width, 40}), kLiveColour);
    })) << "browser parts are drawn at the top of the sign-in window";
}

TEST_F(Desktop, ClosingTheMainWindowTakesItsLiveViewsAlong) {
    // A sign-in window keeps the program running once the main window is gone.
    ASSERT_EQ(host_.eval("main",
                         "window.__VANTREL__.invoke('plugin:webview|create_webview_window', {options: "
                         "{label: 'youtube-oauth', url: " +
                             json(host_.twitch_url("/sign-in")).dump() +
                             ", title: 'Entrar com YouTube', width: 520, height: 760}}).then(() => true)"),
              json(true));
    ASSERT_TRUE(until([&] { return desk_.clients().size() == 2; }));
    ASSERT_TRUE(
        host_.invoke("open_live_view", {{"slug", "inside"}, {"url", host_.twitch_url("/inside")}, {"muted", true}}).ok);
    ASSERT_TRUE(host_.invoke("set_live_view_rects", {{"rects", json::parse(R"([["inside",10,10,200,100]])")}}).ok);
    ASSERT_TRUE(host_.eval_until("live-twitch-inside", "document.readyState === 'complete'"));

    desk_.close(main_);
    EXPECT_TRUE(until([&] { return !host_.view("main") && !host_.view("live-twitch-inside"); }))
        << "the main window or its live view is still open";
    EXPECT_TRUE(until([&] {
        const auto shown = desk_.shown_top_level();
        return shown.size() == 1 && desk_.title(shown[0]) == "Entrar com YouTube";
    })) << "a window other than the sign-in window is left on screen";
}

// The built program on the desktop: one window after start, and nothing left once the user closes it.
TEST(DesktopProgram, StartsWithOneWindowAndClosingItLeavesNoWindowBehind) {
    vn::test::XDesktop desk;
    ASSERT_EQ(desk.start(), "");
    vn::test::TempDir dir;
    std::vector<std::string> env{"DISPLAY=" + desk.name(), "LOCALAPPDATA=" + (dir.path() / "data").string(),
                                 "HOME=" + dir.path().string(), "PATH=" + std::string(std::getenv("PATH"))};
    if (const char* b = std::getenv("VN_BROWSER")) env.push_back(std::string("VN_BROWSER=") + b);
    const pid_t pid = vn::test::spawn_program(VN_PROGRAM, env, (dir.path() / "stderr.txt").string());
    ASSERT_GT(pid, 0);
    int status = -1;
    auto exited = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };
    bool gone = false;
    // Set up once the memory watch runs: it starts after the main window.
    const auto log = dir.path() / "data" / "vantrel.youtube" / "mem-watch.log";
    EXPECT_TRUE(desk.wait_for(
        [&] {
            return desk.clients().size() == 1 && desk.title(desk.clients()[0]) == "Vantrel YouTube" &&
                   vn::test::read_text(log).value_or("").find("mem-watch: ") != std::string::npos;
        },
        30s));
    if (desk.clients().size() == 1) {
        const Window main = desk.clients()[0];
        EXPECT_EQ(desk.shown_top_level().size(), 1u);
        desk.close(main);
        gone = desk.wait_for(exited, 30s);
        EXPECT_TRUE(gone) << "the program runs on without a window";
        // The browser's windows go with its connection to the X server, a moment after the program has ended.
        desk.wait_for([&] { return desk.clients().empty() && desk.shown_top_level().empty(); }, 10s);
        EXPECT_TRUE(desk.clients().empty());
        EXPECT_TRUE(desk.shown_top_level().empty()) << "a window was left behind";
    }
    if (!gone) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << vn::test::read_text(dir.path() / "stderr.txt").value_or("");
    }
}

}  // namespace
