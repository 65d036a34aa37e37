// The pipe protocol against a fake browser end: framing, replies by id, events, bad input, a closing pipe.
#include "webview/cdp_connection.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "base/main_thread.h"
#include "support/loop.h"

using nlohmann::json;
using vn::test::run_until;
using vn::webview::CdpConnection;
using vn::webview::CdpReply;

namespace {

struct FakeBrowser {
    int to_host[2];
    int from_host[2];
    std::unique_ptr<CdpConnection> conn;
    FakeBrowser() {
        EXPECT_EQ(pipe(to_host), 0);
        EXPECT_EQ(pipe(from_host), 0);
        conn = std::make_unique<CdpConnection>(vn::UniqueFd(from_host[1]), vn::UniqueFd(to_host[0]));
    }
    ~FakeBrowser() {
        conn.reset();
        ::close(to_host[1]);
        ::close(from_host[0]);
    }
    void write_raw(const std::string& bytes) {
        ASSERT_EQ(::write(to_host[1], bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    // Reads one NUL-ended message the host sent.
    json read_message() {
        std::string s;
        char c;
        while (::read(from_host[0], &c, 1) == 1 && c != '\0') s.push_back(c);
        return json::parse(s);
    }
};

}  // namespace

TEST(CdpConnection, RepliesFindTheirCallByIdAcrossSplitChunks) {
    FakeBrowser b;
    std::vector<std::string> got;
    b.conn->send("A.one", json::object(), "", [&](const CdpReply& r) { got.push_back("one:" + r.value().dump()); });
    b.conn->send("A.two", json{{"x", 1}}, "S1", [&](const CdpReply& r) { got.push_back("two:" + r.error().message); });
    json m1 = b.read_message();
    json m2 = b.read_message();
    EXPECT_EQ(m1["method"], "A.one");
    EXPECT_FALSE(m1.contains("sessionId"));
    EXPECT_EQ(m2["sessionId"], "S1");
    EXPECT_EQ(m2["params"]["x"], 1);
    std::string r2 = json{{"id", m2["id"]}, {"error", {{"code", -32000}, {"message", "nope"}}}}.dump();
    std::string r1 = json{{"id", m1["id"]}, {"result", {{"v", 5}}}}.dump();
    std::string wire = r2 + '\0' + r1 + '\0';
    b.write_raw(wire.substr(0, 7));
    ASSERT_FALSE(run_until([&] { return !got.empty(); }, std::chrono::milliseconds(200)));
    b.write_raw(wire.substr(7));
    ASSERT_TRUE(run_until([&] { return got.size() == 2; }));
    EXPECT_EQ(got[0], "two:nope");
    EXPECT_EQ(got[1], "one:{\"v\":5}");
}

// What a caller gets for each shape of reply: the result as the browser sent it, an empty object for none, and the
// error's message, or the whole error where it has no message.
TEST(CdpConnection, ReplyShapesGiveTheirResultOrTheirError) {
    struct Case {
        const char* reply;   // the reply's members besides its id
        const char* result;  // JSON of what the caller gets, or nullptr for a failure
        const char* error;
    };
    const Case cases[] = {
        {R"("result":{"a":[1,"x"],"b":{"c":null}})", R"({"a":[1,"x"],"b":{"c":null}})", nullptr},
        {R"("result":{})", "{}", nullptr},
        {R"("sessionId":"S")", "{}", nullptr},
        {R"("result":7)", "7", nullptr},
        {R"("error":{"code":-32601,"message":"no such method"})", nullptr, "no such method"},
        {R"("error":{"code":-32000,"message":""})", nullptr, "DevTools call failed"},
        {R"("error":{"code":-1})", nullptr, R"({"code":-1})"},
        {R"("error":"plain","result":{"a":1})", nullptr, R"("plain")"},
    };
    FakeBrowser b;
    std::vector<std::optional<CdpReply>> got(std::size(cases));
    std::string wire;
    for (size_t i = 0; i < std::size(cases); ++i) {
        b.conn->send("A.m", json::object(), "", [&got, i](const CdpReply& r) { got[i] = r; });
        wire += "{\"id\":" + b.read_message()["id"].dump() + "," + cases[i].reply + "}" + '\0';
    }
    b.write_raw(wire);
    ASSERT_TRUE(run_until([&] { return got.back().has_value(); }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].reply);
        ASSERT_TRUE(got[i].has_value());
        if (cases[i].result) {
            ASSERT_TRUE(got[i]->ok()) << got[i]->error().message;
            EXPECT_EQ(got[i]->value(), json::parse(cases[i].result));
        } else {
            ASSERT_FALSE(got[i]->ok());
            EXPECT_EQ(got[i]->error().message, cases[i].error);
        }
    }
}

TEST(CdpConnection, BadMessagesAndUnknownRepliesAreDroppedEventsDelivered) {
    FakeBrowser b;
    std::vector<std::string> events;
    b.conn->set_event_handler([&](const std::string& s, const std::string& m, const json& p) {
        events.push_back(s + "|" + m + "|" + p.dump());
    });
    std::string wire;
    for (std::string m :
         {std::string("not json"), std::string("[1,2]"), std::string("{\"id\":999,\"result\":{}}"),
          std::string("{\"id\":\"x\"}"), std::string("{\"method\":\"E.x\",\"params\":{\"a\":1},\"sessionId\":\"S\"}"),
          std::string("{\"method\":\"E.z\",\"params\":5}"), std::string("{\"method\":\"E.z\",\"params\":[]}"),
          std::string("{\"method\":\"E.y\"}")}) {
        wire += m;
        wire.push_back('\0');
    }
    b.write_raw(wire);
    ASSERT_TRUE(run_until([&] { return events.size() == 2; }));
    EXPECT_EQ(events[0], "S|E.x|{\"a\":1}");
    EXPECT_EQ(events[1], "|E.y|{}");
    EXPECT_FALSE(b.conn->closed());
}

TEST(CdpConnection, ClosingPipeFailsPendingCallsAndLaterOnes) {
    FakeBrowser b;
    std::string err;
    bool closed = false;
    b.conn->set_closed_handler([&] { closed = true; });
    b.conn->send("A.one", json::object(), "", [&](const CdpReply& r) { err = r.ok() ? "ok" : r.error().message; });
    ::close(b.to_host[1]);
    b.to_host[1] = ::dup(b.from_host[0]);  // keep the destructor's close harmless
    ASSERT_TRUE(run_until([&] { return closed && !err.empty(); }));
    EXPECT_NE(err, "ok");
    std::string later;
    b.conn->send("A.two", json::object(), "", [&](const CdpReply& r) { later = r.ok() ? "ok" : r.error().message; });
    ASSERT_TRUE(run_until([&] { return !later.empty(); }));
    EXPECT_NE(later, "ok");
    EXPECT_FALSE(b.conn->call_sync("A.three", json::object(), "").ok());
}

TEST(CdpConnection, WaitingCallHandsOnEventsInWireOrderAroundItsReply) {
    FakeBrowser b;
    std::vector<std::string> seen;
    b.conn->set_event_handler([&](const std::string&, const std::string& m, const json&) { seen.push_back(m); });
    // The fake browser answers from a thread: an event, then the reply, then another event.
    std::thread t([&] {
        json m = b.read_message();
        std::string wire = std::string("{\"method\":\"E.before\"}") + '\0' +
                           json{{"id", m["id"]}, {"result", {{"ok", true}}}}.dump() + '\0' +
                           "{\"method\":\"E.after\"}" + '\0';
        b.write_raw(wire);
    });
    CdpReply r = b.conn->call_sync("A.sync", json::object(), "", std::chrono::seconds(20));
    seen.push_back("returned");
    t.join();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value(), (json{{"ok", true}}));
    ASSERT_TRUE(run_until([&] { return seen.size() == 3; }));
    // What came before the reply was handled while the call waited; what came with it may be handled before
    // the call returns or after, but never before what preceded it.
    EXPECT_EQ(seen.front(), "E.before");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "E.after"), 1);
}

