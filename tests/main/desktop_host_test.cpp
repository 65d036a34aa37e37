// The program's windows on a real desktop: an X server without a screen and Debian's openbox as the window
// manager. Every check reads the X server's answer (managed windows, their properties, geometry and the
// pixels on the screen), never the host's own record.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "main/tray_menu.h"
#include "support/browser.h"
#include "support/fake_tray_host.h"
#include "support/host.h"
#include "support/page_edge.h"
#include "support/program_spawn.h"
#include "support/temp_dir.h"
#include "webview/webview.h"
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

// The session bus a desktop test's host sees.
enum class Bus { none, without_tray_host, with_tray_host };

class Desktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus_ = vn::test::private_bus_up(); }
    static void TearDownTestSuite() { vn::test::private_bus_down(bus_); }

    // A desktop with a notification area unless a test says otherwise.
    virtual Bus bus() const { return Bus::with_tray_host; }

    void SetUp() override {
        ASSERT_EQ(desk_.start(), "");
        host_.use_display(desk_.name());
        std::optional<std::string> address;
        if (bus() != Bus::none) {
            address = g_test_dbus_get_bus_address(bus_);
            client_ = vn::test::new_connection();
            if (bus() == Bus::with_tray_host) watcher_ = std::make_unique<vn::test::FakeWatcher>(client_);
        }
        ASSERT_EQ(host_.start(address), "");
        ASSERT_TRUE(until([&] { return desk_.clients().size() == 1; })) << "no window on the desktop";
        main_ = desk_.clients()[0];
        if (watcher_) {
            ASSERT_TRUE(tray_registered()) << "the icon never reached the tray host";
        }
    }

    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "%s\n", host_.log_tail().c_str());
        host_.stop();
        // The icon goes with its test: the next test's tray host is to see only its own.
        if (host_.app()) host_.app().keep_tray(nullptr);
        watcher_.reset();
        if (client_) {
            g_dbus_connection_close_sync(client_, nullptr, nullptr);
            g_object_unref(client_);
        }
    }

    // The tray host holds the item, and the host has heard so (a hide decides by the host's answer).
    bool tray_registered() {
        return until([&] {
            const vn::shell::TrayIcon* tray = host_.app().tray();
            return watcher_ && watcher_->items.size() == 1 && tray && tray->registered();
        });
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

    // Where the main window is and what the window manager says of it, for a test's failure message.
    std::string placement() {
        std::string out;
        if (auto f = desk_.frame(main_))
            out += "frame " + std::to_string(f->x) + "," + std::to_string(f->y) + " " + std::to_string(f->width) + "x" +
                   std::to_string(f->height);
        if (auto a = desk_.work_area())
            out += " in the work area " + std::to_string(a->x) + "," + std::to_string(a->y) + " " +
                   std::to_string(a->width) + "x" + std::to_string(a->height);
        out += "; WM_STATE " + std::to_string(desk_.wm_state(main_)) + "; states:";
        for (const auto& state : desk_.states(main_)) out += " " + state;
        const auto listed = desk_.clients();
        out += std::find(listed.begin(), listed.end(), main_) == listed.end() ? "; not listed" : "; listed";
        out += desk_.active() == main_ ? "; active" : "; not active";
        return out;
    }

    static GTestDBus* bus_;
    GDBusConnection* client_ = nullptr;
    std::unique_ptr<vn::test::FakeWatcher> watcher_;
    vn::test::XDesktop desk_;  // outlives the host, which talks to its X server
    vn::test::TestHost host_;
    Window main_ = 0;
};

GTestDBus* Desktop::bus_ = nullptr;

