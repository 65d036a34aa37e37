// The user's keyboard and mouse on the program's main window, sent through the X server's own input as a real
// keyboard and mouse send them: the browser's shortcuts, its zoom, its back and forward buttons and its context
// menu do nothing in the program's windows, while typing, copying, pasting and reloading work. Every check reads
// the X server (which windows it shows, the window's pixels) and the page, never the host's own record.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/accounts_stand_in.h"
#include "support/browser.h"
#include "support/fake_tray_host.h"
#include "support/host.h"
#include "support/loop.h"
#include "support/page_edge.h"
#include "support/program_spawn.h"
#include "support/temp_dir.h"
// Last: Xlib's macros would clash with names above.
#include "support/x_desktop.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vn::test::ScreenRect;

constexpr uint32_t kPageColour = 0x30a050;

// What the test puts on the page: one colour over everything (so that any bar, bubble or zoom shows in the
// pixels), two text fields above it at the bottom, a marker that goes with the document, and a count of the keys
// the page gets.
constexpr const char* kStage = R"((() => {
  const cover = document.createElement('div');
  cover.style.cssText = 'position:fixed;inset:0;z-index:2147483646;background:#30a050';
  document.documentElement.style.background = '#30a050';
  document.documentElement.appendChild(cover);
  for (const id of ['first', 'second']) {
    const field = document.createElement('input');
    field.id = id;
    field.style.cssText = 'position:fixed;bottom:8px;z-index:2147483647;width:200px;height:24px;left:' +
      (id === 'first' ? '8px' : '240px');
    document.documentElement.appendChild(field);
  }
  window.__keys = {};
  addEventListener('keydown', (e) => { window.__keys[e.key] = (window.__keys[e.key] || 0) + 1; });
  window.__stage = 1;
  return true;
})())";

// A key of the list, or a button of the mouse, with the modifiers held.
struct Input {
    const char* name;
    std::vector<KeySym> modifiers;
    KeySym key = 0;           // 0: a button
    unsigned int button = 0;  // over the middle of the page
};

const std::vector<KeySym> kCtrl{XK_Control_L};
const std::vector<KeySym> kCtrlShift{XK_Control_L, XK_Shift_L};
const std::vector<KeySym> kAlt{XK_Alt_L};

const Input kBrowserInputs[] = {
    {"Ctrl+N", kCtrl, XK_n},
    {"Ctrl+Shift+N", kCtrlShift, XK_n},
    {"Ctrl+T", kCtrl, XK_t},
    {"Ctrl+Shift+T", kCtrlShift, XK_t},
    {"Ctrl+O", kCtrl, XK_o},
    {"Ctrl+S", kCtrl, XK_s},
    {"Ctrl+P", kCtrl, XK_p},
    {"Ctrl+U", kCtrl, XK_u},
    {"Ctrl+F", kCtrl, XK_f},
    {"F3", {}, XK_F3},
    {"Ctrl+G", kCtrl, XK_g},
    {"Ctrl+H", kCtrl, XK_h},
    {"Ctrl+J", kCtrl, XK_j},
    {"Ctrl+D", kCtrl, XK_d},
    {"Ctrl+Shift+B", kCtrlShift, XK_b},
    {"Ctrl+Shift+O", kCtrlShift, XK_o},
    {"Ctrl+Shift+Delete", kCtrlShift, XK_Delete},
    {"F12", {}, XK_F12},
    {"Ctrl+Shift+I", kCtrlShift, XK_i},
    {"Ctrl+Shift+J", kCtrlShift, XK_j},
    {"Ctrl+Shift+C", kCtrlShift, XK_c},
    {"Ctrl+plus", kCtrlShift, XK_equal},
    {"Ctrl+=", kCtrl, XK_equal},
    {"Ctrl+minus", kCtrl, XK_minus},
    {"Ctrl+0", kCtrl, XK_0},
    {"Ctrl+wheel up", kCtrl, 0, 4},
    {"Ctrl+wheel down", kCtrl, 0, 5},
    {"Alt+Left", kAlt, XK_Left},
    {"Alt+Right", kAlt, XK_Right},
    {"Alt+Home", kAlt, XK_Home},
    {"Alt+F", kAlt, XK_f},
    {"Alt+E", kAlt, XK_e},
    {"mouse back button", {}, 0, 8},
    {"mouse forward button", {}, 0, 9},
    {"Ctrl+Shift+Q", kCtrlShift, XK_q},
};

class DesktopInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus_ = vn::test::private_bus_up(); }
    static void TearDownTestSuite() { vn::test::private_bus_down(bus_); }

    void SetUp() override {
        ASSERT_EQ(desk_.start(), "");
        host_.use_display(desk_.name());
        // The program turns site isolation off, yet a browser's policy or its flags may turn it back on: then a frame
        // of another site runs in a renderer of its own, as it does here. The other site's stand-in is on the loopback,
        // which a site on the internet is not: the browser's checks for pages that reach into the local network stay
        // out.
        ASSERT_EQ(host_.start(std::string(g_test_dbus_get_bus_address(bus_)), "",
                              "--site-per-process --disable-features=LocalNetworkAccessChecks"),
                  "");
        ASSERT_TRUE(until([&] { return desk_.clients().size() == 1; })) << "no window on the desktop";
        main_ = desk_.clients()[0];
        ASSERT_TRUE(until([&] { return desk_.viewable(main_) && desk_.active() == main_; }));
    }
    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "%s\n", host_.log_tail().c_str());
    }

    bool until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 15s) {
        return vn::test::run_until(cond, limit);
    }

    ScreenRect page_area() { return desk_.geometry(main_).value_or(ScreenRect{}); }

    // The detector sees a window the browser opens: a right click in a text field opens its edit menu, a window of
    // its own, which Escape closes. A click at `away` then takes the focus out of the field.
    void expect_edit_menu(std::pair<int, int> field, std::pair<int, int> away, const std::vector<Window>& shown,
                          const char* where) {
        desk_.click(field.first, field.second, 3);
        ASSERT_TRUE(until([&] { return desk_.mapped_top_level().size() == shown.size() + 1; }))
            << "no edit menu in " << where;
        desk_.press({}, XK_Escape);
        ASSERT_TRUE(until([&] { return desk_.mapped_top_level() == shown; })) << "the edit menu stayed";
        desk_.click(away.first, away.second, 1);
        ASSERT_TRUE(host_.eval_until("main", "document.activeElement === document.body"));
    }
    // The page less the strip of the text fields, whose caret blinks.
    std::vector<uint32_t> page_pixels() {
        const ScreenRect a = page_area();
        return desk_.pixels({a.x, a.y, a.width, a.height - 48});
    }
    // Where two captures of the page area differ, for a failure's output: how many pixels, their bounds and the
    // colour of the first.
    std::string difference(const std::vector<uint32_t>& before, const std::vector<uint32_t>& now) {
        if (before.size() != now.size()) return "the page area changed size";
        const int width = page_area().width;
        if (width <= 0) return "no page area";
        size_t count = 0;
        int left = width, top = 1 << 30, right = -1, bottom = -1;
        uint32_t first = 0;
        for (size_t k = 0; k < now.size(); ++k) {
            if (now[k] == before[k]) continue;
            if (count++ == 0) first = now[k];
            const int x = static_cast<int>(k % width), y = static_cast<int>(k / width);
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
        char text[160];
        std::snprintf(text, sizeof text, "%zu pixels differ, within %d,%d-%d,%d of the page, the first now #%06x",
                      count, left, top, right, bottom, first & 0xffffffu);
        return text;
    }
    std::pair<int, int> middle() {
        const ScreenRect a = page_area();
        return {a.x + a.width / 2, a.y + a.height / 3};
    }
    std::pair<int, int> first_field() {
        const ScreenRect a = page_area();
        return {a.x + 100, a.y + a.height - 20};
    }

    int keys_seen(const std::string& key) {
        auto n = host_.eval("main", "window.__keys[" + json(key).dump() + "] || 0");
        return n && n->is_number() ? n->get<int>() : -1;
    }

    // A DevTools call on a web view, answered (none on failure or when no answer came in time).
    std::optional<json> devtools(const std::string& label, const std::string& method,
                                 const json& params = json::object()) {
        auto view = host_.view(label);
        if (!view) return std::nullopt;
        auto answer = std::make_shared<std::optional<std::optional<json>>>();
        auto handed = view->with_webview([answer, method, params](vn::webview::PlatformWebView platform) {
            auto wv = platform.controller->webview();
            if (!wv) {
                *answer = std::optional<json>();
                return;
            }
            wv->call_devtools_method(method, params.dump(), [answer](const vn::webview::CallResult& r) {
                *answer = r ? std::optional<json>(json::parse(r.value(), nullptr, false)) : std::nullopt;
            });
        });
        if (!handed || !until([&] { return answer->has_value(); }, 20s)) return std::nullopt;
        return **answer;
    }

    // Sends a key the page gets and waits until it has it: what was sent before has reached the browser and the
    // page by then.
    bool settle() {
        const int before = keys_seen("x");
        desk_.press({}, XK_x);
        return until([&] { return keys_seen("x") > before; });
    }

    static GTestDBus* bus_;
    vn::test::XDesktop desk_;  // outlives the host, which talks to its X server
    vn::test::TestHost host_;
    Window main_ = 0;
};

