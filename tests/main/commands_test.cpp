// The command handler without a browser: names, argument rules and the page's log lines.
#include "main/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "main/log.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

// The responder's outcome: whether the command succeeded, and the value or error text it sent.
struct Answer {
    bool ok = false;
    json payload;
};

// Runs one command; the answer, when one came back at once.
std::pair<bool, std::optional<Answer>> run(const std::string& command, json args) {
    // Shared, so the slot stays alive however long the responder is held. The slot stays empty
    // when the handler declines the command or answers later.
    auto answer = std::make_shared<std::optional<Answer>>();
    vn::shell::CommandRequest request;
    request.command = command;
    request.args = std::move(args);
    request.window_label = "main";
    // No app is set on the request, so run can only check commands that answer without one.
    request.responder = vn::shell::Responder([answer](bool ok, json payload) {
        *answer = Answer{ok, std::move(payload)};
    });
    // handled is false when invoke_handler does not know the command. The answer is read right
    // after the call, so only a reply made during the call counts.
    bool handled = vn::invoke_handler(request);
    return {handled, *answer};
}

TEST(Commands, NamesOutsideTheTenAreDeclined) {
    // Exact names only: an empty name, a case change, a trailing space, camel case, hyphens and
    // names outside the set are all declined, with no answer.
    for (const char* name : {"", "Client_log", "client_log ", "clientLog", "CLEAR_CACHE", "open-live-view", "exit"}) {
        auto [handled, answer] = run(name, json::object({{"msg", "x"}}));
        EXPECT_FALSE(handled) << name;
        EXPECT_FALSE(answer.has_value()) << name;
    }
}

TEST(Commands, ClientLogWritesTheLineAsReceived) {
    vn::test::TempDir dir;
    // Points LOCALAPPDATA at a fresh directory, so the log lands where the test can read it and
    // starts empty.
    vn::test::ScopedEnv local("LOCALAPPDATA", dir.path().string());
    const std::string messages[] = {"", "12/12/2026 10:00:01 ok", "first\nsecond\r\nthird", "ação ✓"};
    std::string expected;
    for (const std::string& msg : messages) {
        // The extra key other is ignored. Each message is logged as received, carriage return and
        // non-ASCII text included, after [front] and before one newline.
        auto [handled, answer] = run("client_log", json::object({{"msg", msg}, {"other", 1}}));
        EXPECT_TRUE(handled);
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->ok);
        EXPECT_EQ(answer->payload, json(nullptr));
        expected += "[front] " + msg + "\n";
    }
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
    // A missing key, a key in the wrong case and null arguments all give the missing-key error; a
    // number gives the type error.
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
    // A rejected client_log never creates the log file.
    EXPECT_FALSE(std::filesystem::exists(vn::log_dir() / "mem-watch.log"));
}

// An application whose main window is gone (a sign-in window kept the program running): every command answers
// as its failure rules say, the domain test of open_live_view coming before the window lookup.
TEST(Commands, WithoutAMainWindow) {
    vn::test::TempDir dir;
    vn::test::ScopedEnv local("LOCALAPPDATA", dir.path().string());
    // A context with nothing in it builds an app without a main window, which is the state the
    // cases check.
    auto built = vn::shell::Builder().build(vn::shell::Context{});
    ASSERT_TRUE(built);
    const vn::shell::AppHandle app = built.value();
    const json open_args = {{"slug", "a"}, {"url", "https://www.twitch.tv/a"}, {"muted", true}};
    struct Case {
        const char* command;
        json args;
        bool ok;
        const char* error;  // null: any text
    };
    // Error texts are compared exactly; a null error accepts any non-empty string, as for an
    // address that cannot be parsed. The look-alike domain gets the domain error rather than the
    // missing-window error, which shows the domain test runs first.
    const Case cases[] = {
        {"hide_to_tray", json::object(), false, "janela principal não existe"},
        {"open_live_view", open_args, false, "janela principal não existe"},
        {"open_live_view",
         {{"slug", "a"}, {"url", "https://look-alike.test/a"}, {"muted", true}},
         false,
         "url fora da twitch.tv"},
        {"open_live_view", {{"slug", "a"}, {"url", "no address"}, {"muted", true}}, false, nullptr},
        {"open_live_view",
         {{"slug", "a"}, {"url", "https://www.twitch.tv/a"}, {"muted", 1}},
         false,
         "invalid args `muted` for command `open_live_view`: invalid type: integer `1`, expected a boolean"},
        {"live_view_set_muted", {{"slug", "a"}, {"muted", true}}, false, "webview não existe"},
        {"reload_live_view", {{"slug", "a"}}, false, "webview não existe"},
        {"close_live_view", {{"slug", "a"}}, true, nullptr},
        {"set_live_view_rects", {{"rects", json::parse(R"([["a",1,2,3,4]])")}}, true, nullptr},
        {"close_all_live_views", json::object(), true, nullptr},
    };
    for (const Case& c : cases) {
        struct Shared {
            std::mutex mu;
            std::optional<Answer> answer;
        };
        auto shared = std::make_shared<Shared>();
        vn::shell::CommandRequest request;
        request.command = c.command;
        request.args = c.args;
        request.window_label = "main";
        request.app = app;
        // The mutex is needed because the responder may run on another thread while this loop
        // reads the answer.
        request.responder = vn::shell::Responder([shared](bool ok, json payload) {
            std::lock_guard lock(shared->mu);
            shared->answer = Answer{ok, std::move(payload)};
        });
        ASSERT_TRUE(vn::invoke_handler(request)) << c.command;
        // open_live_view answers from a worker thread.
        std::optional<Answer> answer;
        // Polls every 2 ms for up to 20 s, copying the answer under the lock so a late reply from
        // a worker is never read half-written.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!answer && std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(shared->mu);
                answer = shared->answer;
            }
            if (!answer) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(answer.has_value()) << c.command;
        EXPECT_EQ(answer->ok, c.ok) << c.command << " " << c.args.dump();
        if (c.ok) {
            EXPECT_EQ(answer->payload, json(nullptr)) << c.command;
        } else if (c.error) {
            EXPECT_EQ(answer->payload, json(c.error)) << c.command << " " << c.args.dump();
        } else {
            EXPECT_TRUE(answer->payload.is_string() && !answer->payload.get<std::string>().empty()) << c.command;
        }
    }
    // No command in the list writes to the log.
    EXPECT_FALSE(std::filesystem::exists(vn::log_dir() / "mem-watch.log"));
}

}  // namespace