TEST_F(Desktop, MainWindowIsOneApplicationWindowWithTheProgramsTitleClassIconAndPageArea) {
    EXPECT_EQ(desk_.shown_top_level().size(), 1u) << "a second window is on screen";
    // The browser names the window after the page and gives it its own icon; the program's win.
    EXPECT_TRUE(until([&] { return desk_.title(main_) == "Vantrel YouTube"; })) << desk_.title(main_);
    EXPECT_EQ(desk_.wm_class(main_), std::make_pair(std::string("vantrel.youtube"), std::string("Vantrel YouTube")));
    // The icon in every size of the icon folder, each one the program's own drawing at that size.
    const auto& icon = host_.app().context().default_window_icon;
    ASSERT_TRUE(icon);
    std::vector<unsigned long> own32;
    for (size_t i = 0; i + 3 < icon->rgba.size(); i += 4) {
        const auto* p = &icon->rgba[i];
        own32.push_back((static_cast<unsigned long>(p[3]) << 24) | (p[0] << 16) | (p[1] << 8) | p[2]);
    }
    std::map<unsigned long, std::vector<unsigned long>> sizes;
    auto read_icons = [&] {
        sizes.clear();
        const auto all = desk_.icon(main_);
        for (size_t at = 0; at + 2 <= all.size();) {
            const unsigned long w = all[at], h = all[at + 1];
            if (w != h || at + 2 + w * h > all.size()) return false;
            sizes[w].assign(all.begin() + static_cast<long>(at + 2), all.begin() + static_cast<long>(at + 2 + w * h));
            at += 2 + w * h;
        }
        return sizes.size() >= 6 && sizes[32] == own32;
    };
    // The browser writes its own icon once its page has loaded; on a loaded machine the program takes a while to
    // write its own over it again.
    EXPECT_TRUE(until(read_icons, 60s)) << "not the program's icon in every size";
    for (unsigned long size : {16, 32, 48, 64, 128, 256}) {
        ASSERT_EQ(sizes.count(size), 1u) << size << " is missing";
        // Drawn, not empty: the middle of every size is opaque.
        EXPECT_EQ(sizes[size][size * (size / 2) + size / 2] >> 24, 0xffu) << size;
    }

    // The page fills the window: 1100 x 720, and the window's top rows are the page's own.
    EXPECT_EQ(host_.eval("main", "[innerWidth, innerHeight]"), json::array({1100, 720}));
    const ScreenRect area = page_area();
    EXPECT_EQ(area.width, 1100);
    EXPECT_EQ(area.height, 720);
    EXPECT_TRUE(vn::test::page_from_top_edge(host_, desk_, main_, "main"));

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
        })) << "the window did not come back to the middle of the screen: "
            << placement();
        EXPECT_EQ(page_area().width, 1100);
        EXPECT_EQ(page_area().height, 720);
        // The browser has handled the show's bring-to-front (a later answer on the same session): one handled
        // late would undo the next case's minimise.
        ASSERT_TRUE(host_.eval("main", "1"));
    }
}

// Desktops without a notification area: a session bus where no tray host runs, and no session bus at all.
class DesktopWithoutTray : public Desktop, public ::testing::WithParamInterface<Bus> {
protected:
    Bus bus() const override { return GetParam(); }

    bool in_task_bar() {
        const auto listed = desk_.clients();
        return std::find(listed.begin(), listed.end(), main_) != listed.end() &&
               !desk_.has_state(main_, "_NET_WM_STATE_SKIP_TASKBAR");
    }

    // Sent to the task bar: iconified by the window manager, its button still there, the page still running.
    void expect_minimised_to_task_bar() {
        EXPECT_TRUE(until([&] {
            return desk_.wm_state(main_) == IconicState && desk_.has_state(main_, "_NET_WM_STATE_HIDDEN");
        })) << "the window was not minimised";
        // Iconified, it is still the window manager's: a window sent off screen is taken from it.
        EXPECT_TRUE(in_task_bar()) << "the window lost its task-bar button";
        EXPECT_TRUE(host_.eval_until("main", "!!window.__VANTREL__"));
    }
};