GTestDBus* DesktopInput::bus_ = nullptr;

TEST_F(DesktopInput, BrowserShortcutsButtonsAndMenusDoNothingWhileTypingCopyPasteAndReloadWork) {
    const auto address = host_.eval("main", "location.href");
    ASSERT_TRUE(address && address->is_string());
    ASSERT_EQ(host_.eval("main", kStage), json(true));
    // The first frames of a page take their time on a loaded machine, as the other waits here allow for.
    ASSERT_TRUE(until(
        [&] {
            auto p = page_pixels();
            return !p.empty() && std::all_of(p.begin(), p.end(), [](uint32_t c) { return c == kPageColour; });
        },
        60s))
        << "the page's colour never showed";
    auto [mx, my] = middle();
    desk_.click(mx, my, 1);
    ASSERT_TRUE(settle()) << "the page does not get the keyboard";
    const std::vector<Window> shown = desk_.mapped_top_level();
    const std::vector<uint32_t> pixels = page_pixels();

    // The keys go to the page, not to the field the right click went into.
    const auto [fx, fy] = first_field();
    ASSERT_NO_FATAL_FAILURE(expect_edit_menu({fx, fy}, {mx, my}, shown, "a text field"));

    // A right click anywhere else opens nothing.
    desk_.click(mx, my, 3);
    ASSERT_TRUE(settle());
    EXPECT_EQ(desk_.mapped_top_level(), shown) << "a menu opened on the page's background";

    // A permission the page asks for is refused, without a prompt.
    EXPECT_EQ(host_.eval("main", "Notification.requestPermission()"), json("denied"));
    EXPECT_EQ(desk_.mapped_top_level(), shown) << "a prompt opened";
    // The page draws again where the edit menu was, late on a loaded machine: each shortcut below is compared
    // with the page alone.
    ASSERT_TRUE(until([&] { return page_pixels() == pixels; }, 60s))
        << "the page never drew again where the edit menu was: " << difference(pixels, page_pixels());

    for (const Input& input : kBrowserInputs) {
        SCOPED_TRACE(input.name);
        if (input.button) {
            desk_.click(mx, my, input.button, input.modifiers);
        } else {
            desk_.press(input.modifiers, input.key);
        }
        ASSERT_TRUE(settle()) << "the page stopped answering";
        EXPECT_EQ(desk_.clients(), std::vector<Window>{main_}) << "another window of the program";
        EXPECT_EQ(desk_.mapped_top_level(), shown) << "a window, menu or bubble opened";
        EXPECT_EQ(host_.eval("main", "[location.href, window.__stage, devicePixelRatio, innerWidth]"),
                  json::array({*address, 1, 1, 1100}))
            << "the page went, was zoomed or was replaced";
        const std::vector<uint32_t> now = page_pixels();
        EXPECT_TRUE(now == pixels) << "the window shows something over the page: " << difference(pixels, now);
        // Whatever did open goes again, so that one fault does not hide the next.
        desk_.press({}, XK_Escape);
    }

    // Typing, Tab, copy and paste work in the page's fields; Enter and Escape reach the page.
    ASSERT_EQ(host_.eval("main", "document.getElementById('first').value = '', true"), json(true));
    desk_.click(fx, fy, 1);
    ASSERT_TRUE(host_.eval_until("main", "document.activeElement === document.getElementById('first')"));
    desk_.type("abc");
    desk_.press(kCtrl, XK_a);
    desk_.press(kCtrl, XK_c);
    desk_.press({}, XK_Tab);
    desk_.press(kCtrl, XK_v);
    desk_.press({}, XK_Return);
    desk_.press({}, XK_Escape);
    EXPECT_TRUE(host_.eval_until("main",
                                 "document.getElementById('first').value === 'abc' &&"
                                 " document.activeElement === document.getElementById('second') &&"
                                 " document.getElementById('second').value === 'abc' &&"
                                 " window.__keys.Enter > 0 && window.__keys.Escape > 0"))
        << host_.eval("main", "[document.getElementById('first').value, document.getElementById('second').value]")
               .value_or(json())
               .dump();

    // F5 and Ctrl+R reload the page: a new document at the same address.
    for (const auto& [name, modifiers, key] :
         {std::tuple{"F5", std::vector<KeySym>{}, XK_F5}, std::tuple{"Ctrl+R", kCtrl, XK_r}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(host_.eval("main", "window.__stage = 2, true"), json(true));
        desk_.click(mx, my, 1);
        desk_.press(modifiers, key);
        EXPECT_TRUE(host_.eval_until("main",
                                     "window.__stage === undefined && document.readyState === 'complete' &&"
                                     " location.href === " +
                                         address->dump()))
            << "the page was not reloaded";
        ASSERT_TRUE(host_.eval_until("main", "!!window.__VANTREL__"));
        ASSERT_EQ(host_.eval("main", kStage), json(true));
    }
    EXPECT_EQ(desk_.clients(), std::vector<Window>{main_});
}

// A right click on a selection or a link offers to copy it, in a small menu drawn in the page (no window of
// its own); what it copies is what a paste into a field then gives. So it is too in a frame of another site, which
// runs in a renderer of its own.
TEST_F(DesktopInput, RightClickOnASelectionOrALinkOffersOnlyToCopyIt) {
    ASSERT_EQ(host_.eval("main", kStage), json(true));
    const std::string frame_url = host_.twitch_url("/words-frame");
    ASSERT_EQ(host_.eval("main", R"((() => {
      const put = (node, top) => {
        node.style.cssText = 'position:fixed;left:60px;z-index:2147483647;font:24px sans-serif;color:#000;top:' + top;
        document.documentElement.appendChild(node);
        return node;
      };
      put(document.createElement('p'), '60px').id = 'words';
      document.getElementById('words').textContent = 'words to copy';
      const link = put(document.createElement('a'), '160px');
      link.id = 'link';
      link.href = 'https://channels.example/watch/42';
      link.textContent = 'a channel';
      const frame = document.createElement('iframe');
      frame.style.cssText = 'position:fixed;left:600px;top:40px;width:460px;height:300px;border:0;z-index:2147483647';
      frame.addEventListener('load', () => { window.__framed = true; });
      // The keys the frame gets count as the page's.
      addEventListener('message', (e) => {
        if (e.source !== frame.contentWindow) return;
        if (e.data.selected) window.__frameSelected = true;
        else if (e.data.armed) window.__frameArmed = true;
        else window.__keys[e.data.key] = (window.__keys[e.data.key] || 0) + 1;
      });
      frame.src = )" + json(frame_url).dump() +
                                     R"(;
      document.documentElement.appendChild(frame);
      const spot = (e) => { const b = e.getBoundingClientRect(); return [b.x + 20, b.y + b.height / 2]; };
      window.__spots = { words: spot(document.getElementById('words')), link: spot(link) };
      return true;
    })())"),
              json(true));
    ASSERT_TRUE(host_.eval_until("main", "window.__framed === true")) << "the frame never loaded";
    // The frame is out of the page's renderer: the browser lists it as a target of its own.
    auto targets = devtools("main", "Target.getTargets");
    ASSERT_TRUE(targets && (*targets)["targetInfos"].is_array());
    EXPECT_EQ(std::count_if((*targets)["targetInfos"].begin(), (*targets)["targetInfos"].end(),
                            [&](const json& t) { return t["type"] == "iframe" && t["url"] == frame_url; }),
              1)
        << targets->dump();

    const ScreenRect a = page_area();
    auto spot = [&](const char* name) {
        auto r = host_.eval("main", std::string("window.__spots.") + name);
        return std::pair{a.x + static_cast<int>((*r)[0].get<double>()), a.y + static_cast<int>((*r)[1].get<double>())};
    };
    // The frame's words, link and field lie where its page puts them (20 px in, at 20, 100 and 180 px down).
    auto in_frame = [&](int x, int y) { return std::pair{a.x + 600 + x, a.y + 40 + y}; };
    const auto [wx, wy] = spot("words");
    const auto [lx, ly] = spot("link");
    auto [mx, my] = middle();
    desk_.click(mx, my, 1);
    ASSERT_TRUE(settle());
    const std::vector<Window> shown = desk_.mapped_top_level();
    // What the page shows once it has drawn what it was last given.
    auto at_rest = [&] {
        std::vector<uint32_t> now;
        EXPECT_TRUE(until([&] {
            now = page_pixels();
            vn::test::run_for(100ms);
            return page_pixels() == now;
        })) << "the page never came to rest";
        return now;
    };
    const std::vector<uint32_t> rest = at_rest();

    // The detector sees the browser's menu in the frame too: in the frame's text field it opens, a window.
    ASSERT_NO_FATAL_FAILURE(expect_edit_menu(in_frame(100, 194), {mx, my}, shown, "the frame's text field"));

    struct Case {
        const char* name;
        std::function<void()> select;  // selects (or clears) text as the user does
        std::pair<int, int> at;
        const char* field;
        int field_x;
        std::string copied;
    };
    const auto [fx, fy] = first_field();
    auto in_page = [&](const char* script) {
        return [this, script] { ASSERT_EQ(host_.eval("main", script), json(true)); };
    };
    const auto frame_words = in_frame(40, 34);
    const auto frame_background = in_frame(300, 250);
    const Case cases[] = {
        {"a selection",
         in_page("getSelection().selectAllChildren(document.getElementById('words')), true"),
         {wx, wy},
         "first",
         fx,
         "words to copy"},
        {"a link",
         in_page("getSelection().removeAllRanges(), true"),
         {lx, ly},
         "second",
         fx + 240,
         "https://channels.example/watch/42"},
        // The frame's own page selects its words when it is clicked next: two clicks make a double click only if
        // they come quickly enough, which a loaded machine does not promise; the click gives the frame the focus
        // as the double click would.
        {"a selection in a frame of another site",
         [&] {
             ASSERT_EQ(host_.eval("main",
                                  "window.__frameArmed = window.__frameSelected = false, "
                                  "document.querySelector('iframe').contentWindow.postMessage("
                                  "'select-on-click', '*'), true"),
                       json(true));
             ASSERT_TRUE(host_.eval_until("main", "window.__frameArmed === true")) << "the frame never heard";
             desk_.click(frame_background.first, frame_background.second, 1);
             ASSERT_TRUE(host_.eval_until("main", "window.__frameSelected === true")) << "the frame selected nothing";
         },
         frame_words, "first", fx, "words to copy"},
        {"a link in a frame of another site", [&] { desk_.click(frame_background.first, frame_background.second, 1); },
         in_frame(40, 114), "second", fx + 240, "https://channels.example/watch/7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.select();
        const std::vector<uint32_t> before = at_rest();
        desk_.click(c.at.first, c.at.second, 3);
        // Drawn in the page, over it, where the pointer is; the browser's own menu (a window) does not open.
        ASSERT_TRUE(until([&] { return page_pixels() != before; })) << "no menu opened";
        EXPECT_EQ(desk_.mapped_top_level(), shown) << "the browser's menu opened";
        // Once it has drawn whole, its first item, just below and right of the pointer, is chosen.
        (void)at_rest();
        desk_.click(c.at.first + 30, c.at.second + 14, 1);
        ASSERT_TRUE(until([&] { return page_pixels() == before; })) << "the menu stayed after its item was chosen";
        // A paste into a field gives what the item copied.
        const std::string field = std::string("document.getElementById('") + c.field + "')";
        ASSERT_EQ(host_.eval("main", field + ".value = '', true"), json(true));
        desk_.click(c.field_x, fy, 1);
        ASSERT_TRUE(host_.eval_until("main", "document.activeElement === " + field));
        desk_.press(kCtrl, XK_v);
        EXPECT_TRUE(host_.eval_until("main", field + ".value === " + json(c.copied).dump()))
            << host_.eval("main", field + ".value").value_or(json()).dump();
        desk_.click(mx, my, 1);
        ASSERT_TRUE(host_.eval_until("main", "document.activeElement === document.body"));
    }

    // Escape closes the menu. Where it lies below the link is read (a key makes the browser ring the link that
    // the right click focused).
    ASSERT_EQ(host_.eval("main", "getSelection().removeAllRanges(), true"), json(true));
    desk_.click(frame_background.first, frame_background.second, 1);
    desk_.click(mx, my, 1);
    ASSERT_TRUE(until([&] { return page_pixels() == rest; }));
    const ScreenRect below{lx + 10, ly + 20, 120, 12};
    const std::vector<uint32_t> closed = desk_.pixels(below);
    desk_.click(lx, ly, 3);
    ASSERT_TRUE(until([&] { return desk_.pixels(below) != closed; })) << "no menu on the link";
    desk_.press({}, XK_Escape);
    EXPECT_TRUE(until([&] { return desk_.pixels(below) == closed; })) << "Escape left the menu open";
    // On the background, the page's or the frame's, nothing opens at all.
    for (const auto& [name, at] :
         {std::pair{"the page's", std::pair{mx, my}}, std::pair{"the frame's", frame_background}}) {
        SCOPED_TRACE(name);
        desk_.click(mx, my, 1);
        ASSERT_TRUE(until([&] { return page_pixels() == rest; }));
        desk_.click(at.first, at.second, 3);
        ASSERT_TRUE(settle());
        EXPECT_TRUE(page_pixels() == rest) << "a menu opened on the background";
        EXPECT_EQ(desk_.mapped_top_level(), shown);
    }
}

