// The ten commands called from the real page in the real host, against headless Chromium.
#include "support/fake_tray_host.h"
#include "support/host_fixture.h"

namespace {

using nlohmann::json;
using vn::test::PageAnswer;

// Helpers over the fixture's invoke and view calls; each finds a live view by the label
// vn::live_view_label makes from its slug.
class CommandsFromPage : public vn::test::HostFixture {
protected:
    // Opens a live view from the page and waits for its channel page.
    void open_view(const std::string& slug) {
        // The slug goes in twice, as the slug and inside the channel address, and the view starts
        // muted.
        PageAnswer a = invoke("open_live_view", {{"slug", slug}, {"url", twitch_url("/" + slug)}, {"muted", true}});
        ASSERT_TRUE(a.ok) << a.error;
        // Waiting for a complete document in the new view means later rectangle and eval checks
        // meet a loaded page, not one still starting.
        ASSERT_TRUE(eval_until(vn::live_view_label(slug), "document.readyState === 'complete'"));
    }

    // Returns the rectangle the host holds for the view. A missing view records a failure and
    // yields a default Rect, so the table loop still runs its remaining checks.
    vn::shell::Rect bounds(const std::string& slug) {
        auto v = view(vn::live_view_label(slug));
        EXPECT_TRUE(v.has_value()) << slug;
        return v ? v->bounds() : vn::shell::Rect{};
    }

