// The cost of set_live_view_rects as the page sees it: the time of one awaited call from the page, measured in
// the page, with 4 and with 32 rectangles that each move an open live view, beside an empty list (the bridge's
// own round trip) sent while the same live views are open. The two take turns in rounds, and the ratio is
// given with its spread over the rounds.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/host.h"
#include "support/page.h"

namespace {

using nlohmann::json;

constexpr int kRounds = 9;
constexpr int kCallsPerTurn = 40;

// Opens live views for the slugs v0 .. v<n-1> that are not open yet; an error text, empty on success.
std::string open_views(vn::test::TestHost& host, int n) {
    for (int i = 0; i < n; ++i) {
        const std::string slug = "v" + std::to_string(i);
        if (host.view(vn::live_view_label(slug))) continue;
        auto a = host.invoke("open_live_view", {{"slug", slug}, {"url", host.twitch_url("/" + slug)}, {"muted", true}});
        if (!a.ok) return "open_live_view " + slug + ": " + a.error;
    }
    return {};
}

struct Turn {
    double us = 0;      // per call
    std::string error;  // empty when measured
};

// Microseconds per call, measured by the page itself. Moving rectangles shift a little on every call, so that
// every call really moves every view; still ones are the same each time, as the page sends them on every frame
// while nothing changes.
Turn per_call(vn::test::TestHost& host, int rects, bool moving, int round) {
    const std::string expression =
        "(async function () {"
        "  var n = " +
        std::to_string(rects) + ", calls = " + std::to_string(kCallsPerTurn) +
        ", base = " + std::to_string(round * kCallsPerTurn) + ", moving = " + (moving ? "true" : "false") +
        ";"
        "  function list(k) { var out = [];"
        "    for (var i = 0; i < n; i++) out.push({ slug: 'v' + i, x: (i % 8) * 130 + k % 7,"
        "      y: Math.floor(i / 8) * 90 + k % 5, w: 120, h: 80 });"
        "    return out; }"
        "  await window.__VANTREL__.invoke('set_live_view_rects', { rects: list(base - 1) });"
        "  var t0 = performance.now();"
        "  for (var k = 0; k < calls; k++)"
        "    await window.__VANTREL__.invoke('set_live_view_rects', { rects: list(moving ? base + k : base - 1) });"
        "  return (performance.now() - t0) * 1000 / calls;"
        "})()";
    auto main = host.view("main");
    if (!main) return {0, "the main window is gone"};
    // A loaded machine may take long; the limit only guards against a page that never answers.
    vn::test::PageValue v = vn::test::evaluate_in_page(*main, expression, std::chrono::minutes(2));
    if (!v.ok()) return {0, v.error};
    if (!v.value || !v.value->is_number()) return {0, "the page gave no figure"};
    return {v.value->get<double>(), ""};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
    vn::test::TestHost host;
    const std::string error = host.start();
    if (!error.empty()) {
        std::fprintf(stderr, "host did not start: %s\n", error.c_str());
        return 1;
    }
    std::printf(
        "set_live_view_rects from the page, microseconds per awaited call, each rectangle naming an open\n"
        "live view (%d rounds of %d calls, the empty call taking turns with the full one):\n",
        kRounds, kCallsPerTurn);
    int status = 0;
    for (int n : {4, 32}) {
        if (std::string e = open_views(host, n); !e.empty()) {
            std::printf("  %2d rectangles: error: %s\n", n, e.c_str());
            status = 1;
            continue;
        }
        for (bool moving : {true, false}) {
            std::vector<double> empty, full, ratio;
            std::string failure;
            for (int round = 0; round < kRounds && failure.empty(); ++round) {
                // Alternate which goes first, so that neither always meets a browser just woken by the other.
                Turn a, b;
                if (round % 2 == 0) {
                    a = per_call(host, 0, moving, round);
                    b = per_call(host, n, moving, round);
                } else {
                    b = per_call(host, n, moving, round);
                    a = per_call(host, 0, moving, round);
                }
                failure = !a.error.empty() ? "empty call: " + a.error : b.error;
                if (!failure.empty()) break;
                empty.push_back(a.us);
                full.push_back(b.us);
                ratio.push_back(b.us / a.us);
            }
            const char* what = moving ? "moving" : "still ";
            if (!failure.empty()) {
                std::printf("  %2d rectangles, %s: error: %s\n", n, what, failure.c_str());
                status = 1;
                continue;
            }
            std::printf("  %2d rectangles, %s: %8.1f   empty call %8.1f   ratio %.2f (spread %.2f-%.2f)\n", n, what,
                        median(full), median(empty), median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                        *std::max_element(ratio.begin(), ratio.end()));
        }
    }
    host.stop();
    return status;
}
