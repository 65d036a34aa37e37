// The Lives page of a build without a flavor, inside the real host against headless Chromium: its backend is
// the fake backend, its five Twitch channels are pages of a loopback HTTPS stand-in. What is checked is what
// the member gets: which channels play in live views, where the browser draws them, and that none is left
// playing once the page is reloaded or the session ends.
#include <curl/curl.h>
#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "support/host.h"
#include "support/loop.h"

namespace {

using nlohmann::json;
using vn::test::TestHost;

// The fake backend as its own process, run by node; its control operations go over HTTP.
class FakeBackend {
public:
    FakeBackend() {
        GError* error = nullptr;
        process_ = g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE), &error, "node",
                                    VN_FAKE_BACKEND, nullptr);
        if (!process_) throw std::runtime_error(std::string("fake backend: ") + error->message);
        GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        gchar* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
        g_object_unref(lines);
        if (!line) throw std::runtime_error("the fake backend gave no address");
        url_ = json::parse(line).at("url").get<std::string>();
        g_free(line);
    }
    ~FakeBackend() {
        g_subprocess_force_exit(process_);
        g_subprocess_wait(process_, nullptr, nullptr);
        g_object_unref(process_);
    }
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    int port() const { return std::stoi(url_.substr(url_.rfind(':') + 1)); }

    json control(const std::string& op, const json& body = json::object()) {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        const std::string address = url_ + "/_control/" + op;
        const std::string text = body.dump();
        std::string reply;
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, text.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(
            curl.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* out) {
                static_cast<std::string*>(out)->append(data, n);
                return n;
            });
        const CURLcode rc = curl_easy_perform(curl.get());
        curl_slist_free_all(headers);
        if (rc != CURLE_OK) throw std::runtime_error("fake backend control " + op + ": " + curl_easy_strerror(rc));
        return json::parse(reply, nullptr, false);
    }

private:
    GSubprocess* process_ = nullptr;
    std::string url_;
};

// x, y, w, h in the main window's page, whole pixels.
using Place = std::array<long, 4>;
const Place kHidden = {0, 0, 1, 1};

std::string show(const std::map<std::string, Place>& places) {
    std::string out;
    for (const auto& [slug, p] : places)
        out += slug + "=" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
               std::to_string(p[3]) + " ";
    return out;
}

// The channels in the backend's order, which differs from the order of their keys.
const std::vector<std::string> kSlugs = {"delta", "alpha", "echo", "bravo", "charlie"};

json snapshot() {
    json channels = json::array();
    int viewers = 10;
    for (const std::string& slug : kSlugs) {
        channels.push_back({{"key", "twitch:" + slug},
                            {"platform", "twitch"},
                            {"slug", slug},
                            {"displayName", "Canal " + slug},
                            {"title", slug + " ao vivo"},
                            {"viewers", viewers++},
                            {"channelUrl", "https://www.twitch.tv/" + slug}});
    }
    return {{"ts", 1}, {"source", "fake"}, {"totalOnline", 7}, {"liveCount", 5}, {"channels", channels}};
}