// Signing in and changing the password through the page, typed as a user types, against the fake backend: the
// browser offers to save no password; no bubble opens over the page (the browser draws its bubble inside the
// window, no window of its own: the window's pixels show it).
class DesktopSignIn : public DesktopInput {
protected:
    void SetUp() override {
        ASSERT_EQ(desk_.start(), "");
        stand_in_ = std::make_unique<vn::test::AccountsStandIn>(dir_.path());
        host_.use_display(desk_.name());
        ASSERT_EQ(host_.start(std::string(g_test_dbus_get_bus_address(bus_)), stand_in_->routes(),
                              stand_in_->public_address()),
                  "");
        ASSERT_TRUE(until([&] { return desk_.clients().size() == 1; })) << "no window on the desktop";
        main_ = desk_.clients()[0];
        ASSERT_TRUE(until([&] { return desk_.viewable(main_) && desk_.active() == main_; }));
    }

    // Clicks the page's element that `find` gives (in its middle) and waits until it has the focus.
    bool click_into(const std::string& find) {
        if (!host_.eval_until("main", "!!" + find)) return false;
        auto r = host_.eval("main", "(() => { const e = " + find +
                                        "; e.scrollIntoView({ block: 'center' }); const b = e.getBoundingClientRect();"
                                        " return [b.x + b.width / 2, b.y + b.height / 2]; })()");
        if (!r || !r->is_array()) return false;
        const ScreenRect a = page_area();
        desk_.click(a.x + static_cast<int>((*r)[0].get<double>()), a.y + static_cast<int>((*r)[1].get<double>()), 1);
        return host_.eval_until("main", "document.activeElement === " + find);
    }