TEST(CdpConnection, TheLoopGoesOnWhileACallWaitsForAnAnswerHeldBack) {
    FakeBrowser b;
    std::vector<std::string> ran;
    auto has = [&](const std::string& what) { return std::find(ran.begin(), ran.end(), what) != ran.end(); };
    // The browser holds its answer back until a timer, a closure posted from another thread and an event that
    // itself asks the browser something have all run: the call can only return if the loop turned meanwhile.
    std::atomic<bool> release{false};
    b.conn->set_event_handler([&](const std::string&, const std::string& m, const json&) {
        ran.push_back(m);
        CdpReply inner = b.conn->call_sync("A.inner", json::object(), "", std::chrono::seconds(20));
        ran.push_back(inner.ok() ? "inner answered" : "inner: " + inner.error().message);
    });
    std::thread browser([&] {
        json outer = b.read_message();
        b.write_raw(json{{"method", "E.asks"}}.dump() + '\0');
        json inner = b.read_message();
        b.write_raw(json{{"id", inner["id"]}, {"result", json::object()}}.dump() + '\0');
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!release && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        b.write_raw(json{{"id", outer["id"]}, {"result", {{"late", true}}}}.dump() + '\0');
    });
    g_timeout_add(
        10,
        [](gpointer p) -> gboolean {
            static_cast<std::vector<std::string>*>(p)->push_back("timer");
            return G_SOURCE_REMOVE;
        },
        &ran);
    std::thread([&] { vn::post([&] { ran.push_back("posted"); }); }).join();
    CdpReply r = [&] {
        vn::test::Watch watch([&] {
            if (has("timer") && has("posted") && has("inner answered")) release = true;
        });
        return b.conn->call_sync("A.outer", json::object(), "", std::chrono::seconds(30));
    }();
    browser.join();
    EXPECT_TRUE(release) << "the loop stood still while the call waited";
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value(), (json{{"late", true}}));
    EXPECT_TRUE(has("E.asks"));
}

