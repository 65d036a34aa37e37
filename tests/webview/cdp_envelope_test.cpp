// The quick look at a message's id, method and session: what it finds, and where it gives up so that the caller
// parses the message in full.
#include "webview/cdp_envelope.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

using vn::webview::peek_envelope;

// Each case pairs a message text with what peek_envelope should report; where complete is false
// the peek gave up, and the caller must parse the whole message.
TEST(CdpEnvelope, FindsIdMethodAndSessionOrGivesUp) {
    struct Case {
        const char* name;
        std::string text;
        // Compared only when the case is complete, so a peek that gave up may hold any id.
        std::optional<uint64_t> id;
        const char* method;
        const char* session;
        bool complete;
    };
    // The first case hides "}" and "]" inside a string, so a scan that ignored strings would end
    // the object early and miss the sessionId after params.
    const Case cases[] = {
        {"event_session_last",
         R"({"method":"Runtime.consoleAPICalled","params":{"args":[{"v":"}\"]"}]},"sessionId":"AB"})", std::nullopt,
         "Runtime.consoleAPICalled", "AB", true},
        {"reply", R"({"id":42,"result":{"x":[1,{"y":"{"}]},"sessionId":"S"})", 42, "", "S", true},
        {"browser_event", R"( { "method" : "Target.targetDestroyed" , "params" : { "targetId" : "T" } } )",
         std::nullopt, "Target.targetDestroyed", "", true},
        {"literals_and_numbers", R"({"a":true,"b":null,"c":-1.5e3,"method":"M","d":[]})", std::nullopt, "M", "", true},
        {"escaped_backslash_before_quote", R"({"params":{"s":"a\\"},"method":"M"})", std::nullopt, "M", "", true},
        {"empty_object", "{}", std::nullopt, "", "", true},
        {"truncated_in_params", R"({"method":"M","params":{"s":"abc)", std::nullopt, "M", "", false},
        {"escape_in_method", R"({"method":"M\u0041","sessionId":"S"})", std::nullopt, "", "", false},
        {"escape_in_a_key", R"({"m\u0065thod":"M"})", std::nullopt, "", "", false},
        {"id_not_a_whole_number", R"({"id":1.5,"result":{}})", std::nullopt, "", "", false},
        {"id_too_large", R"({"id":99999999999999999999,"result":{}})", std::nullopt, "", "", false},
        {"trailing_value", R"({"method":"M"} {"method":"N"})", std::nullopt, "M", "", false},
        {"array", "[1,2]", std::nullopt, "", "", false},
        {"not_json", "not json", std::nullopt, "", "", false},
        {"empty", "", std::nullopt, "", "", false},
    };
    for (const auto& c : cases) {
        // Puts the case's name on every failed expectation below.
        SCOPED_TRACE(c.name);
        auto env = peek_envelope(c.text);
        EXPECT_EQ(env.complete, c.complete);
        // A peek that gave up can still have read an id, as the second test shows, so the id is
        // held to the case only when the whole message was read.
        if (c.complete) {
            EXPECT_EQ(env.id, c.id);
        }
        // Method and session are checked even when incomplete: truncated_in_params and
        // trailing_value keep the "M" read before the peek gave up.
        EXPECT_EQ(env.method, c.method);
        EXPECT_EQ(env.session_id, c.session);
    }
}

TEST(CdpEnvelope, ReadsTheHeadOfAMessageCutShort) {
    // What is known of a message that was dropped for its size: only its first bytes were kept.
    auto reply = peek_envelope(R"({"id":7,"result":{"value":"xxxxxxxx)");
    // The id precedes the cut, so it is found although the message is incomplete.
    EXPECT_EQ(reply.id, 7u);
    EXPECT_FALSE(reply.complete);
    auto event = peek_envelope(R"({"method":"Runtime.bindingCalled","params":{"payload":"xxxx)");
    EXPECT_EQ(event.method, "Runtime.bindingCalled");
    // An event carries no id field, so the optional stays empty.
    EXPECT_FALSE(event.id);
}