TEST_P(DesktopWithoutTray, HideToTrayMinimisesToTheTaskBarFromWhereTheUserBringsItBack) {
    // Without a session bus, or without a tray host on it, the page shows as it does with both.
    EXPECT_TRUE(vn::test::page_from_top_edge(host_, desk_, main_, "main"));
    // Whatever the window was before: the task bar's button is the way back.
    desk_.maximise(main_);
    ASSERT_TRUE(until([&] { return desk_.has_state(main_, "_NET_WM_STATE_MAXIMIZED_VERT"); }));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        vn::test::PageAnswer hidden = host_.invoke("hide_to_tray");
        // Where the window is tells whether the command ran when its answer is missing.
        ASSERT_TRUE(hidden.ok) << hidden.error << "; " << placement();
        EXPECT_EQ(hidden.value, json(nullptr));
        expect_minimised_to_task_bar();

        // A click on the task-bar button shows it again.
        desk_.activate(main_);
        EXPECT_TRUE(until([&] { return desk_.wm_state(main_) == NormalState && desk_.viewable(main_); }))
            << "the task bar could not bring the window back";
        EXPECT_TRUE(in_task_bar());
    }
    // The tray's show action (and a second start) bring it back as well.
    vn::test::PageAnswer last = host_.invoke("hide_to_tray");
    ASSERT_TRUE(last.ok) << last.error << "; " << placement();
    expect_minimised_to_task_bar();
    vn::show_main_window(host_.app());
    EXPECT_TRUE(until([&] {
        return desk_.wm_state(main_) == NormalState && centred() && in_task_bar() && desk_.active() == main_;
    })) << "the show action did not bring the window back";
}

INSTANTIATE_TEST_SUITE_P(NoTrayHost, DesktopWithoutTray, ::testing::Values(Bus::without_tray_host, Bus::none),
                         [](const auto& p) { return p.param == Bus::none ? "NoBus" : "NoWatcher"; });

using DesktopWhereATrayHostComesLater = DesktopWithoutTray;

TEST_P(DesktopWhereATrayHostComesLater, IconRegistersWhenTheTrayHostAppearsAndHideToTrayGoesOffScreenFromThen) {
    vn::test::PageAnswer hidden = host_.invoke("hide_to_tray");
    // Where the window is tells whether the command ran when its answer is missing.
    ASSERT_TRUE(hidden.ok) << hidden.error << "; " << placement();
    expect_minimised_to_task_bar();
    vn::show_main_window(host_.app());
    ASSERT_TRUE(until([&] { return desk_.wm_state(main_) == NormalState && desk_.viewable(main_); }));

    // The desktop's tray host starts: the icon goes to it without the program doing anything.
    watcher_ = std::make_unique<vn::test::FakeWatcher>(client_);
    ASSERT_TRUE(tray_registered()) << "the icon was not registered with the tray host that came";

    vn::test::PageAnswer parked = host_.invoke("hide_to_tray");
    ASSERT_TRUE(parked.ok) << parked.error << "; " << placement();
    ASSERT_TRUE(desk_.frame(main_));
    EXPECT_TRUE(off_screen(*desk_.frame(main_), desk_.screen()))
        << "window at " << desk_.frame(main_)->x << ", " << desk_.frame(main_)->y;
    EXPECT_TRUE(desk_.viewable(main_)) << "the window is to stay shown, off screen";
    EXPECT_FALSE(in_task_bar()) << "the window keeps its task-bar button";
    EXPECT_NE(desk_.wm_state(main_), IconicState);
}

INSTANTIATE_TEST_SUITE_P(TrayHostLater, DesktopWhereATrayHostComesLater, ::testing::Values(Bus::without_tray_host),
                         [](const auto&) { return "NoWatcherAtFirst"; });

// A browser's renderer can stop answering once its window is iconified while it draws, until the window is shown
// again. A user's program runs with its hung-page guard at the limit it ships with, not at the tests' ten minutes.
class DesktopWithTheUsersPageGuard : public DesktopWithoutTray {
protected:
    void SetUp() override {
        host_.before_setup = [](const vn::shell::AppHandle& app) {
            app.set_renderer_unresponsive_after(
                std::chrono::milliseconds(vn::webview::RuntimeOptions{}.renderer_unresponsive_ms));
        };
        DesktopWithoutTray::SetUp();
    }
};