TEST(CdpConnection, BlockingCallTimesOutAndTheLateReplyIsDropped) {
    FakeBrowser b;
    CdpReply r = b.conn->call_sync("A.slow", json::object(), "", std::chrono::milliseconds(100));
    EXPECT_FALSE(r.ok());
    json m = b.read_message();
    b.write_raw(json{{"id", m["id"]}, {"result", json::object()}}.dump() + '\0');
    vn::test::run_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(b.conn->closed());
}

// The calls a session's end leaves unanswered fail, once each and on the loop; the other sessions' calls and the
// browser's own wait for their replies, and a reply that comes late for a failed call is dropped.
TEST(CdpConnection, EndingASessionFailsOnlyItsWaitingCalls) {
    FakeBrowser b;
    std::vector<std::string> got;
    auto note = [&](const char* name) {
        return [&got, name](const CdpReply& r) {
            got.push_back(std::string(name) + ":" + (r ? r.value().dump() : r.error().message));
        };
    };
    b.conn->send("A.held", json::object(), "S1", note("held"));
    b.conn->send("A.other", json::object(), "S2", note("other"));
    b.conn->send("A.browser", json::object(), "", note("browser"));
    b.conn->send("A.quiet", json::object(), "S1", nullptr);
    const json held = b.read_message(), other = b.read_message(), browser = b.read_message();
    b.conn->fail_session("S1", "the web view is closed");
    EXPECT_TRUE(got.empty()) << "a completion ran inside the call";
    ASSERT_TRUE(run_until([&] { return !got.empty(); }));
    EXPECT_EQ(got, std::vector<std::string>{"held:the web view is closed"});
    std::string wire;
    for (const json* m : {&held, &other, &browser})
        wire += json{{"id", (*m)["id"]}, {"result", {{"n", 1}}}}.dump() + '\0';
    b.write_raw(wire);
    ASSERT_TRUE(run_until([&] { return got.size() == 3; }));
    vn::test::run_for(std::chrono::milliseconds(100));
    EXPECT_EQ(got, (std::vector<std::string>{"held:the web view is closed", "other:{\"n\":1}", "browser:{\"n\":1}"}));
    EXPECT_FALSE(b.conn->closed());
}

