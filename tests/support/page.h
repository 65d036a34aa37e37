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

}  // namespace vn::test