TEST_P(DesktopWithTheUsersPageGuard, APageThatStopsAnsweringWhileMinimisedLoadsAgainInItsMinimisedWindow) {
    vn::test::PageAnswer hidden = host_.invoke("hide_to_tray");
    ASSERT_TRUE(hidden.ok) << hidden.error << "; " << placement();
    expect_minimised_to_task_bar();
    ASSERT_EQ(host_.eval("main", "window.__stopped = true"), json(true));

    // The page's renderer stops as a stalled one does: alive, answering nothing.
    const std::vector<int> stopped = vn::test::processes_with(host_.dir().string(), "--type=renderer");
    ASSERT_FALSE(stopped.empty()) << "no renderer of the program's browser";
    for (int pid : stopped) ::kill(pid, SIGSTOP);
    ASSERT_FALSE(host_.eval("main", "1", std::chrono::seconds(2))) << "the page answers with its renderer stopped";

    // The guard ends the renderer and the page loads again: a new document with its bridge, the window still in
    // the task bar, minimised.
    EXPECT_TRUE(until(
        [&] {
            const auto fresh =
                host_.eval("main", "window.__stopped === undefined && !!window.__VANTREL__", std::chrono::seconds(5));
            return fresh && *fresh == json(true);
        },
        120s))
        << host_.log_text();
    EXPECT_NE(host_.log_text().find("!!! renderer TRAVADO (kind=2) -> kill do processo"), std::string::npos);
    for (int pid : stopped) EXPECT_FALSE(vn::test::process_exists(static_cast<std::uint32_t>(pid))) << pid;
    EXPECT_EQ(desk_.wm_state(main_), IconicState) << placement();
    EXPECT_TRUE(in_task_bar());

    // Brought back from the task bar, the window shows the new page from its top edge.
    desk_.activate(main_);
    ASSERT_TRUE(until([&] { return desk_.wm_state(main_) == NormalState && desk_.viewable(main_); }))
        << "the task bar could not bring the window back";
    EXPECT_TRUE(vn::test::page_from_top_edge(host_, desk_, main_, "main"));
}

INSTANTIATE_TEST_SUITE_P(NoTrayHost, DesktopWithTheUsersPageGuard, ::testing::Values(Bus::without_tray_host),
                         [](const auto&) { return "NoWatcher"; });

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

TEST_F(Desktop, PageShowsFromTheTopEdgeWhileALiveViewAndAnEmbeddedPlayerPlay) {
    const std::string page = host_.twitch_url("/playing");
    ASSERT_TRUE(host_.invoke("open_live_view", {{"slug", "playing"}, {"url", page}, {"muted", true}}).ok);
    const std::string label = "live-twitch-playing";
    ASSERT_TRUE(host_.invoke("set_live_view_rects", {{"rects", json::parse(R"([["playing",100,200,320,180]])")}}).ok);
    // A player of another site inside the page, as the grid embeds one.
    ASSERT_TRUE(host_.eval("main",
                           "(() => { const f = document.createElement('iframe'); f.id = 'vn-player';"
                           " f.src = " +
                               json(page).dump() +
                               "; f.allow = 'autoplay'; f.style.cssText = 'position:fixed;left:500px;top:200px;"
                               "width:320px;height:180px;border:0;z-index:2147483646';"
                               " document.body.appendChild(f); return true; })()"));
    // Both play: their time moves on.
    auto live_time = [&] {
        auto v = host_.eval(label, "window.__playing ? window.__playing().time : -1");
        return v && v->is_number() ? v->get<double>() : -1.0;
    };
    auto frame_time = [&] {
        auto v = host_.eval("main",
                            "new Promise(r => { const f = document.getElementById('vn-player');"
                            " const on = e => { if (e.source === f.contentWindow && e.data && e.data.playing) {"
                            " removeEventListener('message', on); r(e.data.playing.time); } };"
                            " addEventListener('message', on); f.contentWindow.postMessage('playing?', '*');"
                            " setTimeout(() => r(-1), 2000); })");
        return v && v->is_number() ? v->get<double>() : -1.0;
    };
    ASSERT_TRUE(until([&] { return live_time() > 0.5 && frame_time() > 0.5; }, 60s))
        << "live view at " << live_time() << " s, embedded player at " << frame_time() << " s";
    EXPECT_TRUE(vn::test::page_from_top_edge(host_, desk_, main_, "main"));
    // The live view is its page alone from its top edge, all of its rectangle.
    ASSERT_TRUE(host_.eval(label, paint(kLiveColour)));
    EXPECT_TRUE(until([&] {
        const ScreenRect p = page_area();
        return all_of(desk_.pixels({p.x + 100, p.y + 200, 320, 180}), kLiveColour);
    })) << "something other than the live view's page shows in its rectangle";
    EXPECT_EQ(desk_.clients().size(), 1u) << "a window of the browser opened beside the main window";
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
    EXPECT_TRUE(vn::test::page_from_top_edge(host_, desk_, signin, "youtube-oauth"));
}

