// The tray of the real host on a private session bus with a stand-in tray host: the item registered with its
// menu, a window sent away by hide_to_tray brought back by a left click, and "Sair" ending the program.
#include <glib/gstdio.h>

#include "main/tray_menu.h"
#include "support/fake_tray_host.h"
#include "support/host_fixture.h"

namespace {

using nlohmann::json;
using vn::test::call;
using vn::test::FakeWatcher;

class TrayInHost : public vn::test::HostFixture {
protected:
    static void SetUpTestSuite() { bus_ = vn::test::private_bus_up(); }
    static void TearDownTestSuite() { vn::test::private_bus_down(bus_); }

    void SetUp() override {
        // The traffic trace shows where the focus goes: a headless page reports focus whatever happens.
        trace_ = std::make_unique<vn::test::ScopedEnv>("VN_CDP_TRACE", "1");
        client_ = vn::test::new_connection();
        watcher_ = std::make_unique<FakeWatcher>(client_);
        HostFixture::SetUp();
        ASSERT_TRUE(vn::test::run_until([&] { return watcher_->items.size() == 1; }));
        item_ = watcher_->items[0];
        // hide_to_tray goes off screen only once the host has heard that the tray host holds the icon.
        ASSERT_TRUE(vn::test::run_until([&] { return app_.tray() && app_.tray()->registered(); }));
    }
    void TearDown() override {
        HostFixture::TearDown();
        // A host that failed to start has no application: its failure is the test's message, not a crash here.
        if (app_) app_.keep_tray(nullptr);
        watcher_.reset();
        g_dbus_connection_close_sync(client_, nullptr, nullptr);
        g_object_unref(client_);
    }
    std::optional<std::string> bus_address() override { return std::string(g_test_dbus_get_bus_address(bus_)); }

    void item_call(const char* method) {
        auto r = call(client_, item_, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                      g_variant_new("(ii)", 0, 0));
        EXPECT_EQ(r->error, "") << method;
    }
    void menu_click(int id) {
        auto r = call(client_, item_, "/MenuBar", "com.canonical.dbusmenu", "Event",
                      g_variant_new("(is@vu)", id, "clicked", g_variant_new_variant(g_variant_new_int32(0)), 0u));
        EXPECT_EQ(r->error, "") << id;
    }

    bool off_screen() {
        auto b = vn::test::window_geometry(*view("main"));
        return b && b->left == -32000 && b->top == -32000;
    }

    // Runs the action, waits until the main window has moved, and tells whether the main window's own web
    // view was brought to the front on the way (its own session is the one that carries the page's answers).
    bool brings_main_to_front(const std::function<void()>& action, const std::function<bool()>& moved) {
        vn::test::StderrCapture capture(dir() / "trace");
        action();
        EXPECT_TRUE(vn::test::run_until(moved, std::chrono::seconds(20)));
        EXPECT_TRUE(invoke("close_all_live_views").ok);
        std::string main_session;
        std::vector<std::string> fronted;
        for (const json& m : capture.sent()) {
            const std::string method = m.value("method", "");
            if (method == "Page.bringToFront") fronted.push_back(m.value("sessionId", ""));
            if (method == "Runtime.callFunctionOn" &&
                m["params"].value("functionDeclaration", "").find("__VANTREL_REPLY__") != std::string::npos)
                main_session = m.value("sessionId", "");
        }
        EXPECT_FALSE(main_session.empty());
        return fronted == std::vector<std::string>{main_session};
    }

    // The main window is shown again: task-bar button on, centred on the screen the page sees.
    void expect_back() {
        auto main = view("main");
        ASSERT_TRUE(main);
        EXPECT_FALSE(main->skip_taskbar());
        auto area = eval("main", "[screen.availLeft, screen.availTop, screen.availWidth, screen.availHeight]");
        ASSERT_TRUE(area && area->is_array());
        auto b = vn::test::window_geometry(*main);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->left, std::floor((*area)[0].get<double>() + ((*area)[2].get<double>() - b->width) / 2));
        EXPECT_EQ(b->top, std::floor((*area)[1].get<double>() + ((*area)[3].get<double>() - b->height) / 2));
        EXPECT_EQ(std::vector<double>({b->inner_width, b->inner_height}), std::vector<double>({1100, 720}));
    }

    static GTestDBus* bus_;
    std::unique_ptr<vn::test::ScopedEnv> trace_;
    GDBusConnection* client_ = nullptr;
    std::unique_ptr<FakeWatcher> watcher_;
    std::string item_;
};

GTestDBus* TrayInHost::bus_ = nullptr;