    // The page under one colour, which lets the pointer through: whatever the browser draws over the page (a
    // bubble, a bar, a menu) shows in the window's pixels, whenever it came.
    bool cover(bool on) {
        return host_.eval("main", on ? "(() => { const c = document.createElement('div'); c.id = 'vn-test-cover';"
                                       " c.style.cssText = 'position:fixed;inset:0;z-index:2147483647;"
                                       "pointer-events:none;background:#30a050';"
                                       " document.documentElement.appendChild(c); return true; })()"
                                     : "(document.getElementById('vn-test-cover').remove(), true)") == json(true);
    }
    // The window shows the cover alone (the page's scroll bar beside it left out).
    bool only_the_cover() {
        const ScreenRect a = page_area();
        auto p = desk_.pixels({a.x, a.y, a.width - 20, a.height});
        return !p.empty() && std::all_of(p.begin(), p.end(), [](uint32_t c) { return c == kPageColour; });
    }

    // Nothing opens and nothing shows over the page for 5 s, once the page has come to rest.
    void expect_no_bubble(const std::vector<Window>& shown, const char* after) {
        // The top bar's connection state changes once, when the first heartbeat is answered.
        ASSERT_TRUE(host_.eval_until("main", "!!document.querySelector('.conn:not(.conn-idle)')", 30s));
        ASSERT_TRUE(cover(true));
        // A loaded machine can take a while to draw it.
        EXPECT_TRUE(until([&] { return only_the_cover(); }, 60s)) << "something shows over the page after " << after;
        EXPECT_FALSE(until([&] { return desk_.mapped_top_level() != shown || !only_the_cover(); }, 5s))
            << "a window or bubble showed after " << after << ": " << desk_.mapped_top_level().size() << " windows, "
            << shown.size() << " before";
        EXPECT_EQ(desk_.clients(), std::vector<Window>{main_});
        ASSERT_TRUE(cover(false));
    }