TEST_F(Desktop, SignInWindowOpensCentredOverTheMainWindow) {
    // The main window away from the screen's middle and from its top-left corner, where either placement shows.
    desk_.move_resize(main_, std::pair{280, 100}, std::nullopt);
    ASSERT_TRUE(until([&] { return desk_.frame(main_)->x == 280 && desk_.frame(main_)->y == 100; }));
    const ScreenRect over = *desk_.frame(main_);
    ASSERT_EQ(host_.eval("main",
                         "window.__VANTREL__.invoke('plugin:webview|create_webview_window', {options: "
                         "{label: 'youtube-oauth', url: " +
                             json(host_.twitch_url("/sign-in")).dump() +
                             ", title: 'Entrar com YouTube', width: 520, height: 760, focus: true}})"
                             ".then(() => true, e => String(e))"),
              json(true));
    ASSERT_TRUE(until([&] { return desk_.clients().size() == 2; })) << "no second window";
    Window signin = 0;
    for (Window w : desk_.clients())
        if (w != main_) signin = w;
    // Its middle is the main window's, give or take the frame the window manager draws around it.
    auto centred_over_main = [&] {
        auto f = desk_.frame(signin);
        return f && std::abs((f->x + f->width / 2) - (over.x + over.width / 2)) <= 12 &&
               std::abs((f->y + f->height / 2) - (over.y + over.height / 2)) <= 30;
    };
    EXPECT_TRUE(until(centred_over_main)) << "sign-in window at " << desk_.frame(signin)->x << ", "
                                          << desk_.frame(signin)->y << "; main window at " << over.x << ", " << over.y;
    EXPECT_EQ(desk_.geometry(signin)->width, 520);
    EXPECT_EQ(desk_.geometry(signin)->height, 760);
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

// A second connection to the X server and a thread that makes one pass of a watch after another on it, until
// stopped. Held as its owner's last member, it stops before the rest of its owner goes.
class WatchThread {
public:
    explicit WatchThread(const std::string& name) : display(XOpenDisplay(name.c_str())) {}
    ~WatchThread() { stop(); }
    WatchThread(const WatchThread&) = delete;
    WatchThread& operator=(const WatchThread&) = delete;

    void start(std::function<void()> pass) {
        thread_ = std::thread([this, pass = std::move(pass)] {
            while (!done_) pass();
        });
    }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        if (display) XCloseDisplay(display);
        display = nullptr;
    }

    Display* display = nullptr;

private:
    std::thread thread_;
    std::atomic<bool> done_{false};
};

// What a second connection to the X server saw of a start, from before the browser ran until the page showed:
// every window shown, as it was shown.
class StartWatch {
public:
    struct Sighting {
        Window window = 0;
        unsigned long pid = 0;
        std::string instance, class_name, title;
        // Seen as the window was mapped, rather than at a later change of its properties.
        bool at_map = false;
    };

    explicit StartWatch(const std::string& display) : watch_(display) {
        display_ = watch_.display;
        if (!display_) return;
        root_ = DefaultRootWindow(display_);
        // Every window made on the screen from now on is reported, before anyone can show it.
        XSelectInput(display_, root_, SubstructureNotifyMask);
        XSync(display_, False);
        watch_.start([this] { pass(); });
    }

