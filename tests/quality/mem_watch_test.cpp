#include "quality/mem_watch.h"

#include <gtest/gtest.h>

#include "fake_snapshot.h"

namespace vn {
namespace {

using namespace std::chrono;

TEST(MemWatchLimit, PerClientLimit) {
    EXPECT_EQ(memory_limit_mb(6000), 5488u);
    EXPECT_EQ(memory_limit_mb(1536 * 7), 4096u);
    EXPECT_EQ(memory_limit_mb(1536 * 3 + 1535), 5631u);
    EXPECT_EQ(memory_limit_mb(0), 4096u);
    EXPECT_EQ(memory_limit_mb(4294967295u), 4096u + 4294967295u % 1536);
    EXPECT_EQ(MemWatch(6000).limit_line(), "mem-watch: limite deste cliente = 5488MB");
}

struct Events : MemWatchEffects {
    std::vector<std::string> seen;
    void emit_mem_debug(const std::string& text) override { seen.push_back("mem-debug " + text); }
    void emit_mem_reload(std::uint64_t mb) override { seen.push_back("mem-reload " + std::to_string(mb)); }
    void reload_main_page() override { seen.push_back("reload"); }
    void log(const std::string& line) override { seen.push_back("log " + line); }
};

class MemWatchPass : public ::testing::Test {
protected:
    static constexpr std::uint32_t kOwn = 6000;  // limit 5488 MB
    static constexpr std::uint64_t kLimit = 5488ull * 1048576;

    MemWatchPass() : watch_(kOwn, [this] { return now_; }) {}

    std::vector<std::string> pass(const std::vector<ProcessEntry>& reply, std::uint32_t browser = 0) {
        events_.seen.clear();
        watch_.pass(reply, snap_, browser, events_);
        return events_.seen;
    }

    steady_clock::time_point now_ = steady_clock::time_point{} + hours(5);
    test::FakeSnapshot snap_;
    Events events_;
    MemWatch watch_;
};

TEST_F(MemWatchPass, ExactlyTheLimitDoesNothingOneByteMoreKills) {
    snap_.add(kOwn, 1, kLimit - 3000);
    snap_.add(100, kOwn, 1000);  // browser
    snap_.add(101, 100, 2000);   // renderer
    snap_.add(102, 100, 0);      // renderer
    const std::vector<ProcessEntry> reply = {{100, 0}, {101, 1}, {102, 1}, {103, 1}};
    now_ += milliseconds(20500);
    EXPECT_EQ(pass(reply),
              (std::vector<std::string>{"mem-debug procs=4 total=5488MB", "log up=20s procs=4 total=5488MB"}));
    EXPECT_EQ(snap_.calls, (std::vector<std::string>{"refresh 100,101,102,103,6000,"}));

    snap_.live[kOwn].working_set += 1;
    snap_.calls.clear();
    now_ += seconds(300);
    EXPECT_EQ(pass(reply),
              (std::vector<std::string>{
                  "mem-debug procs=4 total=5488MB", "log up=320s procs=4 total=5488MB",
                  "log >>> KILL renderer [Pid(101), Pid(102), Pid(103)] total=5488MB (ProcessFailed recarrega)"}));
    // 103 is listed but not held by the snapshot, so it is not killed; no refresh between the kills.
    EXPECT_EQ(snap_.calls, (std::vector<std::string>{"refresh 100,101,102,103,6000,", "kill 101", "kill 102"}));
}

TEST_F(MemWatchPass, ActionGuardOfSixHundredSeconds) {
    snap_.add(kOwn, 1, kLimit + 1);
    snap_.add(101, 1, 0);
    const std::vector<ProcessEntry> reply = {{101, 1}};
    EXPECT_EQ(pass(reply).size(), 3u);
    snap_.add(101, 1, 0);  // the renderer came back
    now_ += seconds(300);
    EXPECT_EQ(pass(reply),
              (std::vector<std::string>{"mem-debug procs=2 total=5488MB", "log up=300s procs=2 total=5488MB"}))
        << "a second pass within 600 s neither acts nor says so";
    now_ += seconds(299) + milliseconds(999);
    EXPECT_EQ(pass(reply).size(), 2u);
    now_ += milliseconds(1);
    EXPECT_EQ(pass(reply).size(), 3u) << "600.000 s after the action it acts again";
}

TEST_F(MemWatchPass, EmptyReplyMeasuresTheTreeAndReloads) {
    snap_.add(kOwn, 1, 3000ull * 1048576);
    snap_.add(200, kOwn, 1000ull * 1048576);  // a child of the host
    snap_.add(201, 200, 1000ull * 1048576);   // its grandchild
    snap_.add(300, 1, 600ull * 1048576);      // the browser, not a child of the host
    snap_.add(301, 300, 1ull * 1048576);
    snap_.add(400, 1, 9000ull * 1048576);  // unrelated
    EXPECT_EQ(pass({}, 300),
              (std::vector<std::string>{"mem-debug procs=5 total=5601MB", "log up=0s procs=5 total=5601MB",
                                        "log >>> RELOAD (location.reload, fallback) total=5601MB", "mem-reload 5601",
                                        "reload"}));
    EXPECT_EQ(snap_.calls, (std::vector<std::string>{"refresh_all"}));
    EXPECT_TRUE(snap_.killed.empty());
}

TEST_F(MemWatchPass, TreeWithoutBrowserIdStartsFromTheOwnProcess) {
    snap_.add(kOwn, 1, 1048576);
    snap_.add(300, 1, 1048576);
    EXPECT_EQ(pass({}, 0)[0], "mem-debug procs=1 total=1MB");
}

TEST_F(MemWatchPass, TreeCountsABrowserIdThatIsGone) {
    snap_.add(kOwn, 1, 1048576);
    EXPECT_EQ(pass({}, 999)[0], "mem-debug procs=2 total=1MB");
}

TEST_F(MemWatchPass, ListWithoutRenderersReloads) {
    snap_.add(kOwn, 1, kLimit + 1);
    snap_.add(100, 1, 0);
    const auto seen = pass({{100, 0}, {150, 4}});
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[2], "log >>> RELOAD (location.reload, fallback) total=5488MB");
    EXPECT_EQ(seen[1], "log up=0s procs=2 total=5488MB") << "ids that are gone are not counted";
}

}  // namespace
}  // namespace vn