    json control(const std::string& op, const json& body) {
        auto r = host_.eval("main", std::string("fetch('https://") + vn::test::kApiHost + "/_control/" + op +
                                        "', { method: 'POST', body: " + json(body.dump()).dump() +
                                        " }).then(r => r.json()).catch(e => 'control failed: ' + String(e))");
        return r.value_or(json());
    }

    vn::test::TempDir dir_;
    std::unique_ptr<vn::test::AccountsStandIn> stand_in_;
};

TEST_F(DesktopSignIn, SigningInAndChangingThePasswordShowNoBubble) {
    ASSERT_TRUE(
        control("member", {{"email", "ana@example.test"}, {"name", "Ana"}, {"password", "secret1"}}).is_object());
    ASSERT_TRUE(click_into("document.querySelector('.auth-form input[type=email]')")) << "no sign-in form";
    const std::vector<Window> shown = desk_.mapped_top_level();
    // The detector sees what the browser shows over the page, as a window and in the pixels: the edit menu of a
    // text field, under the cover.
    {
        auto r = host_.eval("main",
                            "(() => { const b = document.activeElement.getBoundingClientRect();"
                            " return [b.x + b.width / 2, b.y + b.height / 2]; })()");
        ASSERT_TRUE(r && r->is_array());
        ASSERT_TRUE(cover(true));
        ASSERT_TRUE(until([&] { return only_the_cover(); }));
        const ScreenRect a = page_area();
        desk_.click(a.x + static_cast<int>((*r)[0].get<double>()), a.y + static_cast<int>((*r)[1].get<double>()), 3);
        ASSERT_TRUE(until([&] { return desk_.mapped_top_level().size() == shown.size() + 1; }))
            << "the edit menu did not show";
        EXPECT_FALSE(only_the_cover()) << "the edit menu does not show in the pixels";
        desk_.press({}, XK_Escape);
        ASSERT_TRUE(until([&] { return desk_.mapped_top_level() == shown && only_the_cover(); }));
        ASSERT_TRUE(cover(false));
    }

    desk_.type("ana@example.test");
    ASSERT_TRUE(click_into("document.querySelector('.auth-form input[type=password]')"));
    desk_.type("secret1");
    desk_.press({}, XK_Return);
    ASSERT_TRUE(host_.eval_until("main", "!!document.querySelector('.me-btn')", 30s)) << "the sign-in failed";
    expect_no_bubble(shown, "the sign-in");
    EXPECT_TRUE(vn::test::page_from_top_edge(host_, desk_, main_, "main"));

    host_.eval("main", "document.querySelector('.me-btn').click(), true");
    // Current, new and repeated password, in the form's order.
    int field = 0;
    for (const char* text : {"secret1", "secret22", "secret22"}) {
        ASSERT_TRUE(click_into("document.querySelectorAll('.pw-card input')[" + std::to_string(field++) + "]"));
        desk_.type(text);
    }
    desk_.press({}, XK_Return);
    ASSERT_TRUE(host_.eval_until("main", "!!document.querySelector('.pw-result.ok-text')", 30s))
        << "the password was not changed";
    expect_no_bubble(shown, "the password change");
}

