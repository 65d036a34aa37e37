// The tray as setup builds it, without a browser: its menu texts from the title, its failure without an icon.
#include "main/tray_menu.h"

#include <gtest/gtest.h>

#include "main/setup.h"
#include "support/fake_tray_host.h"

namespace {

using vn::test::call;
using vn::test::FakeWatcher;

// One private session bus is shared by the whole suite, while each test gets a fresh client
// connection for the fake watcher and the menu queries; that connection is closed before it is
// released, so no test inherits another's.
class TrayMenu : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus_ = vn::test::private_bus_up(); }
    static void TearDownTestSuite() { vn::test::private_bus_down(bus_); }
    void SetUp() override { client_ = vn::test::new_connection(); }
    void TearDown() override {
        g_dbus_connection_close_sync(client_, nullptr, nullptr);
        g_object_unref(client_);
    }

    // The default window icon is set only when `icon` is true, which lets one helper build both
    // the working tray and the one that must fail.
    static vn::shell::AppHandle app_with(std::optional<std::string> product_name, bool icon) {
        vn::shell::Context context;
        context.config.product_name = std::move(product_name);
        if (icon) context.default_window_icon = vn::shell::Icon{1, 1, {9, 9, 9, 255}};
        auto built = vn::shell::Builder().build(std::move(context));
        EXPECT_TRUE(built);
        return built.value();
    }

    // Fetches the whole layout (parent 0, depth -1, every property) from the item's /MenuBar and
    // joins the labels of the top-level entries, each followed by '|'; entries "A" and "B" give
    // "A|B|".
    std::string menu_labels(const std::string& item) {
        auto layout = call(client_, item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        EXPECT_EQ(layout->error, "");
        std::string out;
        // The reply is (u(ia{sv}av)): child 1 is the root entry, and that entry's child 2 is the
        // array of boxed child entries.
        GVariant* children = g_variant_get_child_value(g_variant_get_child_value(layout->value, 1), 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
            const gchar* label = nullptr;
            // Each child entry is (ia{sv}av); its child 1 is the property dictionary that holds
            // "label".
            g_variant_lookup(g_variant_get_child_value(child, 1), "label", "&s", &label);
            out += std::string(label) + "|";
        }
        return out;
    }

    static GTestDBus* bus_;
    GDBusConnection* client_ = nullptr;
};

GTestDBus* TrayMenu::bus_ = nullptr;

TEST_F(TrayMenu, ShowEntryNamesTheTitleOrVantrel) {
    struct Case {
        std::optional<std::string> product_name;
        const char* labels;
    };
    // An absent and an empty product name both fall back to the same title, so those two cases
    // expect identical labels.
    const Case cases[] = {{"Vantrel YouTube", "Mostrar Vantrel YouTube|Sair|"},
                          {std::nullopt, "Mostrar Vantrel|Sair|"},
                          {"", "Mostrar Vantrel|Sair|"}};
    for (const Case& c : cases) {
        FakeWatcher watcher(client_);
        auto app = app_with(c.product_name, true);
        auto built = vn::build_tray(app, vn::app_title(app));
        ASSERT_TRUE(built) << built.error().message;
        ASSERT_TRUE(vn::test::run_until([&] { return watcher.items.size() == 1; }));
        EXPECT_EQ(menu_labels(watcher.items[0]), c.labels);
        // Releases this case's tray before the next case builds its own and its new watcher counts
        // items again.
        app.keep_tray(nullptr);
    }
}

TEST_F(TrayMenu, WithoutADefaultIconSetupFails) {
    auto app = app_with("Vantrel YouTube", false);
    auto built = vn::build_tray(app, vn::app_title(app));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, "sem ícone padrão");
    // A failed build must leave the app without a tray.
    EXPECT_EQ(app.tray(), nullptr);
}

TEST_F(TrayMenu, OnlyTheExactQuitIdEndsTheProgram) {
    auto app = app_with("Vantrel YouTube", true);
    // A loop that is never run: exit only records its code there and asks the loop to end.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // With a loop attached, exit(7) records 7, a nonzero baseline that any wrongly accepted quit
    // id would turn into 0.
    app.attach_loop(loop);
    app.exit(7);
    // No main window: the show entry and the left click find nothing to show and do nothing.
    vn::on_tray_menu_event(app, "tray_show");
    // Case changes, a trailing space, an empty id and another word must all be ignored: only an
    // exact match quits.
    for (const char* id : {"TRAY_QUIT", "tray_quit ", "", "sair"}) vn::on_tray_menu_event(app, id);
    vn::shell::TrayIconEvent left;
    vn::on_tray_icon_event(app, left);
    EXPECT_EQ(app.exit_code(), 7);
    vn::on_tray_menu_event(app, "tray_quit");
    EXPECT_EQ(app.exit_code(), 0);
    // The loop is detached before it is unreferenced, so the app keeps no pointer to a freed loop.
    app.attach_loop(nullptr);
    g_main_loop_unref(loop);
}

}  // namespace
