/*
 * Test doubles for the web view layer. FakeWebView is both the web view and its controller. Every
 * DevTools call, event handler, failure handler, reload and memory-level change lands in a public
 * field, and each completion is held uncalled until the test invokes it, so replies can be driven
 * one at a time. FakeEnvironment answers process queries at once from a fixed list. A test sets
 * the knob fields and env before handing the fake to the code under test, then inspects what was
 * recorded or fires a stored handler itself.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "webview/webview.h"

namespace vn::test {

// A web view that records what the guard asks of it; completions wait until the test answers them.
class FakeWebView final : public webview::WebView,
                          public webview::Controller,
                          public std::enable_shared_from_this<FakeWebView> {
public:
    // One recorded request; the code under test sees its reply only when the test calls
    // completion.
    struct Call {
        std::string method;
        std::string params;
        webview::CallCompletion completion;
    };

    // Knobs for the failure table.
    bool refuse_event_handlers = false;
    bool refuse_memory_level = false;
    std::uint32_t browser_pid = 0;
    // Returned by environment(); webview_processes lists only the browser when it is null.
    std::shared_ptr<webview::Environment> env;

    std::vector<Call> calls;
    std::map<std::string, std::function<void(const std::string&)>> event_handlers;
    std::vector<std::function<void(const webview::ProcessFailedArgs&)>> failed_handlers;
    int reloads = 0;
    // Starts at normal, so a test can see the guard move it.
    webview::MemoryUsageTargetLevel level = webview::MemoryUsageTargetLevel::normal;

    void call_devtools_method(std::string_view method, std::string_view params, webview::CallCompletion c) override {
        calls.push_back({std::string(method), std::string(params), std::move(c)});
    }
    webview::HandlerToken add_devtools_event_handler(std::string_view name,
                                                     std::function<void(const std::string&)> h) override {
        // A refusal returns token 0 and stores nothing.
        if (refuse_event_handlers) return 0;
        // A second handler for the same name replaces the first, so the returned token (the map
        // size) does not grow and tokens are not unique handles.
        event_handlers[std::string(name)] = std::move(h);
        return event_handlers.size();
    }
    // Removal does nothing, so a stored handler stays callable by the test.
    void remove_devtools_event_handler(webview::HandlerToken) override {}
    webview::HandlerToken add_process_failed_handler(
        std::function<void(const webview::ProcessFailedArgs&)> h) override {
        failed_handlers.push_back(std::move(h));
        return failed_handlers.size();
    }
    void remove_process_failed_handler(webview::HandlerToken) override {}
    std::uint32_t browser_process_id() const override { return browser_pid; }
    Result<void> reload() override {
        ++reloads;
        return success();
    }
    Result<void> set_memory_usage_target_level(webview::MemoryUsageTargetLevel l) override {
        // Stands for a runtime without a memory target; level keeps its old value.
        if (refuse_memory_level) return make_error("not supported");
        level = l;
        return success();
    }
    webview::MemoryUsageTargetLevel memory_usage_target_level() const override { return level; }
    void delete_all_cookies() override {}
    // Scripts evaluated in the page, with completions that wait until the test answers them.
    std::vector<Call> scripts;
    Result<void> execute_script(std::string_view script, webview::CallCompletion c) override {
        // A closed view refuses before recording, so scripts holds only accepted calls.
        if (closed) return make_error("the web view is closed");
        scripts.push_back({"", std::string(script), std::move(c)});
        return success();
    }
    Result<void> add_script_on_document_created(std::string_view, webview::ScriptFrames) override { return success(); }
    std::string url() const override { return "about:blank"; }
    std::shared_ptr<webview::Environment> environment() const override { return env; }
    bool closed = false;
    bool is_closed() const override { return closed; }

    std::shared_ptr<webview::WebView> webview() const override {
        // Works only on an instance owned by a shared_ptr; on any other, shared_from_this throws
        // std::bad_weak_ptr.
        return std::const_pointer_cast<FakeWebView>(shared_from_this());
    }
    webview::Rect bounds() const override { return {}; }
    Result<void> set_bounds(webview::Rect) override { return success(); }

    // Method names in call order, for comparing a whole sequence in one check.
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const Call& c : calls) out.push_back(c.method);
        return out;
    }
};

class FakeEnvironment final : public webview::Environment {
public:
    std::uint32_t pid = 0;
    std::vector<webview::ProcessInfo> infos;
    std::uint32_t browser_process_id() const override { return pid; }
    // The callback runs before process_infos returns and receives its own copy of infos.
    void process_infos(std::function<void(std::vector<webview::ProcessInfo>)> done) override { done(infos); }
};

}  // namespace vn::test