    bool started() const { return watch_.display != nullptr; }
    void stop() { watch_.stop(); }

    // Each window as it was while shown: at its mapping and at every change of its name or class since.
    std::vector<Sighting> sightings() {
        std::lock_guard lock(mu_);
        return sightings_;
    }

private:
    unsigned long pid(Window w) {
        const auto pids = vn::test::cardinal_property(display_, w, "_NET_WM_PID", XA_CARDINAL);
        return pids.size() == 1 ? pids[0] : 0;
    }
    bool shown(Window w) {
        XWindowAttributes a;
        return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable && a.c_class == InputOutput;
    }
    void sight(Window w, bool at_map) {
        if (!shown(w)) return;
        Sighting s{w, pid(w), "", "", vn::test::text_property(display_, w, "_NET_WM_NAME"), at_map};
        if (s.title.empty()) s.title = vn::test::text_property(display_, w, "WM_NAME");
        XClassHint hint{};
        if (XGetClassHint(display_, w, &hint)) {
            if (hint.res_name) s.instance = hint.res_name;
            if (hint.res_class) s.class_name = hint.res_class;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        if (s.pid == 0 && s.class_name.empty()) return;  // the window manager's own
        std::lock_guard lock(mu_);
        sightings_.push_back(std::move(s));
    }
    void pass() {
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == CreateNotify && e.xcreatewindow.parent == root_ && !e.xcreatewindow.override_redirect) {
                XSelectInput(display_, e.xcreatewindow.window, StructureNotifyMask | PropertyChangeMask);
                windows_.insert(e.xcreatewindow.window);
                sight(e.xcreatewindow.window, true);  // it may have been shown before we listened
            } else if (e.type == MapNotify && windows_.count(e.xmap.window)) {
                sight(e.xmap.window, true);
            } else if (e.type == PropertyNotify && windows_.count(e.xproperty.window)) {
                sight(e.xproperty.window, false);
            }
        }
        std::this_thread::sleep_for(2ms);
    }

    Display* display_ = nullptr;
    Window root_ = 0;
    std::set<Window> windows_;
    std::mutex mu_;
    std::vector<Sighting> sightings_;
    WatchThread watch_;
};

// The brightness of what the screen shows of a window, as a user sees it (0 black .. 255 white), every 30 ms from
// the moment a window of some program is first shown on the screen.
class FrameWatch {
public:
    explicit FrameWatch(const std::string& display) : watch_(display) {
        display_ = watch_.display;
        if (display_) watch_.start([this] { pass(); });
    }

    bool started() const { return watch_.display != nullptr; }
    void stop() { watch_.stop(); }

    // One brightness per frame in which a window was on the screen; the brightest window of the frame counts.
    std::vector<double> frames() {
        std::lock_guard lock(mu_);
        return frames_;
    }