class LivesInHost : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string backend = std::string(VN_TEST_API_HOST);
        const std::string to = " 127.0.0.1:" + std::to_string(backend_.port());
        // The backend answers on loopback where the real one is a public address.
        const std::string error =
            host_.start(std::nullopt, ",MAP " + backend + to,
                        "--ip-address-space-overrides=127.0.0.1:" + std::to_string(backend_.port()) + "=public");
        ASSERT_EQ(error, "");

        const json member = backend_.control("member", {{"email", "ana@example.com"}, {"name", "Ana"}});
        sub_ = member.at("sub").get<std::string>();
        const std::string token = backend_.control("token", {{"email", "ana@example.com"}}).at("token");
        backend_.control("live", snapshot());
        // Signed in, in Portuguese, two cards a row so that the grid is taller than the window.
        ASSERT_TRUE(host_.eval("main", "localStorage.setItem('vn_desktop_token', " + json(token).dump() +
                                           "); localStorage.setItem('vn_lang', 'pt');"
                                           " localStorage.setItem('vn_mv_cols', '2');"
                                           // The member has put the setup guides off: the grid starts under the tiles.
                                           " localStorage.setItem('vn_setup_later',"
                                           " '{\"kick\":true,\"twitch\":true,\"youtube\":true}');"
                                           " location.reload(); 1"));
        ASSERT_TRUE(host_.eval_until("main", "document.querySelectorAll('.mv-card').length === 5"))
            << "the grid never showed the five channels: " << page_text() << "\nbackend requests: " << requests();
    }

    std::string page_text() {
        auto t = host_.eval("main", "document.body ? document.body.innerText.slice(0, 600) : ''");
        return t ? t->dump() : "(no page)";
    }

    // The paths the page asked the backend for, in order.
    std::string requests() {
        std::string out;
        for (const json& r : backend_.control("requests"))
            out += r.value("method", "") + " " + r.value("path", "") + ", ";
        return out;
    }

    std::vector<vn::shell::WebviewHandle> live_views() {
        std::vector<vn::shell::WebviewHandle> out;
        for (const auto& v : host_.app().webviews())
            if (v.label().starts_with("live-")) out.push_back(v);
        return out;
    }

    std::set<std::string> live_labels() {
        std::set<std::string> out;
        for (const auto& v : live_views()) out.insert(v.label());
        return out;
    }

    // Where each live view's page is drawn over the main page, as the browser shows them (without a display
    // each is a window of its own with the browser's bars above its page).
    std::map<std::string, Place> drawn() {
        std::map<std::string, Place> out;
        auto main = host_.view("main");
        if (!main) return out;
        auto m = vn::test::window_geometry(*main);
        if (!m) return out;
        for (const auto& v : live_views()) {
            auto c = vn::test::window_geometry(v);
            if (!c) continue;
            const double top = (c->top + c->height - c->inner_height) - (m->top + m->height - m->inner_height);
            out[v.label().substr(std::string("live-twitch-").size())] = {std::lround(c->left - m->left),
                                                                         std::lround(top), std::lround(c->inner_width),
                                                                         std::lround(c->inner_height)};
        }
        return out;
    }

    // Where each native card's player box is seen: its part below the top bar and inside the window, or the
    // hidden place when too little of it shows.
    std::map<std::string, Place> boxes() {
        auto r = host_.eval("main", R"js((function () {
  var header = document.querySelector('header');
  var top = header ? Math.max(0, header.getBoundingClientRect().bottom) : 0;
  var out = {};
  document.querySelectorAll('.mv-card').forEach(function (card) {
    if (card.classList.contains('queued')) return;
    var link = card.querySelector('a.mv-name');
    var box = card.querySelector('.mv-player');
    if (!link || !box) return;
    var slug = new URL(link.href).pathname.replace(/^\/+|\/+$/g, '');
    var r = box.getBoundingClientRect();
    var t = Math.max(r.top, top), b = Math.min(r.bottom, innerHeight);
    var l = Math.max(r.left, 0), rr = Math.min(r.right, innerWidth);
    out[slug] = (b - t < 2 || rr - l < 2) ? [0, 0, 1, 1]
      : [Math.round(l), Math.round(t), Math.round(rr - l), Math.round(b - t)];
  });
  return out;
})())js");
        std::map<std::string, Place> out;
        if (!r || !r->is_object()) return out;
        for (const auto& [slug, p] : r->items())
            out[slug] = {p[0].get<long>(), p[1].get<long>(), p[2].get<long>(), p[3].get<long>()};
        return out;
    }

    // Waits until every live view is drawn over its card's box; false with both sides in `why` otherwise.
    bool views_follow_cards(std::string& why, std::chrono::seconds limit = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::map<std::string, Place> want, got;
        do {
            want = boxes();
            got = drawn();
            if (want.size() == 4 && want == got) return true;
            vn::test::run_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        why = "cards: " + show(want) + "\nviews: " + show(got);
        return false;
    }

    // Scrolls whatever scrolls the grid by dy pixels; the new scroll offset, or -1 when nothing scrolls.
    long scroll_by(long dy) {
        auto r = host_.eval("main",
                            "(function (dy) {"
                            "  var grid = document.querySelector('.mv-grid');"
                            "  for (var e = grid; e; e = e.parentElement) {"
                            "    var s = e === document.documentElement || e === document.body"
                            "      ? document.scrollingElement : e;"
                            "    var o = getComputedStyle(e).overflowY;"
                            "    if (s.scrollHeight > s.clientHeight + 1 &&"
                            "        (s === document.scrollingElement || o === 'auto' || o === 'scroll')) {"
                            "      s.scrollTop += dy; return s.scrollTop; }"
                            "  }"
                            "  return -1;"
                            "})(" +
                                std::to_string(dy) + ")");
        return r && r->is_number() ? r->get<long>() : -1;
    }

    // Clicks the toolbar button whose text is the given one.
    bool click_button(const std::string& text) {
        auto r = host_.eval("main",
                            "(function (t) { var b = Array.from(document.querySelectorAll('button'))"
                            ".find(function (b) { return b.textContent.trim() === t; });"
                            " if (b) b.click(); return !!b; })(" +
                                json(text).dump() + ")");
        return r == json(true);
    }

    FakeBackend backend_;
    TestHost host_;
    std::string sub_;
};

