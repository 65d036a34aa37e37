// How long the page waits for a command while a frame of another site in it opens windows and navigates the page
// in a loop (without a gesture, so the browser refuses every one): the time of one awaited call from the page,
// measured in the page, beside the same calls while the frame is still. The two take turns in rounds; the goal
// is an answer within 100 ms with the frame at work.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/host.h"
#include "support/loop.h"
#include "support/page.h"

namespace {

using nlohmann::json;

constexpr int kRounds = 7;
constexpr int kCallsPerTurn = 40;

// A DevTools call on the main web view's session for callers; its reply, or none.
std::optional<json> devtools(vn::test::TestHost& host, const std::string& method, const json& params) {
    auto main = host.view("main");
    if (!main) return std::nullopt;
    auto answer = std::make_shared<std::optional<json>>();
    auto handed = main->with_webview([answer, method, params](vn::webview::PlatformWebView platform) {
        auto wv = platform.controller->webview();
        if (!wv) return *answer = json(), void();
        wv->call_devtools_method(method, params.dump(), [answer](const vn::webview::CallResult& r) {
            *answer = r ? json::parse(r.value(), nullptr, false) : json();
        });
    });
    if (!handed || !vn::test::run_until([&] { return answer->has_value(); }, std::chrono::seconds(30)))
        return std::nullopt;
    return **answer;
}

// Runs a script in the frame, in a world of the bench's with the frame's origin; true when it ran.
bool in_frame(vn::test::TestHost& host, const std::string& frame_url, const std::string& expression) {
    auto tree = devtools(host, "Page.getFrameTree", json::object());
    if (!tree || !(*tree)["frameTree"]["childFrames"].is_array()) return false;
    std::string id;
    for (const auto& child : (*tree)["frameTree"]["childFrames"])
        if (child["frame"].value("url", "") == frame_url) id = child["frame"].value("id", "");
    if (id.empty()) return false;
    auto world = devtools(host, "Page.createIsolatedWorld", {{"frameId", id}, {"worldName", "vn-bench-frame"}});
    if (!world || !(*world)["executionContextId"].is_number_integer()) return false;
    auto reply = devtools(host, "Runtime.evaluate",
                          {{"expression", expression}, {"contextId", (*world)["executionContextId"].get<int>()}});
    return reply && reply->is_object() && !reply->contains("exceptionDetails");
}

// Milliseconds per call, measured by the page itself; negative when the page did not answer.
double per_call(vn::test::TestHost& host) {
    const std::string expression =
        "(async function () { var t0 = performance.now();"
        "  for (var k = 0; k < " +
        std::to_string(kCallsPerTurn) +
        "; k++) await window.__VANTREL__.invoke('plugin:window|get_all_windows', {});"
        "  return (performance.now() - t0) / " +
        std::to_string(kCallsPerTurn) + "; })()";
    auto main = host.view("main");
    if (!main) return -1;
    vn::test::PageValue v = vn::test::evaluate_in_page(*main, expression, std::chrono::minutes(2));
    return v.ok() && v.value && v.value->is_number() ? v.value->get<double>() : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
    vn::test::TestHost host;
    if (auto e = host.start(std::nullopt, "", "--disable-features=LocalNetworkAccessChecks"); !e.empty()) {
        std::fprintf(stderr, "vn_bench_frames: the host did not start: %s\n", e.c_str());
        return 1;
    }
    const std::string frame_url = host.twitch_url("/frame");
    if (!host.eval("main", "(() => { const f = document.createElement('iframe'); f.src = " + json(frame_url).dump() +
                               "; f.onload = () => { window.__framed = true; };"
                               " document.documentElement.appendChild(f); return true; })()") ||
        !host.eval_until("main", "window.__framed === true")) {
        std::fprintf(stderr, "vn_bench_frames: the frame never loaded\n");
        return 1;
    }
    std::vector<double> still, busy;
    for (int round = 0; round < kRounds; ++round) {
        still.push_back(per_call(host));
        if (!in_frame(host, frame_url,
                      "window.__loop = setInterval(() => { window.open('https://example.com/loop');"
                      " try { top.location = URL.createObjectURL(new Blob(['x'], {type: 'text/html'})); }"
                      " catch (e) {} }, 1), true")) {
            std::fprintf(stderr, "vn_bench_frames: the frame does not run the loop\n");
            return 1;
        }
        busy.push_back(per_call(host));
        (void)in_frame(host, frame_url, "clearInterval(window.__loop), true");
    }
    if (std::count_if(still.begin(), still.end(), [](double v) { return v < 0; }) ||
        std::count_if(busy.begin(), busy.end(), [](double v) { return v < 0; })) {
        std::fprintf(stderr, "vn_bench_frames: the page stopped answering\n");
        return 1;
    }
    const double b = median(busy);
    std::printf(
        "frames: a page command with the frame still %.2f ms, with the frame opening and navigating in a loop "
        "%.2f ms (median of %d rounds of %d calls; goal: under 100 ms)\n",
        median(still), b, kRounds, kCallsPerTurn);
    host.stop();
    return b < 100 ? 0 : 1;
}