    // The mean brightness of the screen where the window is; none while no part of it is on the screen.
    static std::optional<double> brightness(Display* d, Window w) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return std::nullopt;
        const Window root = DefaultRootWindow(d);
        Window child = 0;
        int x = 0, y = 0;
        if (!XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child)) return std::nullopt;
        const int screen_w = DisplayWidth(d, DefaultScreen(d)), screen_h = DisplayHeight(d, DefaultScreen(d));
        const int left = std::max(0, x), top = std::max(0, y);
        const int right = std::min(screen_w, x + a.width), bottom = std::min(screen_h, y + a.height);
        if (right <= left || bottom <= top) return std::nullopt;
        XImage* image = XGetImage(d, root, left, top, static_cast<unsigned>(right - left),
                                  static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
        if (!image) return std::nullopt;
        double sum = 0;
        size_t n = 0;
        for (int py = 0; py < image->height; py += 3) {
            for (int px = 0; px < image->width; px += 3) {
                const unsigned long p = XGetPixel(image, px, py);
                sum += (((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255)) / 3.0;
                ++n;
            }
        }
        XDestroyImage(image);
        return n ? std::optional<double>(sum / static_cast<double>(n)) : std::nullopt;
    }

private:
    bool program_window(Window w) {
        return vn::test::cardinal_property(display_, w, "_NET_WM_PID", XA_CARDINAL).size() == 1;
    }
    void pass() {
        const Window root = DefaultRootWindow(display_);
        // The windows of programs: children of the root, or of the window manager's frames there.
        std::vector<Window> windows;
        Window r = 0, parent = 0;
        Window* top = nullptr;
        unsigned int n = 0;
        if (XQueryTree(display_, root, &r, &parent, &top, &n)) {
            for (unsigned int k = 0; k < n; ++k) {
                if (program_window(top[k])) windows.push_back(top[k]);
                Window* inner = nullptr;
                unsigned int m = 0;
                if (XQueryTree(display_, top[k], &r, &parent, &inner, &m)) {
                    for (unsigned int j = 0; j < m; ++j)
                        if (program_window(inner[j])) windows.push_back(inner[j]);
                    if (inner) XFree(inner);
                }
            }
            if (top) XFree(top);
        }
        std::optional<double> frame;
        for (Window w : windows) {
            if (auto b = brightness(display_, w)) frame = std::max(frame.value_or(0), *b);
        }
        if (frame) {
            std::lock_guard lock(mu_);
            frames_.push_back(*frame);
        }
        std::this_thread::sleep_for(30ms);
    }

    Display* display_ = nullptr;
    std::mutex mu_;
    std::vector<double> frames_;
    WatchThread watch_;
};

TEST(DesktopStart, EveryWindowShownIsTheProgramsFromItsFirstMap) {
    vn::test::XDesktop desk;
    ASSERT_EQ(desk.start(), "");
    StartWatch watch(desk.name());
    ASSERT_TRUE(watch.started());
    FrameWatch frames(desk.name());
    ASSERT_TRUE(frames.started());
    vn::test::TestHost host;
    host.use_display(desk.name());
    ASSERT_EQ(host.start(), "");
    ASSERT_TRUE(desk.wait_for([&] { return desk.clients().size() == 1; }));
    const Window main = desk.clients()[0];
    // The page has drawn once its second animation frame comes.
    ASSERT_EQ(host.eval("main", "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))"),
              json(true));
    watch.stop();
    frames.stop();

    // The page as it shows: its own colour, with a little of its lettering.
    Display* d = XOpenDisplay(desk.name().c_str());
    ASSERT_NE(d, nullptr);
    const auto page = FrameWatch::brightness(d, main);
    ASSERT_TRUE(page.has_value());
    EXPECT_LT(*page, 60.0) << "the page itself is not a dark one";
    const auto seen = frames.frames();
    ASSERT_FALSE(seen.empty()) << "no frame of the window was seen on the screen";
    for (size_t k = 0; k < seen.size(); ++k)
        EXPECT_LE(seen[k], *page + 8.0) << "frame " << k << " of " << seen.size() << " is brighter than the page";
    // A white window, measured the same way, counts as bright: the frames above would have shown one.
    const Window white = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0, WhitePixel(d, 0));
    XSetWindowAttributes over{};
    over.override_redirect = True;
    XChangeWindowAttributes(d, white, CWOverrideRedirect, &over);
    XMapRaised(d, white);
    XSync(d, False);
    std::optional<double> bright;
    EXPECT_TRUE(desk.wait_for([&] {
        bright = FrameWatch::brightness(d, white);
        return bright && *bright > 200.0;
    }));
    XDestroyWindow(d, white);
    XCloseDisplay(d);

    const auto browser = desk.pid(main);
    ASSERT_NE(browser, 0u);
    const auto sightings = watch.sightings();
    size_t of_browser = 0;
    for (const auto& s : sightings) {
        if (s.pid != browser) continue;
        of_browser += s.at_map;
        EXPECT_EQ(s.class_name, "Vantrel YouTube") << "window " << s.window << " shown as " << s.instance;
        // The browser writes the page's title (and at times its bootstrap address) over the program's now and then
        // after the map; the program writes its own back within moments. What the window manager first shows
        // is the program's.
        if (s.at_map) {
            EXPECT_EQ(s.title, "Vantrel YouTube") << "window " << s.window << " mapped with another title";
        }
    }
    EXPECT_GT(of_browser, 0u) << "the watch saw no window of the browser mapped";
}

