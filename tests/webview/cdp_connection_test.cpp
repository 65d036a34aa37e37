// The pipe protocol against a fake browser end: framing, replies by id, events, bad input, a closing pipe.
#include "webview/cdp_connection.h"

#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/loop.h"

using nlohmann::json;
using vn::test::run_until;
using vn::webview::CallResult;
using vn::webview::CdpConnection;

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
    b.conn->send("A.one", json::object(), "", [&](const CallResult& r) { got.push_back("one:" + r.value()); });
    b.conn->send("A.two", json{{"x", 1}}, "S1",
                 [&](const CallResult& r) { got.push_back("two:" + r.error().message); });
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
    b.conn->send("A.one", json::object(), "", [&](const CallResult& r) { err = r.ok() ? "ok" : r.error().message; });
    ::close(b.to_host[1]);
    b.to_host[1] = ::dup(b.from_host[0]);  // keep the destructor's close harmless
    ASSERT_TRUE(run_until([&] { return closed && !err.empty(); }));
    EXPECT_NE(err, "ok");
    std::string later;
    b.conn->send("A.two", json::object(), "", [&](const CallResult& r) { later = r.ok() ? "ok" : r.error().message; });
    ASSERT_TRUE(run_until([&] { return !later.empty(); }));
    EXPECT_NE(later, "ok");
    EXPECT_FALSE(b.conn->call_sync("A.three", json::object(), "").ok());
}

TEST(CdpConnection, BlockingCallKeepsEarlierEventsForTheLoopInOrder) {
    FakeBrowser b;
    std::vector<std::string> events;
    b.conn->set_event_handler([&](const std::string&, const std::string& m, const json&) { events.push_back(m); });
    // The fake browser answers from a thread: an event, then the reply, then another event.
    std::thread t([&] {
        json m = b.read_message();
        std::string wire = std::string("{\"method\":\"E.before\"}") + '\0' +
                           json{{"id", m["id"]}, {"result", {{"ok", true}}}}.dump() + '\0' +
                           "{\"method\":\"E.after\"}" + '\0';
        b.write_raw(wire);
    });
    CallResult r = b.conn->call_sync("A.sync", json::object(), "", std::chrono::seconds(5));
    t.join();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value(), "{\"ok\":true}");
    EXPECT_TRUE(events.empty());  // nothing ran inside the blocking call
    ASSERT_TRUE(run_until([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"E.before", "E.after"}));
}

TEST(CdpConnection, BlockingCallTimesOutAndTheLateReplyIsDropped) {
    FakeBrowser b;
    CallResult r = b.conn->call_sync("A.slow", json::object(), "", std::chrono::milliseconds(100));
    EXPECT_FALSE(r.ok());
    json m = b.read_message();
    b.write_raw(json{{"id", m["id"]}, {"result", json::object()}}.dump() + '\0');
    vn::test::run_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(b.conn->closed());
}
