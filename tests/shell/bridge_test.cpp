// The host side of the page bridge: origin test, messages, answers, argument errors.
#include "shell/bridge.h"
#include "shell/arguments.h"

#include <cstdint>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

using namespace vn::shell;
using nlohmann::json;

// A URL is local only with the scheme http, exactly this host and no port; a path, a query or a
// fragment right after the host is allowed. A longer host, a subdomain, https, a port, other
// schemes and the empty string are refused.
TEST(Bridge, OriginTestIsExact) {
    struct Case {
        const char* url;
        bool local;
    } cases[] = {
        {"http://vantrel.localhost", true},
        {"http://vantrel.localhost/", true},
        {"http://vantrel.localhost/index.html?x=1", true},
        {"http://vantrel.localhost#a", true},
        {"http://vantrel.localhost.example.com/", false},
        {"https://vantrel.localhost/", false},
        {"http://vantrel.localhost:8080/", false},
        {"http://x.vantrel.localhost/", false},
        {"data:text/html,hi", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_local_origin_url(c.url), c.local) << c.url;
}

// A message needs an "id" that is a positive JSON integer and a non-empty string "cmd". "args" may
// be absent, which yields an empty object, but if present it must be an object. Each string in the
// loop breaks one of these rules.
TEST(Bridge, MessagesAreReadStrictly) {
    auto ok = parse_bridge_message(R"({"id":3,"cmd":"client_log","args":{"msg":"x"}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->id, 3u);
    EXPECT_EQ(ok->command, "client_log");
    EXPECT_EQ(ok->args, json({{"msg", "x"}}));
    auto no_args = parse_bridge_message(R"({"id":4,"cmd":"hide_to_tray"})");
    ASSERT_TRUE(no_args);
    EXPECT_TRUE(no_args->args.is_object() && no_args->args.empty());
    for (const char* bad : {"", "x", "[]", R"({"cmd":"a"})", R"({"id":0,"cmd":"a"})", R"({"id":-1,"cmd":"a"})",
                            R"({"id":"1","cmd":"a"})", R"({"id":1})", R"({"id":1,"cmd":""})", R"({"id":1,"cmd":5})",
                            R"({"id":1,"cmd":"a","args":[1]})", R"({"id":1,"cmd":"a","args":"s"})"}) {
        EXPECT_FALSE(parse_bridge_message(bad)) << bad;
    }
}

// The args value sits inside two objects, and 126 nested arrays in it pass while 127 fail. A
// million levels, of arrays or of objects, must be refused without exhausting the stack.
TEST(Bridge, DeeplyNestedMessagesAreRefusedWithoutExhaustingTheStack) {
    auto message = [](const std::string& args) { return R"({"id":5,"cmd":"echo","args":{"a":)" + args + "}}"; };
    auto nested = [](size_t depth, char open, char close, const std::string& inner) {
        std::string s;
        // Arrays nest as bare brackets; objects nest as {"k": per level, so every level is
        // well-formed JSON up to the inner value.
        for (size_t i = 0; i < depth; ++i) s += open == '{' ? std::string("{\"k\":") : std::string(1, open);
        s += inner;
        return s + std::string(depth, close);
    };
    struct Case {
        std::string name;
        std::string payload;
        bool accepted;
    };
    // Brackets inside a string literal, including those after an escaped quote, must not count as
    // depth; a string left open is still refused.
    const std::string brackets_in_text(200000, '[');
    const Case cases[] = {
        {"arrays, as deep as a call may go", message(nested(126, '[', ']', "1")), true},
        {"arrays, one level more", message(nested(127, '[', ']', "1")), false},
        {"arrays, a million levels", message(nested(1000000, '[', ']', "")), false},
        {"objects, a million levels", message(nested(1000000, '{', '}', "1")), false},
        {"brackets inside a string", message("\"" + brackets_in_text + "\""), true},
        {"brackets after an escaped quote", message("\"\\\"" + brackets_in_text + "\""), true},
        {"a string that never ends", message("\"" + brackets_in_text), false},
    };
    for (const auto& c : cases) {
        auto m = parse_bridge_message(c.payload);
        EXPECT_EQ(bool(m), c.accepted) << c.name;
        if (m) {
            EXPECT_EQ(m->command, "echo") << c.name;
        }
        // parse_page_json must agree with parse_bridge_message on each case: its result is
        // discarded exactly when the message is refused.
        EXPECT_EQ(parse_page_json(c.payload).is_discarded(), !c.accepted) << c.name;
    }
}

TEST(Bridge, EventsCarryTheirPayloadAsALiteral) {
    // The event name and payload appear as JSON string literals in a call of __VANTREL_EVENT__.
    std::string e = event_script("mem-debug", json("procs=3 total=10MB"));
    EXPECT_NE(e.find("__VANTREL_EVENT__(\"mem-debug\",\"procs=3 total=10MB\")"), std::string::npos) << e;
}

TEST(Bridge, ShellCommandNamesSplitIntoGroupAndCommand) {
    // A shell command has the form "plugin:<group>|<command>". Names without the prefix, without
    // '|', or with an empty group or command split to nothing.
    auto n = split_shell_command("plugin:window|close");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->group, "window");
    EXPECT_EQ(n->command, "close");
    for (const char* own : {"client_log", "plugin:window", "plugin:|x", "plugin:x|", "window|close"})
        EXPECT_FALSE(split_shell_command(own)) << own;
}

TEST(Bridge, ArgumentErrorsNameTheKeyAndTheCommand) {
    // Errors read "invalid args `key` for command `name`: reason". Key lookup is case-sensitive,
    // and 1.5 is refused as an integer but read as a number.
    json args = {{"slug", "a"}, {"muted", "yes"}, {"n", 1.5}};
    EXPECT_EQ(arg_string(args, "slug", "open_live_view").value(), "a");
    auto missing = arg_string(args, "url", "open_live_view");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "invalid args `url` for command `open_live_view`: missing required key url");
    auto wrong = arg_bool(args, "muted", "open_live_view");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().message.find("`muted`"), std::string::npos);
    EXPECT_NE(wrong.error().message.find("`open_live_view`"), std::string::npos);
    EXPECT_NE(wrong.error().message.find("expected a boolean"), std::string::npos);
    EXPECT_FALSE(arg_string(args, "Slug", "open_live_view"));  // keys are case-sensitive
    EXPECT_FALSE(arg_integer(args, "n", "x"));
    EXPECT_DOUBLE_EQ(arg_number(args, "n", "x").value(), 1.5);
}

TEST(Bridge, IntegerArgumentsOutsideTheSignedRangeAreRefusedNotWrapped) {
    struct Case {
        json value;
        std::optional<std::int64_t> read;
    } cases[] = {
        {json(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::max()},
        {json(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min()},
        {json(std::uint64_t{1} << 63), std::nullopt},
        {json(std::numeric_limits<std::uint64_t>::max()), std::nullopt},  // would read as -1
        {json(7.0), 7},
    };
    for (const auto& c : cases) {
        auto r = arg_integer(json{{"code", c.value}}, "code", "plugin:process|exit");
        ASSERT_EQ(bool(r), c.read.has_value()) << c.value;
        if (r) {
            EXPECT_EQ(r.value(), *c.read) << c.value;
        } else {
            EXPECT_EQ(r.error().message,
                      "invalid args `code` for command `plugin:process|exit`: the integer is out of range");
        }
    }
}