TEST_F(LivesInHost, FourChannelsPlayInLiveViewsThatFollowTheirCardsTheFifthWaits) {
    // Four channels get a live view each; the fifth shows as queued and gets none.
    ASSERT_TRUE(vn::test::run_until([&] { return live_views().size() == 4; }, std::chrono::seconds(20)))
        << live_views().size() << " live views";
    auto queued = host_.eval("main",
                             "Array.from(document.querySelectorAll('.mv-card.queued a.mv-name'))"
                             ".map(function (a) { return new URL(a.href).pathname.slice(1); })");
    ASSERT_TRUE(queued && queued->is_array() && queued->size() == 1) << (queued ? queued->dump() : "no answer");
    const std::string waiting = (*queued)[0].get<std::string>();
    EXPECT_EQ(waiting, "echo");  // none has screen time yet, so the last key waits
    std::set<std::string> playing;
    for (const auto& slug : kSlugs)
        if (slug != waiting) playing.insert("live-twitch-" + slug);
    EXPECT_EQ(live_labels(), playing);
    for (const auto& v : live_views())
        EXPECT_TRUE(host_.eval_until(v.label(), "location.pathname === '/" + v.label().substr(12) + "'"))
            << v.label() << " does not show its channel page";

    // Hidden mode, the start: every view is out of sight.
    std::string why;
    ASSERT_TRUE(vn::test::run_until([&] {
        auto d = drawn();
        return d.size() == 4 && std::all_of(d.begin(), d.end(), [](const auto& e) { return e.second == kHidden; });
    })) << show(drawn());

    // On screen: each view covers its card's box.
    ASSERT_TRUE(click_button("Na tela")) << page_text();
    ASSERT_TRUE(views_follow_cards(why)) << why;
    const auto before = boxes();
    EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](const auto& e) { return e.second != kHidden; })) << why;

    // Scrolled so that the first row slides under the top bar: cut at the bar, not drawn over it.
    const long header =
        host_.eval("main", "Math.round(document.querySelector('header').getBoundingClientRect().bottom)")
            .value_or(json(0))
            .get<long>();
    std::string first_row;
    long first_top = 100000;
    for (const auto& [slug, p] : before) {
        if (p == kHidden || p[1] >= first_top) continue;
        first_top = p[1];
        first_row = slug;
    }
    ASSERT_FALSE(first_row.empty());
    ASSERT_GE(scroll_by(first_top - header + 40), 0) << "nothing scrolls the grid";
    ASSERT_TRUE(views_follow_cards(why)) << why;
    const auto cut = boxes();
    EXPECT_TRUE(std::any_of(cut.begin(), cut.end(), [&](const auto& e) { return e.second[1] == header; }))
        << "no view cut at the top bar: " << show(cut);

    // Scrolled on until the first row is wholly under the top bar: its view is hidden, the others follow.
    for (int i = 0; i < 20 && boxes()[first_row] != kHidden; ++i) scroll_by(60);
    ASSERT_EQ(boxes()[first_row], kHidden) << "the first row never left the window: " << show(boxes());
    ASSERT_TRUE(views_follow_cards(why)) << why;

    // A smaller window: the cards narrow and the views with them.
    scroll_by(-100000);
    auto main = host_.view("main");
    ASSERT_TRUE(main);
    const auto size = main->bounds();
    ASSERT_TRUE(main->set_bounds({size.x, size.y, size.width - 200, size.height - 100}));
    ASSERT_TRUE(host_.eval_until("main", "innerWidth === " + std::to_string(long(size.width) - 200)))
        << "the page never saw the new size";
    ASSERT_TRUE(views_follow_cards(why)) << why;
    EXPECT_NE(boxes(), before);

    // Back to hidden mode: every view leaves the screen again.
    ASSERT_TRUE(click_button("Ocultas")) << page_text();
    EXPECT_TRUE(vn::test::run_until([&] {
        auto d = drawn();
        return d.size() == 4 && std::all_of(d.begin(), d.end(), [](const auto& e) { return e.second == kHidden; });
    })) << show(drawn());
}

