/*
 * Tests on_main, which runs a function returning a Result on the main thread and hands that Result
 * back to its caller. The fixture marks the test's thread as the main one before each test and
 * drains the default GLib context after it, so work one test leaves queued cannot run inside the
 * next. On the main thread the function runs inline. From another thread it runs only when the
 * main loop turns, while the caller waits. When the loop does not turn within the given limit, the
 * caller gets kMainThreadLate and the work still runs later.
 */
#include "base/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "support/loop.h"

namespace vn {
namespace {

using namespace std::chrono_literals;

class OnMainTest : public ::testing::Test {
protected:
    // Called per test, so the thread running each test body is the one on_main treats as the main
    // thread.
    void SetUp() override { set_main_thread(); }
    // Whatever a test left queued runs before the next test starts.
    void TearDown() override {
        // With FALSE the call never blocks and returns whether it dispatched anything, so this
        // stops once nothing is ready.
        while (g_main_context_iteration(nullptr, FALSE)) {}
    }
};

TEST_F(OnMainTest, OnTheMainThreadRunsAtOnceWithoutTheLoop) {
    int runs = 0;
    // No loop turns here, yet runs is already 1 when on_main returns: the call was made inline.
    Result<int> r = on_main([&]() -> Result<int> {
        ++runs;
        return 7;
    });
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value(), 7);

    Result<void> failed = on_main([]() -> Result<void> { return make_error("no window"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "no window");
}

TEST_F(OnMainTest, FromAnotherThreadRunsOnTheMainThreadAndHandsItsResultBack) {
    const auto main_id = std::this_thread::get_id();
    std::optional<Result<std::string>> value;
    std::optional<Result<void>> error;
    std::atomic<bool> finished = false;
    // The caller blocks inside each on_main until the main thread dispatches its work, which
    // happens in run_until below.
    std::thread caller([&] {
        value.emplace(on_main([&]() -> Result<std::string> {
            // The lambda checks its own thread, so reading "done" proves it ran on the main
            // thread.
            if (std::this_thread::get_id() != main_id) return make_error("ran off the main thread");
            return std::string("done");
        }));
        error.emplace(on_main([]() -> Result<void> { return make_error(ErrorKind::already_running, "held"); }));
        finished = true;
    });
    const bool in_time = test::run_until([&] { return finished.load(); });
    // Joined before the asserts, so value and error, written by the caller thread, are read only
    // after it ended.
    caller.join();
    ASSERT_TRUE(in_time);
    ASSERT_TRUE(*value) << value->error().message;
    EXPECT_EQ(value->value(), "done");
    ASSERT_FALSE(*error);
    EXPECT_EQ(error->error().message, "held");
    EXPECT_EQ(error->error().kind, ErrorKind::already_running);
}

TEST_F(OnMainTest, AMainThreadThatDoesNotAnswerInTimeIsAnErrorAndTheWorkMayRunLater) {
    std::atomic<int> runs = 0;
    std::optional<Result<int>> r;
    // The main thread turns no loop until the caller has given up.
    std::thread caller([&] {
        // The main thread sits in join and turns no loop, so on_main gives up after the 50 ms
        // limit.
        r.emplace(on_main(
            [&]() -> Result<int> {
                ++runs;
                return 1;
            },
            50ms));
    });
    caller.join();
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().message, kMainThreadLate);
    // The work is still queued, not dropped.
    EXPECT_EQ(runs.load(), 0);
    // Turning the loop now runs the queued work once, though its caller has gone.
    EXPECT_TRUE(test::run_until([&] { return runs.load() == 1; }));
}

}  // namespace
}  // namespace vn
