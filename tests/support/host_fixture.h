// A test with the real host in this process (see host.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include "support/host.h"

namespace vn::test {

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // bus_address() is virtual and called here rather than in the constructor, so a subclass's
        // override takes effect.
        const std::string error = host_.start(bus_address());
        // A failed start ends the test before its body, but TearDown still runs and prints the
        // log.
        ASSERT_EQ(error, "");
        app_ = host_.app();
        server_ = &host_.server();
    }
    void TearDown() override {
        // The log's tail goes to standard error only for a failed test.
        if (HasFailure()) std::fprintf(stderr, "%s\n", host_.log_tail().c_str());
        host_.stop();
    }

    // The session bus the host sees; none by default, so the tray stays silently absent.
    virtual std::optional<std::string> bus_address() { return std::nullopt; }

    std::optional<shell::WebviewHandle> view(const std::string& label) { return host_.view(label); }
    std::optional<json> eval(const std::string& label, const std::string& expression) {
        return host_.eval(label, expression);
    }
    bool eval_until(const std::string& label, const std::string& expression,
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return host_.eval_until(label, expression, limit);
    }
    PageAnswer invoke(const std::string& command, const json& args = json::object()) {
        return host_.invoke(command, args);
    }
    std::string log_text() { return host_.log_text(); }
    std::string twitch_url(const std::string& path) { return host_.twitch_url(path); }
    const std::filesystem::path& dir() const { return host_.dir(); }

    TestHost host_;
    shell::AppHandle app_;
    // Points into host_, so it stays valid only while the fixture lives.
    StandInServer* server_ = nullptr;
};

}  // namespace vn::test