    // Where the browser shows a live view's page, relative to the main window's page (without a display each
    // is a window of its own, bars above its page).
    std::optional<std::array<double, 4>> page_rect(const std::string& slug) {
        auto v = view(vn::live_view_label(slug));
        auto m = view("main");
        if (!v || !m) return std::nullopt;
        auto c = vn::test::window_geometry(*v);
        auto p = vn::test::window_geometry(*m);
        if (!c || !p) return std::nullopt;
        // The top is the page area's top edge: window top plus outer height minus inner height
        // skips the bars above the page, so two windows compare by where their pages begin. For
        // example, a window at top 100 with height 240 and inner height 200 has its page at 140.
        return std::array<double, 4>{c->left - p->left,
                                     (c->top + c->height - c->inner_height) - (p->top + p->height - p->inner_height),
                                     c->inner_width, c->inner_height};
    }
};

// Compares exactly, with no tolerance, so a rectangle the host rounds or clamps must match the
// table's number to the digit.
void expect_rect(const vn::shell::Rect& r, double x, double y, double w, double h, const std::string& what) {
    EXPECT_EQ(r.x, x) << what;
    EXPECT_EQ(r.y, y) << what;
    EXPECT_EQ(r.width, w) << what;
    EXPECT_EQ(r.height, h) << what;
}

TEST_F(CommandsFromPage, SetLiveViewRectsTable) {
    open_view("alpha");
    open_view("beta");
    open_view("gamma");
    // A freshly opened view sits at 0, 0 with a 1 by 1 size until the page sends it a rectangle.
    expect_rect(bounds("alpha"), 0, 0, 1, 1, "before any rectangle");

    struct Case {
        const char* what;
        json rects;
        const char* error;  // empty: success
        // Expected bounds of alpha, beta, gamma afterwards.
        std::array<std::array<double, 4>, 3> after;
    };
    // The cases run in order on the same three views, and each expected row carries over what
    // earlier cases left, so inserting or reordering a case means changing every later row. In the
    // second case x -5 becomes 0, w 0 becomes 1 and h 0.5 becomes 1, while beta and gamma keep
    // their earlier values.
    const Case cases[] = {
        {"placed",
         json::parse(
             R"([{"slug":"alpha","x":10,"y":20,"w":300,"h":200},{"slug":"beta","x":320,"y":20,"w":300,"h":200}])"),
         "",
         {{{10, 20, 300, 200}, {320, 20, 300, 200}, {0, 0, 1, 1}}}},
        {"negative position, zero and fractional sizes",
         json::parse(R"([{"slug":"alpha","x":-5,"y":10,"w":0,"h":0.5}])"),
         "",
         {{{0, 10, 1, 1}, {320, 20, 300, 200}, {0, 0, 1, 1}}}},
        {"empty list", json::array(), "", {{{0, 10, 1, 1}, {320, 20, 300, 200}, {0, 0, 1, 1}}}},
        {"unknown slug skipped",
         json::parse(R"([{"slug":"nobody","x":1,"y":1,"w":9,"h":9},{"slug":"gamma","x":5,"y":6,"w":70,"h":80}])"),
         "",
         {{{0, 10, 1, 1}, {320, 20, 300, 200}, {5, 6, 70, 80}}}},
        {"third element lacks h: nothing moves",
         json::parse(
             R"([{"slug":"alpha","x":1,"y":1,"w":2,"h":2},{"slug":"beta","x":1,"y":1,"w":2,"h":2},{"slug":"gamma","x":1,"y":1,"w":2}])"),
         "invalid args `rects` for command `set_live_view_rects`: missing field `h`",
         {{{0, 10, 1, 1}, {320, 20, 300, 200}, {5, 6, 70, 80}}}},
        {"array form",
         json::parse(R"([["alpha",11,12,13,14]])"),
         "",
         {{{11, 12, 13, 14}, {320, 20, 300, 200}, {5, 6, 70, 80}}}},
        {"four elements",
         json::parse(R"([["beta",1,2,3]])"),
         "invalid args `rects` for command `set_live_view_rects`: invalid length 4, expected struct LiveRect with 5 elements",
         {{{11, 12, 13, 14}, {320, 20, 300, 200}, {5, 6, 70, 80}}}},
        {"six elements",
         json::parse(R"([["beta",1,2,3,4,5]])"),
         "invalid args `rects` for command `set_live_view_rects`: invalid length 6, expected struct LiveRect with 5 elements",
         {{{11, 12, 13, 14}, {320, 20, 300, 200}, {5, 6, 70, 80}}}},
        {"a string",
         json::parse(R"(["beta"])"),
         "invalid args `rects` for command `set_live_view_rects`: invalid type: string \"beta\", expected struct LiveRect",
         {{{11, 12, 13, 14}, {320, 20, 300, 200}, {5, 6, 70, 80}}}},
        {"slug twice: the later wins",
         json::parse(R"([["gamma",1,1,10,10],["gamma",2,2,20,20]])"),
         "",
         {{{11, 12, 13, 14}, {320, 20, 300, 200}, {2, 2, 20, 20}}}},
        {"beyond what a window can be",
         json::parse(R"([["gamma",3e9,1e308,2e9,4294967297]])"),
         "",
         {{{11, 12, 13, 14}, {320, 20, 300, 200}, {32767, 32767, 32767, 32767}}}},
    };
    const char* slugs[] = {"alpha", "beta", "gamma"};
    for (const Case& c : cases) {
        // A rejected list applies none of its elements: in the case that lacks h, the two valid
        // elements before it still leave alpha and beta where the previous case put them.
        PageAnswer a = invoke("set_live_view_rects", {{"rects", c.rects}});
        // An empty error text marks a case that must succeed and answer null.
        if (*c.error) {
            EXPECT_FALSE(a.ok) << c.what;
            EXPECT_EQ(a.error, c.error) << c.what;
        } else {
            EXPECT_TRUE(a.ok) << c.what << ": " << a.error;
            EXPECT_EQ(a.value, json(nullptr)) << c.what;
        }
        for (int i = 0; i < 3; ++i)
            expect_rect(bounds(slugs[i]), c.after[i][0], c.after[i][1], c.after[i][2], c.after[i][3],
                        std::string(c.what) + " / " + slugs[i]);
    }
    // The browser shows beta's page at its rectangle over the main page (the others are smaller than a window
    // without a display can be).
    std::optional<std::array<double, 4>> shown;
    // Polls, because the browser moves the window some time after the command has answered.
    EXPECT_TRUE(vn::test::run_until([&] {
        shown = page_rect("beta");
        return shown == std::array<double, 4>{320, 20, 300, 200};
    })) << (shown ? json(*shown).dump() : "no geometry");
    // The browser has taken every rectangle and still answers, in the page and in the views.
    EXPECT_EQ(eval("main", "1 + 1"), json(2));
    // Each view's renderer still evaluates scripts after the oversized and clamped rectangles.
    for (const char* slug : slugs) EXPECT_EQ(eval(vn::live_view_label(slug), "1 + 1"), json(2)) << slug;
    // Gamma's window, bars included, stays within what a window can be.
    auto g = vn::test::window_geometry(*view(vn::live_view_label("gamma")));
    ASSERT_TRUE(g.has_value());
    // The outer window, bars included, is bounded too, not only the rectangle the host stores,
    // which the table holds at 32767 for gamma.
    EXPECT_LE(g->width, 32767);
    EXPECT_LE(g->height, 32767);
}

TEST_F(CommandsFromPage, SlugsDifferingInCaseReachOneView) {
    open_view("MixedCase");
    // This slug differs from the open view only in case, and the address is not a URL. The test
    // still expects success, and the count below shows that no second view was made.
    PageAnswer again = invoke("open_live_view", {{"slug", "mixedcase"}, {"url", "not a url"}, {"muted", false}});
    EXPECT_TRUE(again.ok) << again.error;
    // A rectangle sent for the upper-case slug reaches the same view, read back through the
    // lower-case slug.
    EXPECT_TRUE(invoke("set_live_view_rects", {{"rects", json::parse(R"([["MIXEDCASE",7,8,9,10]])")}}).ok);
    expect_rect(bounds("mixedcase"), 7, 8, 9, 10, "upper-case slug");
    int live = 0;
    // Counts the views whose label starts with live-, to show that all three spellings share one
    // view.
    for (const auto& v : app_.webviews()) live += v.label().starts_with("live-");
    EXPECT_EQ(live, 1);
    EXPECT_TRUE(invoke("close_live_view", {{"slug", "mIxEdCaSe"}}).ok);
    // The view's label and the log line both use the lower-cased slug, whatever case the closing
    // command used.
    EXPECT_FALSE(view("live-twitch-mixedcase").has_value());
    EXPECT_NE(log_text().find("[live-view] fechada live-twitch-mixedcase\n"), std::string::npos);
}

TEST_F(CommandsFromPage, UnknownNamesAndKeyCaseFailWithoutEffect) {
    // Command names match only as written: a case change, another separator, an extra letter or an
    // empty name is refused with some error text.
    for (const char* name : {"Client_log", "clientLog", "open_live_views", "hide-to-tray", ""}) {
        PageAnswer a = invoke(name, {{"msg", "x"}});
        EXPECT_FALSE(a.ok) << name;
        EXPECT_FALSE(a.error.empty()) << name;
    }
    struct Case {
        const char* command;
        json args;
        const char* error;
    };
    // Argument keys are matched by case. Each wrong key or wrong type gives an error naming both
    // the argument and the command.
    const Case cases[] = {
        {"client_log", {{"Msg", "x"}}, "invalid args `msg` for command `client_log`: missing required key msg"},
        {"close_live_view",
         {{"Slug", "a"}},
         "invalid args `slug` for command `close_live_view`: missing required key slug"},
        {"open_live_view",
         {{"slug", "a"}, {"URL", "https://www.twitch.tv/a"}, {"muted", true}},
         "invalid args `url` for command `open_live_view`: missing required key url"},
        {"open_live_view",
         {{"slug", "a"}, {"url", "https://www.twitch.tv/a"}, {"muted", "true"}},
         "invalid args `muted` for command `open_live_view`: invalid type: string \"true\", expected a boolean"},
        {"live_view_set_muted",
         {{"slug", 3}, {"muted", true}},
         "invalid args `slug` for command `live_view_set_muted`: invalid type: integer `3`, expected a string"},
        {"clear_site_data",
         {{"origins", json::array({"https://a.com", 1})}},
         "invalid args `origins` for command `clear_site_data`: invalid type: integer `1`, expected a string"},
        {"clear_site_data",
         {{"origins", "https://a.com"}},
         "invalid args `origins` for command `clear_site_data`: invalid type: string \"https://a.com\", expected a sequence"},
        {"set_live_view_rects",
         {{"Rects", json::array()}},
         "invalid args `rects` for command `set_live_view_rects`: missing required key rects"},
    };
    for (const Case& c : cases) {
        PageAnswer a = invoke(c.command, c.args);
        EXPECT_FALSE(a.ok) << c.command;
        EXPECT_EQ(a.error, c.error) << c.command;
    }
    // None of the refused calls writes a log line or leaves a live view behind.
    EXPECT_EQ(log_text(), "");
    for (const auto& v : app_.webviews()) EXPECT_FALSE(v.label().starts_with("live-")) << v.label();
}

TEST_F(CommandsFromPage, MissingLiveViewsAnswerAsTheirCommandsSay) {
    // Closing a view that does not exist answers ok, while muting or reloading one fails with a
    // fixed text.
    EXPECT_TRUE(invoke("close_live_view", {{"slug", "nobody"}}).ok);
    for (const char* command : {"live_view_set_muted", "reload_live_view"}) {
        // Both commands get the same arguments, and the extra muted key does not make
        // reload_live_view fail.
        PageAnswer a = invoke(command, {{"slug", "nobody"}, {"muted", true}});
        EXPECT_FALSE(a.ok) << command;
        EXPECT_EQ(a.error, "webview não existe") << command;
    }
    EXPECT_TRUE(invoke("close_all_live_views").ok);
    EXPECT_EQ(log_text(), "");
}

// The page's commands on a desktop whose tray host shows the program's icon.
class CommandsWithTray : public CommandsFromPage {
protected:
    // One private message bus serves the whole suite; each test opens its own client connection on
    // it.
    static void SetUpTestSuite() { bus_ = vn::test::private_bus_up(); }
    static void TearDownTestSuite() { vn::test::private_bus_down(bus_); }
    // The client connection and the fake watcher exist before the base SetUp starts the host,
    // which bus_address points at the private bus. The test then waits until the app's tray
    // reports registered.
    void SetUp() override {
        client_ = vn::test::new_connection();
        watcher_ = std::make_unique<vn::test::FakeWatcher>(client_);
        CommandsFromPage::SetUp();
        ASSERT_TRUE(vn::test::run_until([&] { return app_.tray() && app_.tray()->registered(); }));
    }
    void TearDown() override {
        // The base teardown runs first. Then the tray is released if the app still exists, then
        // the watcher, and only after that is the connection the watcher was built on closed and
        // released.
        CommandsFromPage::TearDown();
        if (app_) app_.keep_tray(nullptr);
        watcher_.reset();
        g_dbus_connection_close_sync(client_, nullptr, nullptr);
        g_object_unref(client_);
    }
    // Overrides the base fixture's bus address so the host talks to the suite's private bus.
    std::optional<std::string> bus_address() override { return std::string(g_test_dbus_get_bus_address(bus_)); }