TEST_F(TrayInHost, ItemCarriesTitleTooltipAndMenu) {
    auto tooltip = call(client_, item_, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"));
    ASSERT_EQ(tooltip->error, "");
    GVariant* inner = nullptr;
    g_variant_get(tooltip->value, "(v)", &inner);
    const gchar* text = nullptr;
    g_variant_get_child(inner, 2, "&s", &text);
    EXPECT_STREQ(text, "Vantrel YouTube \u2014 rodando na bandeja (contando)");
    g_variant_unref(inner);

    auto layout = call(client_, item_, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_EQ(layout->error, "");
    std::string printed;
    gchar* all = g_variant_print(layout->value, FALSE);
    printed = all;
    g_free(all);
    const auto show = printed.find("'Mostrar Vantrel YouTube'");
    const auto quit = printed.find("'Sair'");
    EXPECT_NE(show, std::string::npos) << printed;
    EXPECT_NE(quit, std::string::npos) << printed;
    EXPECT_LT(show, quit);
}

TEST_F(TrayInHost, LeftClickBringsBackAWindowSentAway) {
    // Another window takes the focus first, so that giving it back is seen.
    vn::shell::WebviewWindowSettings other;
    other.label = "twitch-oauth";
    other.url = twitch_url("/login");
    ASSERT_TRUE(app_.create_webview_window(other));
    ASSERT_TRUE(invoke("hide_to_tray").ok);
    ASSERT_TRUE(off_screen());

    // Right and middle clicks leave it where it is. The host handles a click before the loop takes up the answer
    // to its call, so a show would have begun by the time the call returns: the left click at the end shows it.
    item_call("ContextMenu");
    item_call("SecondaryActivate");
    EXPECT_TRUE(off_screen());
    EXPECT_TRUE(view("main")->skip_taskbar());

    // Nor does any other icon event that a shell may report: only a released left click shows the window.
    using Kind = vn::shell::TrayIconEventKind;
    using Button = vn::shell::TrayButton;
    using State = vn::shell::TrayButtonState;
    const vn::shell::TrayIconEvent others[] = {
        {Kind::click, Button::left, State::pressed},         {Kind::click, Button::right, State::released},
        {Kind::click, Button::middle, State::released},      {Kind::click, Button::right, State::pressed},
        {Kind::double_click, Button::left, State::released}, {Kind::enter, Button::left, State::released},
        {Kind::move, Button::left, State::released},         {Kind::leave, Button::left, State::released},
    };
    for (const auto& event : others) {
        vn::on_tray_icon_event(app_, event);
        EXPECT_TRUE(off_screen()) << static_cast<int>(event.kind) << "/" << static_cast<int>(event.button);
        EXPECT_TRUE(view("main")->skip_taskbar());
    }

    EXPECT_TRUE(brings_main_to_front(
        [&] {
            item_call("Activate");
            EXPECT_FALSE(view("main")->skip_taskbar()) << "the show had not begun when the left click's call returned";
        },
        [&] { return !off_screen(); }));
    expect_back();
}

TEST_F(TrayInHost, ShowEntryBringsTheWindowBackAndCentresAMovedOne) {
    ASSERT_TRUE(invoke("hide_to_tray").ok);
    EXPECT_TRUE(brings_main_to_front([&] { menu_click(1); }, [&] { return !off_screen(); }));
    expect_back();
    // A window on screen elsewhere jumps to the centre too.
    ASSERT_TRUE(view("main")->set_position({3, 4}));
    EXPECT_TRUE(brings_main_to_front([&] { item_call("Activate"); },
                                     [&] {
                                         auto b = vn::test::window_geometry(*view("main"));
                                         return b && b->left != 3;
                                     }));
    expect_back();
}

// The whole program on the private bus: "Sair" ends it with exit code 0, and its browser with it.
TEST(TrayProgram, QuitEntryEndsTheProgramWithCodeZero) {
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    vn::test::TempDir dir;
    {
        GDBusConnection* client = vn::test::new_connection();
        FakeWatcher watcher(client);

        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", g_test_dbus_get_bus_address(bus), TRUE);
        g_subprocess_launcher_setenv(launcher, "LOCALAPPDATA", dir.path().c_str(), TRUE);
        g_subprocess_launcher_unsetenv(launcher, "DISPLAY");
        g_subprocess_launcher_unsetenv(launcher, "WAYLAND_DISPLAY");
        GError* error = nullptr;
        GSubprocess* program = g_subprocess_launcher_spawn(launcher, &error, VN_PROGRAM, nullptr);
        g_object_unref(launcher);
        ASSERT_NE(program, nullptr) << error->message;

        EXPECT_TRUE(vn::test::run_until([&] { return watcher.items.size() == 1; }, std::chrono::seconds(60)));
        if (watcher.items.size() == 1) {
            auto r = call(client, watcher.items[0], "/MenuBar", "com.canonical.dbusmenu", "Event",
                          g_variant_new("(is@vu)", 2, "clicked", g_variant_new_variant(g_variant_new_int32(0)), 0u));
            (void)r;  // the program may end before its answer goes out
        }
        bool exited = false;
        g_subprocess_wait_async(
            program, nullptr, [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; },
            &exited);
        EXPECT_TRUE(vn::test::run_until([&] { return exited; }, std::chrono::seconds(60)));
        if (!exited) {
            g_subprocess_force_exit(program);
            // The pending wait reports to `exited`: let it do so before the flag goes out of scope.
            vn::test::run_until([&] { return exited; });
        } else {
            EXPECT_TRUE(g_subprocess_get_if_exited(program));
            EXPECT_EQ(g_subprocess_get_exit_status(program), 0);
        }
        g_object_unref(program);
        g_dbus_connection_close_sync(client, nullptr, nullptr);
        g_object_unref(client);
    }
    // Nothing of the program's browser is left behind.
    const std::string profile = (dir.path() / "vantrel.youtube" / "EBWebView").string();
    EXPECT_TRUE(vn::test::run_until(
        [&] {
            gchar* out = nullptr;
            const std::string cmd = "pgrep -f -- '" + profile + "'";
            gint status = 0;
            g_spawn_command_line_sync(cmd.c_str(), &out, nullptr, &status, nullptr);
            g_free(out);
            return status != 0;
        },
        std::chrono::seconds(20)));
    g_test_dbus_down(bus);
    g_object_unref(bus);
}

}  // namespace
