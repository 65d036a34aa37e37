// The cost of set_live_view_rects as the page sees it: the time of one awaited call from the page, measured
// in the page over many calls, with 4 and with 32 rectangles that each reach an open live view, beside an
// empty list (the bridge's own round trip).
#include <cstdio>
#include <string>

#include "support/host.h"

namespace {

using nlohmann::json;

constexpr int kCalls = 300;

// Opens live views for the slugs v0 .. v<n-1> that are not open yet.
bool open_views(vn::test::TestHost& host, int n) {
    for (int i = 0; i < n; ++i) {
        const std::string slug = "v" + std::to_string(i);
        if (host.view(vn::live_view_label(slug))) continue;
        auto a = host.invoke("open_live_view", {{"slug", slug}, {"url", host.twitch_url("/" + slug)}, {"muted", true}});
        if (!a.ok) {
            std::fprintf(stderr, "open_live_view %s: %s\n", slug.c_str(), a.error.c_str());
            return false;
        }
    }
    return true;
}

// Microseconds per call, measured by the page itself; the rectangles move a little on every call.
double per_call_us(vn::test::TestHost& host, int rects) {
    const std::string expression =
        "(async function () {"
        "  var n = " +
        std::to_string(rects) + ", calls = " + std::to_string(kCalls) +
        ";"
        "  function list(k) { var out = [];"
        "    for (var i = 0; i < n; i++) out.push({ slug: 'v' + i, x: (i % 8) * 130 + k % 3,"
        "      y: Math.floor(i / 8) * 90, w: 120, h: 80 });"
        "    return out; }"
        "  for (var w = 0; w < 20; w++) await window.__VANTREL__.invoke('set_live_view_rects', { rects: list(w) });"
        "  var t0 = performance.now();"
        "  for (var k = 0; k < calls; k++) await window.__VANTREL__.invoke('set_live_view_rects', { rects: list(k) });"
        "  return (performance.now() - t0) * 1000 / calls;"
        "})()";
    auto v = host.eval("main", expression);
    return v && v->is_number() ? v->get<double>() : -1;
}

}  // namespace

int main() {
    vn::test::TestHost host;
    const std::string error = host.start();
    if (!error.empty()) {
        std::fprintf(stderr, "host did not start: %s\n", error.c_str());
        return 1;
    }
    std::printf("set_live_view_rects from the page, %d awaited calls each, microseconds per call:\n", kCalls);
    const double empty = per_call_us(host, 0);
    std::printf("  %-34s %10.1f\n", "0 rectangles (bridge round trip)", empty);
    int status = empty < 0;
    for (int n : {4, 32}) {
        if (!open_views(host, n)) return 1;
        const double us = per_call_us(host, n);
        std::printf("  %2d rectangles, %2d live views open    %10.1f   (%+.1f over the empty call)\n", n, n, us,
                    us - empty);
        status |= us < 0;
    }
    host.stop();
    return status;
}