    static GTestDBus* bus_;
    GDBusConnection* client_ = nullptr;
    std::unique_ptr<vn::test::FakeWatcher> watcher_;
};

GTestDBus* CommandsWithTray::bus_ = nullptr;

TEST_F(CommandsWithTray, HideToTrayTwiceLeavesTheWindowShownOffScreen) {
    auto main = view("main");
    ASSERT_TRUE(main);
    // Running the command twice shows that a second call on an already hidden window answers the
    // same way and keeps the same place.
    for (int i = 0; i < 2; ++i) {
        PageAnswer a = invoke("hide_to_tray");
        EXPECT_TRUE(a.ok) << a.error;
        EXPECT_EQ(a.value, json(nullptr));
        EXPECT_TRUE(main->skip_taskbar());
        auto real = vn::test::window_geometry(*main);
        ASSERT_TRUE(real);
        // Hiding leaves the window shown but placed at -32000, -32000 with its taskbar entry
        // skipped; the page below still reports visible.
        EXPECT_EQ(std::vector<double>({real->left, real->top}), std::vector<double>({-32000, -32000}));
    }
    // Still shown and running: the page keeps answering.
    EXPECT_EQ(eval("main", "document.visibilityState"), json("visible"));
    EXPECT_TRUE(invoke("client_log", {{"msg", "still here"}}).ok);
}

TEST_F(CommandsFromPage, ClientLogWritesEmptyAndMultiLineMessages) {
    // Sends an empty message, one with an inner newline and a plain one.
    for (const char* msg : {"", "12:00:01 linha um\nlinha dois", "sem quebra"})
        EXPECT_TRUE(invoke("client_log", {{"msg", msg}}).ok);
    // Each message gets one prefix and one trailing newline. A newline inside a message is written
    // as is, with no prefix on the next line.
    EXPECT_EQ(log_text(), "[front] \n[front] 12:00:01 linha um\nlinha dois\n[front] sem quebra\n");
}

}  // namespace
