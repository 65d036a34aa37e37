/*
 * Tests the process snapshot and read_process against a live process tree. The fixture forks a
 * child, which forks a grandchild; both pause until killed, and the grandchild's pid comes back
 * through a pipe. The tests check that a full refresh sees parent links and resident memory, and
 * that a refresh limited to given pids holds only those that exist. They also check that kill acts
 * only on pids the snapshot holds and returns once the process can no longer be read, and that pid
 * 0 is never read.
 */
#include "sysinfo/process_info.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace vn {
namespace {

// A child that starts a grandchild of its own; both wait until killed.
class ChildTree : public ::testing::Test {
protected:
    // Only the child learns the grandchild's pid from fork, so it is sent over the pipe; the
    // blocking read below also makes sure both processes exist before a test starts.
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        child_ = fork();
        ASSERT_GE(child_, 0);
        // The child never returns into gtest code: it forks, reports the pid and then sleeps in
        // pause until SIGKILL.
        if (child_ == 0) {
            close(fds[0]);
            const pid_t grandchild = fork();
            if (grandchild == 0) {
                for (;;) pause();
            }
            (void)!write(fds[1], &grandchild, sizeof grandchild);
            for (;;) pause();
        }
        close(fds[1]);
        // A short read fails the setup; TearDown still runs, and grandchild_ stays -1, so it is
        // skipped there.
        ASSERT_EQ(read(fds[0], &grandchild_, sizeof grandchild_), static_cast<ssize_t>(sizeof grandchild_));
        close(fds[0]);
    }
    void TearDown() override {
        // The guards matter because kill(-1) would signal every process the user may signal. The
        // grandchild is not this process's child, so only the child is waited for.
        if (grandchild_ > 0) ::kill(grandchild_, SIGKILL);
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
    }

    pid_t child_ = -1;
    pid_t grandchild_ = -1;
};

TEST_F(ChildTree, FullRefreshSeesParentsAndMemory) {
    auto snap = new_process_snapshot();
    snap->refresh_all();
    const auto self = snap->find(getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parent_pid, static_cast<std::uint32_t>(getppid()));
    // More than 1 MiB resident, read for this very process.
    EXPECT_GT(self->working_set, 1024u * 1024u) << "resident set of this test process";
    const auto child = snap->find(child_);
    const auto grandchild = snap->find(grandchild_);
    ASSERT_TRUE(child && grandchild);
    EXPECT_EQ(child->parent_pid, static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(grandchild->parent_pid, static_cast<std::uint32_t>(child_));
    const auto all = snap->processes();
    // A full listing must reach beyond this process tree; pid 1 exists on any Linux system.
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const ProcessRecord& p) { return p.pid == 1; }));
}

TEST_F(ChildTree, LimitedRefreshFindsExactlyTheLiveOnes) {
    auto snap = new_process_snapshot();
    // Far above the largest pid Linux hands out, so it can never name a live process.
    const std::uint32_t gone = 4000000000u;
    snap->refresh({static_cast<std::uint32_t>(child_), gone});
    EXPECT_TRUE(snap->find(child_));
    EXPECT_FALSE(snap->find(gone));
    EXPECT_FALSE(snap->find(grandchild_)) << "not asked for";
    // Exactly one record: the child, the only requested pid that exists.
    EXPECT_EQ(snap->processes().size(), 1u);
}

TEST_F(ChildTree, KillIsForcedAndWaitsUntilTheProcessIsGone) {
    auto snap = new_process_snapshot();
    // The snapshot is still empty here, so kill must refuse.
    EXPECT_FALSE(snap->kill(grandchild_)) << "only processes the snapshot holds";
    snap->refresh({static_cast<std::uint32_t>(grandchild_), static_cast<std::uint32_t>(child_)});
    ::kill(child_, SIGSTOP);  // a stopped process still dies of a forced kill
    EXPECT_TRUE(snap->kill(grandchild_));
    EXPECT_FALSE(read_process(grandchild_)) << "gone when kill returns";
    EXPECT_TRUE(snap->kill(child_));
    // child_ is this process's child, so it stays a zombie until TearDown reaps it; read_process
    // must already report nothing.
    EXPECT_FALSE(read_process(child_)) << "a zombie has ended";
    // A refresh after the kill drops the dead pid from the snapshot.
    snap->refresh({static_cast<std::uint32_t>(child_)});
    EXPECT_FALSE(snap->find(child_));
}

// Pid 0 never names a process.
TEST(ProcessInfo, NoProcessZero) { EXPECT_FALSE(read_process(0)); }

}  // namespace
}  // namespace vn
