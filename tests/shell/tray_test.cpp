// The tray icon against a private session bus with a stand-in tray host (a StatusNotifierWatcher).
#include "shell/tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_tray_host.h"

namespace {

using vn::test::call;
using vn::test::FakeWatcher;
using vn::test::new_connection;
using vn::test::run_until;

using vn::shell::TrayIcon;
using vn::shell::TrayIconEvent;
using vn::shell::TrayIconSettings;

// Each test opens its own client connection on a bus that the whole suite shares. The bus goes up
// once, before any SetUp opens a connection on it, and comes down after every TearDown has closed
// its connection.
class TrayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus_ = vn::test::private_bus_up(); }
    static void TearDownTestSuite() { vn::test::private_bus_down(bus_); }
    // client_ is the test's side of the bus: it carries every call to the icon and, in the tests
    // that make one, hosts the FakeWatcher.
    void SetUp() override { client_ = new_connection(); }
    void TearDown() override {
        g_dbus_connection_close_sync(client_, nullptr, nullptr);
        g_object_unref(client_);
    }

    // A 2×1 image needs 2*1*4 = 8 RGBA bytes, and rgba holds exactly that many. The handlers
    // capture this and append to the fixture's vectors, so each icon must be dropped before the
    // fixture goes.
    TrayIconSettings settings() {
        TrayIconSettings s;
        s.image.width = 2;
        s.image.height = 1;
        s.image.rgba = {10, 20, 30, 255, 1, 2, 3, 128};
        s.title = "Vantrel YouTube";
        s.tooltip = "Vantrel YouTube — rodando na bandeja (contando)";
        s.menu = {{"tray_show", "Mostrar Vantrel YouTube", true}, {"tray_quit", "Sair", true}};
        // With left-click menus off, the item reports ItemIsMenu as false, which the first test
        // checks.
        s.menu_on_left_click = vn::shell::MenuOnLeftClick::off;
        s.on_menu_event = [this](const std::string& id) { menu_events.push_back(id); };
        s.on_icon_event = [this](const TrayIconEvent& e) { icon_events.push_back(e); };
        return s;
    }

    // On failure the error text is recorded as a non-fatal failure and null comes back, so the
    // caller's next dereference is where the test stops.
    std::unique_ptr<TrayIcon> make(TrayIconSettings s) {
        auto result = TrayIcon::create(std::move(s));
        EXPECT_EQ(result.error().message, "");
        return result ? std::move(result).value() : nullptr;
    }

    // Properties.Get replies with (v). The inner value is unwrapped into a new reference that the
    // caller must unref. Null comes back when the call produced no value.
    GVariant* item_property(TrayIcon& icon, const char* name) {
        auto r = call(client_, icon.bus_name(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        EXPECT_EQ(r->error, "");
        GVariant* inner = nullptr;
        if (r->value) g_variant_get(r->value, "(v)", &inner);
        return inner;
    }

    static GTestDBus* bus_;
    GDBusConnection* client_ = nullptr;
    std::vector<std::string> menu_events;
    std::vector<TrayIconEvent> icon_events;
};

GTestDBus* TrayTest::bus_ = nullptr;

TEST_F(TrayTest, RegistersWithTheTrayHostAndShowsIconTooltipAndMenu) {
    FakeWatcher watcher(client_);
    auto icon = make(settings());
    ASSERT_TRUE(run_until([&] { return icon->registered(); }));
    ASSERT_EQ(watcher.items.size(), 1u);
    EXPECT_EQ(watcher.items[0], icon->bus_name());

    GVariant* tooltip = item_property(*icon, "ToolTip");
    ASSERT_NE(tooltip, nullptr);
    const gchar* text = nullptr;
    // The third field of the ToolTip structure holds the tooltip text. "&s" borrows a pointer into
    // tooltip, so the check must come before the unref.
    g_variant_get_child(tooltip, 2, "&s", &text);
    EXPECT_STREQ(text, "Vantrel YouTube — rodando na bandeja (contando)");
    g_variant_unref(tooltip);

    GVariant* item_is_menu = item_property(*icon, "ItemIsMenu");
    EXPECT_FALSE(g_variant_get_boolean(item_is_menu));  // the menu opens on the right button only
    g_variant_unref(item_is_menu);

    // RGBA (10,20,30,255) (1,2,3,128) becomes ARGB in network order.
    GVariant* pixmaps = item_property(*icon, "IconPixmap");
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    // "@ay" hands back a new reference to the byte array, which is unreffed along with pixmaps.
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    // Element size 1 reads raw bytes. The pointer is only valid while bytes is alive.
    auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    // Each pixel's alpha moves to the front: (10,20,30,255) becomes 255,10,20,30, and (1,2,3,128)
    // becomes 128,1,2,3.
    EXPECT_EQ(std::vector<uint8_t>(data, data + n), (std::vector<uint8_t>{255, 10, 20, 30, 128, 1, 2, 3}));
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);

    GVariant* menu = item_property(*icon, "Menu");
    EXPECT_STREQ(g_variant_get_string(menu, nullptr), "/MenuBar");
    g_variant_unref(menu);

    // The arguments are parent 0 (the root), depth -1 (every level) and an empty property list.
    // The reply is (revision, layout), so child 1 is the root's (id, properties, children).
    auto layout = call(client_, icon->bus_name(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_EQ(layout->error, "");
    GVariant* root = g_variant_get_child_value(layout->value, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    ASSERT_EQ(g_variant_n_children(children), 2u);
    std::vector<std::string> labels;
    for (gsize i = 0; i < 2; ++i) {
        // Each child in the av list is boxed in a variant, and its own child 1 is its property
        // dictionary.
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        GVariant* props = g_variant_get_child_value(child, 1);
        const gchar* label = nullptr;
        gboolean enabled = FALSE;
        EXPECT_TRUE(g_variant_lookup(props, "label", "&s", &label));
        EXPECT_TRUE(g_variant_lookup(props, "enabled", "b", &enabled));
        EXPECT_TRUE(enabled);
        labels.push_back(label);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Mostrar Vantrel YouTube", "Sair"}));
    g_variant_unref(children);
    g_variant_unref(root);
}

// Every click is checked right after its call returns, so the handler must already have run by the
// time the reply arrives.
TEST_F(TrayTest, ClicksAndMenuEventsReachTheHandlers) {
    FakeWatcher watcher(client_);
    auto icon = make(settings());
    ASSERT_TRUE(run_until([&] { return icon->registered(); }));
    const std::string name = icon->bus_name();
    struct Click {
        const char* method;
        vn::shell::TrayButton button;
    };
    // Activate maps to the left button, ContextMenu to the right and SecondaryActivate to the
    // middle. Each one is reported as a single released click.
    for (Click c : {Click{"Activate", vn::shell::TrayButton::left}, Click{"ContextMenu", vn::shell::TrayButton::right},
                    Click{"SecondaryActivate", vn::shell::TrayButton::middle}}) {
        icon_events.clear();
        auto r = call(client_, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", c.method,
                      g_variant_new("(ii)", 5, 7));
        EXPECT_EQ(r->error, "") << c.method;
        ASSERT_EQ(icon_events.size(), 1u) << c.method;
        EXPECT_EQ(icon_events[0].kind, vn::shell::TrayIconEventKind::click);
        EXPECT_EQ(icon_events[0].button, c.button) << c.method;
        EXPECT_EQ(icon_events[0].state, vn::shell::TrayButtonState::released);
    }
    icon_events.clear();
    // Scroll must raise no icon event at all.
    call(client_, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Scroll",
         g_variant_new("(is)", 1, "vertical"));
    EXPECT_TRUE(icon_events.empty());

    // Menu entries are ids 1 and 2 under the root 0; only "clicked" runs the handler.
    auto event = [&](int id, const char* what) {
        // The dbusmenu Event arguments are item id, event name, a variant payload and a timestamp.
        return call(client_, name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                    g_variant_new("(is@vu)", id, what, g_variant_new_variant(g_variant_new_string("")), 0u));
    };
    EXPECT_EQ(event(2, "clicked")->error, "");
    EXPECT_EQ(event(1, "hovered")->error, "");
    EXPECT_EQ(event(1, "clicked")->error, "");
    // A click on the root or a hover gets a normal reply but runs no handler. Only id 9, which
    // does not exist, returns an error.
    EXPECT_EQ(event(0, "clicked")->error, "");
    EXPECT_NE(event(9, "clicked")->error, "");
    // The order follows the calls: id 2 then id 1, which are the second and first menu entries in
    // settings order.
    EXPECT_EQ(menu_events, (std::vector<std::string>{"tray_quit", "tray_show"}));
}

TEST_F(TrayTest, RegistersWhenTheTrayHostAppearsLater) {
    auto icon = make(settings());
    // The icon owns a bus name before any tray host exists.
    ASSERT_TRUE(run_until([&] { return !icon->bus_name().empty(); }));
    // Fifty non-blocking loop turns give pending work the chance to run, so a registration, if one
    // were made, would show.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(icon->registered());
    // The host appears only now, and the icon has to notice it and register without being
    // recreated.
    FakeWatcher watcher(client_);
    ASSERT_TRUE(run_until([&] { return icon->registered(); }));
    EXPECT_EQ(watcher.items, (std::vector<std::string>{icon->bus_name()}));
}

TEST_F(TrayTest, DroppedIconLeavesTheBus) {
    FakeWatcher watcher(client_);
    auto icon = make(settings());
    ASSERT_TRUE(run_until([&] { return icon->registered(); }));
    const std::string name = icon->bus_name();
    // Dropping the icon should give up its bus name, which NameHasOwner is polled to confirm.
    icon.reset();
    EXPECT_TRUE(run_until([&] {
        auto r = call(client_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                      g_variant_new("(s)", name.c_str()));
        // The flag starts out TRUE, so a call that fails counts as the name still being owned and
        // the loop keeps polling.
        gboolean has = TRUE;
        if (r->value) g_variant_get(r->value, "(b)", &has);
        return !has;
    }));
}

TEST(TraySettings, RefusesWhatItCannotShow) {
    struct Case {
        const char* what;
        std::function<void(TrayIconSettings&)> change;
    };
    const Case cases[] = {
        {"empty image", [](TrayIconSettings& s) { s.image = {}; }},
        {"pixels short of the size", [](TrayIconSettings& s) { s.image.rgba.pop_back(); }},
        {"empty id", [](TrayIconSettings& s) { s.menu[0].id = ""; }},
        {"repeated id", [](TrayIconSettings& s) { s.menu[1].id = s.menu[0].id; }},
    };
    for (const Case& c : cases) {
        TrayIconSettings s;
        // The base is valid: a 1×1 image with its 4 bytes and two distinct ids. Each case breaks
        // exactly one rule, so the refusal can only come from that change.
        s.image = {1, 1, {0, 0, 0, 0}};
        s.menu = {{"a", "A", true}, {"b", "B", true}};
        c.change(s);
        auto result = TrayIcon::create(std::move(s));
        EXPECT_FALSE(result) << c.what;
        EXPECT_NE(result.error().message, "") << c.what;
    }
}

TEST(TraySettings, WithoutASessionBusTheIconIsSilentlyAbsent) {
    // The address is copied into keep before g_setenv, which may reuse the environment's storage.
    // It is restored at the end so later tests in the same process keep their bus.
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string keep = saved ? saved : "";
    // Nothing listens at this address.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vn-no-bus", TRUE);
    TrayIconSettings s;
    s.image = {1, 1, {0, 0, 0, 0}};
    s.menu = {{"tray_show", "Mostrar", true}};
    auto created = TrayIcon::create(std::move(s));
    // Creation still succeeds: a missing bus only leaves the icon without a name or a
    // registration.
    ASSERT_TRUE(created);
    auto icon = std::move(created).value();
    ASSERT_NE(icon, nullptr);
    // The icon's attempt to connect fails at once; a control attempt of the test's own to the same address, made
    // after it, has had its failure delivered on this loop, and so, by then, has the icon's.
    struct Control {
        bool failed = false;
    } control;
    // The same flags as a session bus connection, against the same dead address.
    g_dbus_connection_new_for_address(
        "unix:path=/nonexistent/vn-no-bus",
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            GDBusConnection* c = g_dbus_connection_new_for_address_finish(result, &error);
            static_cast<Control*>(data)->failed = c == nullptr;
            if (c) g_object_unref(c);
            if (error) g_error_free(error);
        },
        &control);
    ASSERT_TRUE(run_until([&] { return control.failed; }));
    // The loop is drained until nothing is pending, so no late callback from the icon is left to
    // run after the checks.
    while (g_main_context_iteration(nullptr, FALSE)) {}
    EXPECT_FALSE(icon->registered());
    // An empty name shows the icon never connected.
    EXPECT_EQ(icon->bus_name(), "");
    icon.reset();
    if (saved) g_setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), TRUE);
    else g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(TrayLabels, UnderscoresAreNotMnemonics) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Every underscore is doubled: "a_b" becomes "a__b" and "__" becomes "____". Text with none,
    // or empty text, passes through unchanged.
    for (Case c : {Case{"Sair", "Sair"}, Case{"a_b", "a__b"}, Case{"__", "____"}, Case{"", ""}})
        EXPECT_EQ(vn::shell::tray_menu_label(c.in), c.out) << c.in;
}

}  // namespace
