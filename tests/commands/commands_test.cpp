// The command handler without a browser: names, argument rules and the page's log lines.
#include "main/commands.h"

#include <gtest/gtest.h>

#include <optional>

#include "../startup/test_support.h"
#include "main/log.h"

namespace {

using nlohmann::json;

// What the responder was called with: the ok flag and the payload.
struct Answer {
    bool ok = false;
    json payload;
};

// Runs one command; the answer, when one came back at once.
std::pair<bool, std::optional<Answer>> run(const std::string& command, json args) {
    // Shared with the responder's lambda, so what the handler reports through it is read here
    // after invoke_handler returns; it stays empty if no answer came back during the call.
    auto answer = std::make_shared<std::optional<Answer>>();
    vn::shell::CommandRequest request;
    request.command = command;
    request.args = std::move(args);
    request.window_label = "main";
    request.responder = vn::shell::Responder([answer](bool ok, json payload) { *answer = Answer{ok, std::move(payload)}; });
    bool handled = vn::invoke_handler(request);
    return {handled, *answer};
}

TEST(Commands, NamesOutsideTheTenAreDeclined) {
    // Near misses of a real name (empty, case changed, trailing blank, camel case, hyphens) and an
    // unknown one; each is declined with no answer.
    for (const char* name : {"", "Client_log", "client_log ", "clientLog", "CLEAR_CACHE", "open-live-view", "exit"}) {
        auto [handled, answer] = run(name, json::object({{"msg", "x"}}));
        EXPECT_FALSE(handled) << name;
        EXPECT_FALSE(answer.has_value()) << name;
    }
}

TEST(Commands, ClientLogWritesTheLineAsReceived) {
    vn::test::TempDir dir;
    vn::test::ScopedEnv local("LOCALAPPDATA", dir.path().string());
    // Empty, line breaks and non-ASCII text: each line is written unchanged after "[front] " with
    // one "\n" added, so the second one spans three lines of the file.
    const std::string messages[] = {"", "12/12/2026 10:00:01 ok", "first\nsecond\r\nthird", "ação ✓"};
    std::string expected;
    for (const std::string& msg : messages) {
        // A key beyond msg does not make the arguments malformed.
        auto [handled, answer] = run("client_log", json::object({{"msg", msg}, {"other", 1}}));
        EXPECT_TRUE(handled);
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->ok);
        EXPECT_EQ(answer->payload, json(nullptr));
        expected += "[front] " + msg + "\n";
    }
    // log_dir lies under LOCALAPPDATA, pointed at the temporary directory, so the file holds only
    // this test's lines.
    EXPECT_EQ(vn::test::read_text(vn::log_dir() / "mem-watch.log"), expected);
}

TEST(Commands, MalformedArgumentsAnswerTheArgumentErrorAndDoNothing) {
    vn::test::TempDir dir;
    vn::test::ScopedEnv local("LOCALAPPDATA", dir.path().string());
    struct Case {
        const char* command;
        json args;
        const char* error;
    };
    // Keys match case-sensitively ("Msg" leaves msg missing), and null arguments count as an
    // object without msg.
    const Case cases[] = {
        {"client_log", json::object(), "invalid args `msg` for command `client_log`: missing required key msg"},
        {"client_log", json::object({{"Msg", "x"}}),
         "invalid args `msg` for command `client_log`: missing required key msg"},
        {"client_log", json::object({{"msg", 5}}),
         "invalid args `msg` for command `client_log`: invalid type: integer `5`, expected a string"},
        {"client_log", json(nullptr), "invalid args `msg` for command `client_log`: missing required key msg"},
    };
    for (const Case& c : cases) {
        auto [handled, answer] = run(c.command, c.args);
        EXPECT_TRUE(handled) << c.command;
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->payload, json(c.error)) << c.args.dump();
    }
    // A rejected call must not even create the log file.
    EXPECT_FALSE(std::filesystem::exists(vn::log_dir() / "mem-watch.log"));
}

}  // namespace