// A list of calls goes out at once, in order, on its session, before any reply; the replies, in whatever order
// they come, are handed back in the list's order. After a failure the later calls are not waited for.
TEST(CdpConnection, ListOfCallsGoesOutAtOnceAndEndsAtTheFirstFailure) {
    struct Case {
        const char* name;
        std::vector<const char*> answers;  // per call in the list: "ok", "error" or nullptr (never answered)
        size_t results;                    // how many results come back
    };
    const Case cases[] = {
        {"all answered, in reverse order", {"ok", "ok", "ok"}, 3},
        {"the second fails, the third is never answered", {"ok", "error", nullptr}, 2},
        {"the first fails", {"error", "ok", "ok"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBrowser b;
        // The fake browser reads the whole list before it answers: no call waited for the one before.
        std::thread t([&] {
            std::vector<json> got;
            for (size_t i = 0; i < c.answers.size(); ++i) got.push_back(b.read_message());
            std::string wire;
            for (size_t i = got.size(); i-- > 0;) {
                EXPECT_EQ(got[i]["method"], "A.m" + std::to_string(i));
                EXPECT_EQ(got[i]["sessionId"], "S");
                if (!c.answers[i]) continue;
                const json reply = std::string(c.answers[i]) == "ok"
                                       ? json{{"id", got[i]["id"]}, {"result", {{"n", i}}}}
                                       : json{{"id", got[i]["id"]}, {"error", {{"code", -1}, {"message", "no"}}}};
                wire += reply.dump() + '\0';
            }
            b.write_raw(wire);
        });
        std::vector<std::pair<std::string, json>> calls;
        for (size_t i = 0; i < c.answers.size(); ++i) calls.emplace_back("A.m" + std::to_string(i), json::object());
        auto results = b.conn->call_all_sync(calls, "S", std::chrono::seconds(20));
        t.join();
        ASSERT_EQ(results.size(), c.results);
        for (size_t i = 0; i < results.size(); ++i) {
            if (std::string(c.answers[i]) == "ok") {
                ASSERT_TRUE(results[i].ok()) << results[i].error().message;
                EXPECT_EQ(results[i].value(), (json{{"n", i}}));
            } else {
                EXPECT_FALSE(results[i].ok());
            }
        }
    }
}

// A list that is not answered in time ends with the first call that is missing; late replies are dropped.
TEST(CdpConnection, ListOfCallsTimesOutAtTheFirstMissingReply) {
    FakeBrowser b;
    auto results = b.conn->call_all_sync({{"A.one", json::object()}, {"A.two", json::object()}}, "",
                                         std::chrono::milliseconds(100));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok());
    EXPECT_NE(results[0].error().message.find("A.one"), std::string::npos) << results[0].error().message;
    for (int i = 0; i < 2; ++i) {
        json m = b.read_message();
        b.write_raw(json{{"id", m["id"]}, {"result", json::object()}}.dump() + '\0');
    }
    vn::test::run_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(b.conn->closed());
}

namespace {

// Writes from a thread of its own: a pipe holds only 64 KiB, and the host reads it on the loop.
class Writer {
public:
    Writer(FakeBrowser& b, std::string wire)
        : thread_([&b, wire = std::move(wire)] {
              size_t off = 0;
              while (off < wire.size()) {
                  ssize_t n = ::write(b.to_host[1], wire.data() + off, std::min<size_t>(wire.size() - off, 1 << 16));
                  if (n <= 0) return;
                  off += static_cast<size_t>(n);
              }
          }) {}
    ~Writer() { thread_.join(); }

private:
    std::thread thread_;
};

std::string framed(const json& m) { return m.dump() + '\0'; }

}  // namespace

TEST(CdpConnection, MessagesOverTheLimitAreDroppedWhileReadAndReportedOnce) {
    FakeBrowser b;
    constexpr size_t limit = 1 << 20;
    b.conn->set_message_limit(limit);
    std::vector<std::string> events, reports;
    b.conn->set_event_handler([&](const std::string&, const std::string& m, const json&) { events.push_back(m); });
    b.conn->set_drop_report([&](const std::string& note) { reports.push_back(note); });
    std::string big_answer, ok_answer;
    b.conn->send("A.big", json::object(), "",
                 [&](const CdpReply& r) { big_answer = r.ok() ? "ok" : r.error().message; });
    b.conn->send("A.ok", json::object(), "",
                 [&](const CdpReply& r) { ok_answer = r.ok() ? r.value().dump() : "failed"; });
    json big_call = b.read_message();
    json ok_call = b.read_message();
    const std::string huge(3 * limit, 'x');
    std::string wire = framed({{"method", "E.huge"}, {"params", {{"s", huge}}}, {"sessionId", "S"}}) +
                       framed({{"method", "E.small"}, {"params", json::object()}}) +
                       framed({{"id", big_call["id"]}, {"result", {{"s", huge}}}}) +
                       // Just over the limit, then right at it: the limit counts the text without its NUL.
                       framed({{"method", "E.over"}, {"params", {{"s", std::string(limit, 'y')}}}}) +
                       framed({{"method", "E.fits"}, {"params", {{"s", std::string(limit - 37, 'z')}}}}) +
                       framed({{"id", ok_call["id"]}, {"result", {{"v", 1}}}});
    Writer writer(b, wire);
    ASSERT_TRUE(run_until([&] { return !ok_answer.empty() && !big_answer.empty(); }));
    EXPECT_EQ(ok_answer, "{\"v\":1}");
    EXPECT_NE(big_answer.find("larger than 1 MiB"), std::string::npos) << big_answer;
    EXPECT_EQ(events, (std::vector<std::string>{"E.small", "E.fits"}));
    EXPECT_EQ(b.conn->oversized_dropped(), 3u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("E.huge"), std::string::npos) << reports[0];
    EXPECT_FALSE(b.conn->closed());
}

TEST(CdpConnection, BlockingCallWhoseReplyIsOverTheLimitFailsAndLaterMessagesArrive) {
    FakeBrowser b;
    b.conn->set_message_limit(1 << 20);
    std::vector<std::string> events;
    b.conn->set_event_handler([&](const std::string&, const std::string& m, const json&) { events.push_back(m); });
    std::thread t([&] {
        json m = b.read_message();
        std::string wire =
            framed({{"id", m["id"]}, {"result", {{"s", std::string(2 << 20, 'x')}}}}) + framed({{"method", "E.after"}});
        size_t off = 0;
        while (off < wire.size()) {
            ssize_t n = ::write(b.to_host[1], wire.data() + off, wire.size() - off);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    });
    CdpReply r = b.conn->call_sync("A.sync", json::object(), "", std::chrono::seconds(20));
    // The rest of the dropped reply is read by the loop.
    bool arrived = run_until([&] { return !events.empty(); });
    t.join();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("larger than"), std::string::npos) << r.error().message;
    ASSERT_TRUE(arrived);
    EXPECT_EQ(events, std::vector<std::string>{"E.after"});
}

TEST(CdpConnection, EventsNobodyHandlesAreSkippedBeforeParsing) {
    FakeBrowser b;
    std::vector<std::string> events;
    b.conn->set_event_handler([&](const std::string& s, const std::string& m, const json& p) {
        events.push_back(s + "|" + m + "|" + p.dump());
    });
    b.conn->set_event_filter([](std::string_view session, std::string_view method) {
        return session == "OWN" && method.starts_with("Want.");
    });
    std::string wire;
    for (std::string m : {
             R"({"method":"Want.a","params":{"n":1},"sessionId":"OWN"})",
             R"({"method":"Runtime.consoleAPICalled","params":{"args":[{"value":"flood"}]},"sessionId":"OWN"})",
             R"({"method":"Want.a","params":{"n":2},"sessionId":"FOREIGN"})",
             R"({"method":"Want.b","params":{}})",
             // Not understood by the quick look: parsed in full and handed on, as before.
             R"({"method":"Want.\u0063","params":{},"sessionId":"OWN"})",
             R"({"method":"Network.dataReceived","params":{"x":[1,2,3]},"sessionId":"OWN"})",
             R"({"method":"Want.a","params":{"n":3},"sessionId":"OWN"})",
         }) {
        wire += m;
        wire.push_back('\0');
    }
    b.write_raw(wire);
    ASSERT_TRUE(run_until([&] { return events.size() == 3; }));
    EXPECT_EQ(events[0], "OWN|Want.a|{\"n\":1}");
    EXPECT_EQ(events[1], "OWN|Want.c|{}");
    EXPECT_EQ(events[2], "OWN|Want.a|{\"n\":3}");
    EXPECT_EQ(b.conn->events_skipped(), 4u);
}
