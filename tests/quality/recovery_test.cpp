/*
 * Tests the restart guard. parse_last_restart reads a stored count of seconds, restart_elapsed
 * measures the time since it, and accept_restart allows a restart only 300 s or more after the
 * stored one, writing the new time to the last-restart file when it accepts. Further tests cover a
 * marker that is missing, unreadable, a link, a pipe or a folder, the thirty-second renderer kill
 * clock, and kill_hung_renderers against a fake snapshot.
 */
#include "quality/recovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "fake_snapshot.h"
#include "support/temp_dir.h"

namespace vn {
namespace {

TEST(LastRestart, Reading) {
    // Accepted text is optional white space (Unicode white space included), at most one plus sign,
    // then ASCII digits that fit in 64 bits. 18446744073709551615 is UINT64_MAX, so one more
    // overflows and is refused.
    const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
        {"1700000000", 1700000000},
        {" 1700000000\n", 1700000000},
        {"+1700000000", 1700000000},
        {"\t\r\n 42 \r\n", 42},
        {"\xc2\xa0"
         "42"
         "\xe3\x80\x80",
         42},  // no-break space and ideographic space
        {"\xe2\x80\xa8"
         "42"
         "\xc2\x85",
         42},  // line separator and next line
        {"0", 0},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"123456789012345678901", std::nullopt},  // 21 digits
        {"-5", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"++5", std::nullopt},
        {"+ 5", std::nullopt},
        {"12a4", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
        {"\xef\xbc\x91", std::nullopt},  // a full-width digit
        {"\xe2\x80\x8b"
         "42",
         std::nullopt},            // zero-width space is not white space
        {"42\xff", std::nullopt},  // not UTF-8
        {std::string("42\0", 3), std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_last_restart(text), want) << text;
}

TEST(LastRestart, Elapsed) {
    // A missing stored time counts as 0, so the elapsed time is the current time itself. A stored
    // time ahead of now gives 0, not a wrapped huge value.
    EXPECT_EQ(restart_elapsed(1000, std::nullopt), 1000u);
    EXPECT_EQ(restart_elapsed(1000, 700), 300u);
    EXPECT_EQ(restart_elapsed(1000, 1001), 0u);
    EXPECT_EQ(restart_elapsed(0, std::nullopt), 0u);
}

// The marker folder lies two levels below the temporary folder and does not exist at first, so
// accept_restart has to create it.
class RestartGuardFile : public ::testing::Test {
protected:
    void store(const std::string& text) {
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / "last-restart", std::ios::binary) << text;
    }
    std::optional<std::string> stored() {
        std::ifstream in(folder_ / "last-restart", std::ios::binary);
        if (!in) return std::nullopt;
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // dir_ is declared first so that it already exists when folder_ is built from its path.
    test::TempDir dir_;
    const std::filesystem::path folder_ = dir_.path() / "log" / "nested";
};

TEST_F(RestartGuardFile, NoFileRestartsAndWritesNow) {
    EXPECT_TRUE(accept_restart(folder_, 1700000000));
    EXPECT_EQ(stored(), "1700000000");
}

// With 1700000000 stored, 299 s later is refused and 300 s later is accepted, so the limit is
// inclusive. The accepted time replaces the stored one and starts a new 300 s window.
TEST_F(RestartGuardFile, ExactlyThreeHundredSecondsCounts) {
    store("1700000000");
    EXPECT_FALSE(accept_restart(folder_, 1700000299));
    EXPECT_EQ(stored(), "1700000000") << "a refused restart writes nothing";
    EXPECT_TRUE(accept_restart(folder_, 1700000300));
    EXPECT_EQ(stored(), "1700000300");
    EXPECT_FALSE(accept_restart(folder_, 1700000301)) << "a second death soon after is suppressed";
}

TEST_F(RestartGuardFile, UnreadableContentCountsAsNoRestart) {
    // Each of these texts fails parse_last_restart, so the file counts as absent and is
    // overwritten with the new time.
    for (const char* text : {"", "-5", "12a4", "123456789012345678901", "\xff\xfe"}) {
        store(text);
        EXPECT_TRUE(accept_restart(folder_, 1000)) << text;
        EXPECT_EQ(stored(), "1000");
    }
}

TEST_F(RestartGuardFile, StoredTimeAheadSuppresses) {
    // The stored 5000 lies ahead of 4000, so elapsed is 0 and the restart is refused; from 5300
    // on, 300 s have passed.
    store(" +5000\n");
    EXPECT_FALSE(accept_restart(folder_, 4000));
    EXPECT_FALSE(accept_restart(folder_, 5299));
    EXPECT_TRUE(accept_restart(folder_, 5300));
}

TEST_F(RestartGuardFile, ClockBefore1970WithoutStoredTimeSuppresses) {
    // With no file, a clock of 0 gives an elapsed time of 0, as restart_elapsed(0, nullopt) shows,
    // so even a first restart is refused and nothing is written.
    EXPECT_FALSE(accept_restart(folder_, 0));
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(RestartGuardFile, UnwritableFileStillRestarts) {
    std::filesystem::create_directories(folder_ / "last-restart");  // a folder where the file should be
    EXPECT_TRUE(accept_restart(folder_, 1000));
}

// A link planted at the marker's name is neither read nor written through: it counts as no stored restart,
// the member's file stays as it was, and one line on standard error says why.
TEST_F(RestartGuardFile, APlantedLinkIsNeitherFollowedNorWrittenThrough) {
    std::filesystem::create_directories(folder_);
    const auto target = dir_.path() / "members-file";
    test::write_text(target, "4000");
    std::filesystem::create_symlink(target, folder_ / "last-restart");
    testing::internal::CaptureStderr();
    // The second call is accepted as well, which shows that the first one wrote nothing through
    // the link.
    EXPECT_TRUE(accept_restart(folder_, 4100)) << "the link's target would have suppressed the restart";
    EXPECT_TRUE(accept_restart(folder_, 4200));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(test::read_text(target), "4000");
    EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "last-restart"));
    // The two calls together give exactly one line, and it names the marker's path.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find((folder_ / "last-restart").string()), std::string::npos) << said;
}

// Without LOCALAPPDATA the folders made on the way to the marker are the user's alone.
TEST_F(RestartGuardFile, FoldersMadeInTheStateFolderAreTheUsersAlone) {
    // LOCALAPPDATA is unset only for this test's scope. Both folder_ and its parent are made by
    // accept_restart, so both must get 0700.
    test::ScopedEnv local("LOCALAPPDATA", std::nullopt);
    EXPECT_TRUE(accept_restart(folder_, 1000));
    EXPECT_EQ(stored(), "1000");
    for (const auto& made : {folder_, folder_.parent_path()}) {
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
}

// A pipe in the file's place is neither waited on for reading nor for writing: it counts as no stored
// restart and the restart goes on. Run in a child process so that a hang ends the test instead of it.
TEST_F(RestartGuardFile, PipeInPlaceOfTheFileNeverBlocks) {
    std::filesystem::create_directories(folder_);
    ASSERT_EQ(mkfifo((folder_ / "last-restart").c_str(), 0600), 0);
    // The child reports through its exit code. The parent polls every 10 ms for up to 30 s, so a
    // blocking open on the fifo fails the test instead of hanging it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(accept_restart(folder_, 1000) ? 0 : 1);

    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "accept_restart blocked on the pipe";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the restart goes on";
}

TEST(RendererKillClock, ThirtySecondGuard) {
    using namespace std::chrono;
    RendererKillClock clock;
    const auto t0 = steady_clock::time_point{} + hours(1);
    std::lock_guard lock(clock.mutex);
    EXPECT_TRUE(clock.accept(t0));
    // Refusals do not move the window: 29 s and 29.999 s are both measured from t0, and an accept
    // at 30 s starts a new window, so 59 s is refused and 60 s is accepted.
    EXPECT_FALSE(clock.accept(t0 + seconds(29)));
    EXPECT_FALSE(clock.accept(t0 + milliseconds(29999)));
    EXPECT_TRUE(clock.accept(t0 + seconds(30)));
    EXPECT_FALSE(clock.accept(t0 + seconds(59)));
    EXPECT_TRUE(clock.accept(t0 + seconds(60)));
}

TEST(HungRenderers, KillsFoundRenderersAndListsThemAll) {
    test::FakeSnapshot snap;
    // The fake snapshot holds only 10, 1234 and 2000.
    snap.add(10, 1, 0);
    snap.add(1234, 10, 0);
    snap.add(2000, 10, 0);
    // 5678 has vanished already.
    std::vector<std::string> log;
    kill_hung_renderers({{10, 0}, {1234, 1}, {2000, 4}, {5678, 1}}, snap,
                        [&](std::string_view line) { log.emplace_back(line); });
    // Only the kind-1 ids 1234 and 5678 are refreshed, and only 1234, which the snapshot holds, is
    // killed. 2000 has kind 4 and is never touched, yet the log line lists both renderers.
    EXPECT_EQ(snap.calls, (std::vector<std::string>{"refresh 1234,5678,", "kill 1234"}));
    EXPECT_EQ(snap.killed, (std::vector<std::uint32_t>{1234}));
    EXPECT_EQ(log, (std::vector<std::string>{
                       "!!! renderer travado morto [Pid(1234), Pid(5678)] -> ProcessFailed(kind=1) vai recarregar"}));
}

TEST(HungRenderers, NoRendererInTheList) {
    test::FakeSnapshot snap;
    std::vector<std::string> log;
    // With no kind-1 entry the snapshot is never called, and a single line is logged.
    kill_hung_renderers({{10, 0}, {11, 0}}, snap, [&](std::string_view line) { log.emplace_back(line); });
    EXPECT_TRUE(snap.calls.empty());
    EXPECT_EQ(log, (std::vector<std::string>{"!!! kill: nenhum renderer identificado"}));
}

}  // namespace
}  // namespace vn
