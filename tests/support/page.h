// An expression evaluated in the top-level document of one of the shell's web views, as the tests against the
// real host and the real shell read their pages.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/webviews.h"
#include "support/loop.h"
#include "webview/webview.h"

namespace vn::test {

// What an evaluation came back with: a value (none for undefined), or why there is none.
struct PageValue {
    std::optional<nlohmann::json> value;
    std::string error;  // the exception, the browser's error, or that no answer came in time; empty on success
    bool ok() const { return error.empty(); }
};

// Evaluates an expression (promises awaited) and waits for its value. The answer's state outlives a call that
// gave up waiting, so a late answer writes nowhere it should not.
inline PageValue evaluate_in_page(const shell::WebviewHandle& view, const std::string& expression,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto answer = std::make_shared<std::optional<PageValue>>();
    const nlohmann::json params = {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}};
    auto handed = view.with_webview([answer, params](webview::PlatformWebView platform) {
        auto wv = platform.controller->webview();
        if (!wv) {
            *answer = PageValue{std::nullopt, "the web view is gone"};
            return;
        }
        wv->call_devtools_method("Runtime.evaluate", params.dump(), [answer](const webview::CallResult& r) {
            if (!r) {
                const std::string& why = r.error().message;
                *answer = PageValue{std::nullopt, why.empty() ? "the browser gave no answer" : why};
                return;
            }
            auto reply = nlohmann::json::parse(r.value(), nullptr, false);
            if (!reply.is_object()) {
                *answer = PageValue{std::nullopt, "the browser's answer is no object: " + r.value()};
            } else if (reply.contains("exceptionDetails")) {
                *answer = PageValue{std::nullopt, reply["exceptionDetails"].dump()};
            } else if (reply["result"].is_object() && reply["result"].contains("value")) {
                *answer = PageValue{reply["result"]["value"], ""};
            } else {
                *answer = PageValue{std::nullopt, ""};
            }
        });
    });
    if (!handed) return PageValue{std::nullopt, handed.error().message};
    if (!run_until([&] { return answer->has_value(); }, limit)) return PageValue{std::nullopt, "no answer in time"};
    return **answer;
}

// Where the browser says a web view's window is (Browser.getWindowBounds: the window's own area, which the
// page fills without a display) and how large the page sees itself (innerWidth, innerHeight).
struct WindowGeometry {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    double inner_width = 0;
    double inner_height = 0;
};

inline std::optional<WindowGeometry> window_geometry(const shell::WebviewHandle& view,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto bounds = std::make_shared<std::optional<nlohmann::json>>();
    auto handed = view.with_webview([bounds](webview::PlatformWebView platform) {
        auto wv = platform.controller->webview();
        if (!wv) return *bounds = nlohmann::json(), void();
        std::weak_ptr<webview::WebView> weak = wv;
        wv->call_devtools_method("Browser.getWindowForTarget", "{}", [bounds, weak](const webview::CallResult& r) {
            auto id = r ? nlohmann::json::parse(r.value(), nullptr, false) : nlohmann::json();
            auto again = weak.lock();
            if (!again || !id.is_object() || !id.contains("windowId")) return *bounds = nlohmann::json(), void();
            again->call_devtools_method("Browser.getWindowBounds", nlohmann::json{{"windowId", id["windowId"]}}.dump(),
                                        [bounds](const webview::CallResult& b) {
                                            *bounds =
                                                b ? nlohmann::json::parse(b.value(), nullptr, false) : nlohmann::json();
                                        });
        });
    });
    if (!handed || !run_until([&] { return bounds->has_value(); }, limit)) return std::nullopt;
    const nlohmann::json& b = (**bounds).is_object() ? (**bounds).value("bounds", nlohmann::json()) : nlohmann::json();
    PageValue inner = evaluate_in_page(view, "[innerWidth, innerHeight]", limit);
    if (!b.is_object() || !inner.ok() || !inner.value || !inner.value->is_array() || inner.value->size() != 2)
        return std::nullopt;
    return WindowGeometry{b.value("left", 0.0),
                          b.value("top", 0.0),
                          b.value("width", 0.0),
                          b.value("height", 0.0),
                          (*inner.value)[0].get<double>(),
                          (*inner.value)[1].get<double>()};
}

}  // namespace vn::test