// The whole program on the desktop: its browser is killed, the guard starts the program again, and the new
// window shows no offer to restore the killed run's pages.
class DesktopRestart : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus_ = vn::test::private_bus_up(); }
    static void TearDownTestSuite() { vn::test::private_bus_down(bus_); }

    void SetUp() override {
        // The instance the guard starts is a child of this process too, so that the test can end it.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        ASSERT_EQ(desk_.start(), "");
    }
    void TearDown() override {
        for (int pid : vn::test::processes_with(dir_.path().string())) ::kill(pid, SIGKILL);
        for (int pid : programs()) ::kill(pid, SIGKILL);
        vn::test::poll_until(
            [&] {
                while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
                return programs().empty() && vn::test::processes_with(dir_.path().string()).empty();
            },
            10s);
    }

    // Instances of the program that run with this test's data folder.
    std::vector<int> programs() {
        std::vector<int> out;
        for (int pid : vn::test::processes_with(std::filesystem::path(VN_PROGRAM).filename().string())) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
            std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (env.find("LOCALAPPDATA=" + dir_.path().string() + '\0') != std::string::npos) out.push_back(pid);
        }
        return out;
    }

    // The browser behind the program.
    int browser() { return vn::test::browser_process("--user-data-dir=" + dir_.path().string()); }

    std::filesystem::path preferences() const {
        return dir_.path() / "vantrel.youtube" / "EBWebView" / "Default" / "Preferences";
    }

    // The program's one window, shown, with its title.
    Window program_window() {
        auto clients = desk_.clients();
        if (clients.size() != 1 || !desk_.viewable(clients[0]) || desk_.title(clients[0]) != "Vantrel YouTube")
            return 0;
        return clients[0];
    }

    static GTestDBus* bus_;
    vn::test::TempDir dir_;
    vn::test::XDesktop desk_;
};

