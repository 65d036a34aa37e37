// The cache and site-data closures against a web view that records what it is asked, in order.
#include "main/site_data.h"

#include <gtest/gtest.h>

namespace {

using namespace vn::webview;
using vn::Result;
using vn::success;

// Records, in call order, each DevTools method with its parameters and each cookie deletion as
// "cookies". Every other override does nothing and returns success, zero, an empty value or null,
// and no completion is ever called.
class RecordingWebView : public WebView {
public:
    std::vector<std::string> asked;  // "cookies" or "<method> <params>"

    void call_devtools_method(std::string_view method, std::string_view params, CallCompletion) override {
        asked.push_back(std::string(method) + " " + std::string(params));
    }
    HandlerToken add_devtools_event_handler(std::string_view, std::function<void(const std::string&)>) override {
        return 0;
    }
    void remove_devtools_event_handler(HandlerToken) override {}
    HandlerToken add_process_failed_handler(std::function<void(const ProcessFailedArgs&)>) override { return 0; }
    void remove_process_failed_handler(HandlerToken) override {}
    uint32_t browser_process_id() const override { return 0; }
    Result<void> reload() override { return success(); }
    Result<void> set_memory_usage_target_level(MemoryUsageTargetLevel) override { return success(); }
    MemoryUsageTargetLevel memory_usage_target_level() const override { return MemoryUsageTargetLevel::normal; }
    void delete_all_cookies() override { asked.push_back("cookies"); }
    Result<void> execute_script(std::string_view, CallCompletion) override { return success(); }
    Result<void> add_script_on_document_created(std::string_view, ScriptFrames) override { return success(); }
    std::string url() const override { return {}; }
    std::shared_ptr<Environment> environment() const override { return nullptr; }
    bool is_closed() const override { return false; }
};

// Hands out the one web view it was built with, null included, so a test can model a controller
// whose web view is gone.
class FixedController : public Controller {
public:
    explicit FixedController(std::shared_ptr<WebView> view) : view_(std::move(view)) {}
    std::shared_ptr<WebView> webview() const override { return view_; }
    Rect bounds() const override { return {}; }
    Result<void> set_bounds(Rect) override { return success(); }

private:
    std::shared_ptr<WebView> view_;
};

TEST(SiteDataClosures, CookiesGoFirstThenTheCallsInOrder) {
    auto view = std::make_shared<RecordingWebView>();
    PlatformWebView platform{std::make_shared<FixedController>(view), nullptr};
    vn::clear_site_data_closure({"https://a.tv", "https://b\"\\.tv"}, platform);
    EXPECT_EQ(view->asked, (std::vector<std::string>{
                               "cookies",
                               "Network.enable {}",
                               "Network.clearBrowserCookies {}",
                               "Network.clearBrowserCache {}",
                               R"(Storage.clearDataForOrigin {"origin":"https://a.tv","storageTypes":"all"})",
                               R"(Storage.clearDataForOrigin {"origin":"https://b.tv","storageTypes":"all"})",
                           }));
    // Emptied so that the next expectation sees only what the cache closure asks: no cookie
    // deletion, just the two Network calls.
    view->asked.clear();
    vn::clear_cache_closure(platform);
    EXPECT_EQ(view->asked, (std::vector<std::string>{"Network.enable {}", "Network.clearBrowserCache {}"}));
}

// Two ways of having no web view: a controller that returns null, and no controller at all. Both
// closures must return without calling anything on either.
TEST(SiteDataClosures, AnUnreachableWebViewGetsNothing) {
    PlatformWebView closed{std::make_shared<FixedController>(nullptr), nullptr};
    vn::clear_site_data_closure({"https://a.tv"}, closed);
    vn::clear_cache_closure(closed);
    PlatformWebView none{nullptr, nullptr};
    vn::clear_site_data_closure({"https://a.tv"}, none);
    vn::clear_cache_closure(none);
    SUCCEED();  // nothing to call, and no crash
}

}  // namespace