// The check of the page's top edge sees a bar of the browser: given a switch the browser warns about, the
// browser shows its bar above the page.
TEST(DesktopBar, TheTopEdgeCheckSeesTheBarOfASwitchTheBrowserWarnsAbout) {
    vn::test::XDesktop desk;
    ASSERT_EQ(desk.start(), "");
    vn::test::TestHost host;
    host.use_display(desk.name());
    ASSERT_EQ(host.start(std::nullopt, "", "--ignore-certificate-errors-spki-list=AAAA"), "");
    ASSERT_TRUE(desk.wait_for([&] { return desk.clients().size() == 1; }));
    const Window main = desk.clients()[0];
    // The bar may come a moment after the page.
    EXPECT_TRUE(vn::test::run_until([&] { return !vn::test::page_from_top_edge(host, desk, main, "main"); }, 90s))
        << "the check saw the page from the top edge under the bar";
    // The colour check of a program watched from outside sees it too: light rows above the dark page.
    EXPECT_GT(desk.light_top_rows(main), 0);
}

// A profile an older build made (its browser started with a switch the browser warns about, and with the
// browser's own sign-in on) starts without a bar, and keeps the sign-ins of the sites in it.
TEST(DesktopProfile, AnOlderBuildsProfileStartsWithoutABarAndKeepsItsSignIns) {
    vn::test::XDesktop desk;
    ASSERT_EQ(desk.start(), "");
    // A DevTools call on the main window's web view, waited for; its result, none on failure.
    auto call = [](vn::test::TestHost& host, const std::string& method, const json& params) {
        auto answer = std::make_shared<std::optional<std::optional<json>>>();
        auto view = host.view("main");
        if (!view || !view->with_webview([answer, method, params](vn::webview::PlatformWebView p) {
                p.controller->webview()->call_devtools_method(
                    method, params.dump(), [answer](const vn::webview::CallResult& r) {
                        *answer = r ? std::optional<json>(json::parse(r.value(), nullptr, false)) : std::nullopt;
                    });
            }))
            return std::optional<json>();
        vn::test::run_until([&] { return answer->has_value(); }, 30s);
        return answer->value_or(std::nullopt);
    };
    // Sign-ins of two sites, made a moment before the program ends.
    const std::vector<std::string> sites = {".google.com", ".twitch.tv"};
    vn::test::TestHost before;
    before.use_display(desk.name());
    ASSERT_EQ(before.start(std::nullopt, "", "--gaia-url=http://127.0.0.1:9"), "");
    for (const auto& site : sites)
        ASSERT_TRUE(call(before, "Network.setCookie",
                         {{"name", "SID"},
                          {"value", "kept"},
                          {"domain", site},
                          {"path", "/"},
                          {"secure", true},
                          {"httpOnly", true},
                          {"expires", ::time(nullptr) + 86400}}))
            << site;
    before.stop();
    ASSERT_TRUE(desk.wait_for([&] { return desk.clients().empty(); }, 30s));

    vn::test::TestHost host;
    // The profile's lock is a link to the browser that held it, which has ended: copied as a link.
    std::filesystem::copy(before.dir() / "data", host.dir() / "data",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    host.use_display(desk.name());
    ASSERT_EQ(host.start(), "");
    ASSERT_TRUE(desk.wait_for([&] { return desk.clients().size() == 1; }));
    EXPECT_TRUE(vn::test::page_from_top_edge(host, desk, desk.clients()[0], "main"));
    const auto cookies = call(host, "Network.getAllCookies", json::object());
    ASSERT_TRUE(cookies.has_value());
    for (const auto& site : sites) {
        bool kept = false;
        for (const auto& c : (*cookies)["cookies"])
            kept = kept || (c.value("domain", "") == site && c.value("value", "") == "kept");
        EXPECT_TRUE(kept) << site << ": " << cookies->dump() << "\n" << before.log_tail(20);
    }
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