TEST_F(LivesInHost, SoundTurnedOnInTheGridStaysOnThroughItsReloadButton) {
    ASSERT_TRUE(vn::test::run_until([&] { return live_views().size() == 4; }, std::chrono::seconds(20)));
    const auto views = live_views();
    // What the channel page keeps for its player: mute flag and volume.
    const std::string kept =
        "document.readyState === 'complete' && !!window.clicks &&"
        " localStorage.getItem('video-muted') + ' ' + localStorage.getItem('volume')";
    for (const auto& v : views)
        EXPECT_TRUE(host_.eval_until(v.label(), "(" + kept + ") === '{\"default\":true} 0'")) << v.label();

    ASSERT_TRUE(click_button("Sem som")) << page_text();
    for (const auto& v : views)
        EXPECT_TRUE(host_.eval_until(v.label(), "document.querySelector('video').muted === false")) << v.label();

    for (const auto& v : views) ASSERT_TRUE(host_.eval(v.label(), "window.__before_reload = 1; 1"));
    ASSERT_TRUE(click_button("Recarregar")) << page_text();
    for (const auto& v : views) {
        EXPECT_TRUE(host_.eval_until(
            v.label(), "window.__before_reload === undefined && (" + kept + ") === '{\"default\":false} 0.5'"))
            << v.label() << ": " << host_.eval(v.label(), kept).value_or(json("?")).dump();
    }
}

TEST_F(LivesInHost, NoLiveViewOutlivesAPageReloadOrTheEndOfTheSession) {
    ASSERT_TRUE(vn::test::run_until([&] { return live_views().size() == 4; }, std::chrono::seconds(20)));
    const auto first = live_views();
    for (const auto& v : first) ASSERT_TRUE(host_.eval_until(v.label(), "window.__first = true"));

    // A reload that the page does not see coming (no unmount): the views of before are closed, four anew.
    ASSERT_TRUE(host_.eval("main", "location.reload(); 1"));
    ASSERT_TRUE(vn::test::run_until([&] {
        return std::none_of(first.begin(), first.end(), [](const vn::shell::WebviewHandle& v) {
            return v.with_webview([](vn::webview::PlatformWebView) {}).ok();
        });
    })) << "a live view of the page before the reload is still open";
    ASSERT_TRUE(host_.eval_until("main", "document.querySelectorAll('.mv-card').length === 5"));
    ASSERT_TRUE(vn::test::run_until([&] { return live_views().size() == 4; }, std::chrono::seconds(20)))
        << live_views().size() << " live views after the reload";
    for (const auto& v : live_views())
        EXPECT_TRUE(host_.eval_until(v.label(), "document.readyState === 'complete' && window.__first === undefined"))
            << v.label();

    // The session ends (the backend refuses the member's next token): the grid goes, and every view with it.
    backend_.control(
        "rule",
        {{"method", "GET"}, {"path", "/api/auth/me"}, {"status", 401}, {"body", {{"error", "sessão inválida"}}}});
    backend_.control("refresh-token", {{"sub", sub_}});
    ASSERT_TRUE(host_.eval_until("main", "!!document.querySelector('.auth')")) << page_text();
    EXPECT_TRUE(vn::test::run_until([&] { return live_views().empty(); })) << live_views().size() << " live views left";
}

}  // namespace