GTestDBus* DesktopRestart::bus_ = nullptr;

TEST_F(DesktopRestart, AKilledBrowserLeavesNoOfferToRestorePages) {
    const std::string local = dir_.path().string();
    const pid_t first = vn::test::spawn_program(
        VN_PROGRAM,
        {"LOCALAPPDATA=" + local, "HOME=" + local, "PATH=" + std::string(getenv("PATH")), "DISPLAY=" + desk_.name(),
         "DBUS_SESSION_BUS_ADDRESS=" + std::string(g_test_dbus_get_bus_address(bus_))},
        (dir_.path() / "stderr.txt").string());
    ASSERT_GT(first, 0);
    ASSERT_TRUE(desk_.wait_for([&] { return program_window() != 0 && browser() > 0; }, 90s)) << "no window";
    // The program is up, its guard watching the browser, once the memory watch that starts after the guard has
    // written its first line; a browser killed before that fails the program's start, which is no restart.
    ASSERT_TRUE(desk_.wait_for(
        [&] {
            return vn::test::read_text(dir_.path() / "vantrel.youtube" / "mem-watch.log")
                       .value_or("")
                       .find("mem-watch: ") != std::string::npos;
        },
        90s))
        << "the program never finished starting";
    const size_t shown = desk_.mapped_top_level().size();
    // The browser has marked its run as under way: killed now, it finds the run ended badly at its next start.
    ASSERT_TRUE(desk_.wait_for(
        [&] {
            std::ifstream in(preferences(), std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return text.find("\"exit_type\":\"Crashed\"") != std::string::npos;
        },
        90s))
        << "the browser never marked its run";
    const int killed = browser();
    ::kill(killed, SIGKILL);

    ASSERT_TRUE(desk_.wait_for(
        [&] {
            const auto now = desk_.clients();
            // The killed browser's windows went with its connection; the X server may give the new one the
            // same id.
            return now.size() == 1 && desk_.viewable(now[0]) && browser() > 0 && browser() != killed;
        },
        120s))
        << "the program did not come back: " << desk_.clients().size() << " windows ("
        << (desk_.clients().empty() ? std::string() : desk_.title(desk_.clients()[0])) << ", "
        << (desk_.clients().empty() ? 0 : desk_.viewable(desk_.clients()[0])) << "), browser " << browser()
        << ", programs " << programs().size() << "\n"
        <<
        [&] {
            std::ifstream in(dir_.path() / "vantrel.youtube" / "mem-watch.log");
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }()
        << "standard error:\n"
        << vn::test::read_text(dir_.path() / "stderr.txt").value_or("");
    // What the new window shows from here on: the program's window alone, no bubble of the browser's.
    EXPECT_FALSE(
        desk_.wait_for([&] { return desk_.clients().size() > 1 || desk_.mapped_top_level().size() > shown; }, 5s))
        << desk_.mapped_top_level().size() << " windows shown, " << shown << " before the kill";
    EXPECT_EQ(programs().size(), 1u);
}

}  // namespace
