#include "main/log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/folders.h"
#include "support/temp_dir.h"

namespace vn {
namespace {

namespace fs = std::filesystem;

TEST(LogDir, FollowsLocalAppDataOnEveryCall) {
    test::TempDir tmp;
    test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    test::ScopedEnv home("HOME", (tmp.path() / "home").string());
    test::ScopedEnv state("XDG_STATE_HOME", std::nullopt);
    const fs::path state_folder = tmp.path() / "home" / ".local" / "state" / "vantrel.desktop";
    struct Case {
        const char* name;
        std::optional<std::string> local;
        fs::path expected;
    };
    const Case cases[] = {
        {"set", std::string("/home/member/.local/share"), "/home/member/.local/share/vantrel.desktop"},
        {"set_with_trailing_slash", std::string("/data/"), "/data/vantrel.desktop"},
        {"empty_is_relative", std::string(""), "vantrel.desktop"},
        {"unset_is_users_state_folder", std::nullopt, state_folder},
        {"not_utf8_is_users_state_folder", std::string("/data/\xc3\x28"), state_folder},
        {"overlong_form_is_not_text", std::string("/data/\xc0\xaf"), state_folder},
        {"lone_surrogate_is_not_text", std::string("/data/\xed\xa0\x80"), state_folder},
        {"utf8_text", std::string("/dados/usu\xc3\xa1rio"), "/dados/usu\xc3\xa1rio/vantrel.desktop"},
    };
    ASSERT_FALSE(app_identifier().has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv local("LOCALAPPDATA", c.local);
        EXPECT_EQ(log_dir(), c.expected);
    }
}

TEST(ProfileFolder, UsersOwnDataFolderWithoutLocalAppDataNeverTheTemporaryOne) {
    test::TempDir tmp;
    test::ScopedEnv tmpdir("TMPDIR", (tmp.path() / "t").string());
    test::ScopedEnv home("HOME", (tmp.path() / "home").string());
    test::ScopedEnv state("XDG_STATE_HOME", std::nullopt);
    const fs::path home_state = tmp.path() / "home" / ".local" / "state" / "vantrel.youtube";
    const fs::path local = tmp.path() / "local";
    const fs::path xdg = tmp.path() / "xdg";
    const fs::path blocked = tmp.path() / "blocked";
    test::write_text(blocked, "a file where a folder should be");
    const fs::path home_share = tmp.path() / "home" / ".local" / "share";
    fs::create_directories(tmp.path() / "t");
    struct Case {
        const char* name;
        std::optional<std::string> local;
        std::optional<std::string> xdg;
        fs::path profile;
        fs::path log;
    };
    const Case cases[] = {
        {"local_set", local.string(), xdg.string(), local / "vantrel.youtube" / "EBWebView", local / "vantrel.youtube"},
        {"local_unset_xdg_set", std::nullopt, xdg.string(), xdg / "vantrel.youtube" / "EBWebView", home_state},
        {"local_unset_xdg_unset", std::nullopt, std::nullopt, home_share / "vantrel.youtube" / "EBWebView", home_state},
        {"local_unset_xdg_relative", std::nullopt, std::string("rel/data"),
         home_share / "vantrel.youtube" / "EBWebView", home_state},
        {"local_not_text", std::string("/data/\xc3\x28"), xdg.string(), xdg / "vantrel.youtube" / "EBWebView",
         home_state},
        // The log keeps its own rule there, and its lines are dropped; the profile must live.
        {"local_a_file", blocked.string(), xdg.string(), xdg / "vantrel.youtube" / "EBWebView",
         blocked / "vantrel.youtube"},
        {"local_a_folder_nobody_may_write", std::string("/proc"), std::nullopt,
         home_share / "vantrel.youtube" / "EBWebView", fs::path("/proc") / "vantrel.youtube"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv local_env("LOCALAPPDATA", c.local);
        test::ScopedEnv xdg_env("XDG_DATA_HOME", c.xdg);
        const fs::path profile = profile_folder("vantrel.youtube");
        EXPECT_EQ(profile, c.profile);
        EXPECT_EQ(log_folder("vantrel.youtube"), c.log);
    }
    // Without a home folder in the environment the account's own one is found; still never a shared folder.
    test::ScopedEnv local_env("LOCALAPPDATA", std::nullopt);
    test::ScopedEnv xdg_env("XDG_DATA_HOME", std::nullopt);
    test::ScopedEnv no_home("HOME", std::nullopt);
    const fs::path account = profile_folder("vantrel.youtube");
    EXPECT_TRUE(account.is_absolute()) << account;
    EXPECT_EQ(account.filename(), "EBWebView");
    EXPECT_EQ(account.parent_path().filename(), "vantrel.youtube");
    EXPECT_NE(account.string().rfind(fs::temp_directory_path().string(), 0), 0u) << account;
}

TEST(ProfileFolder, StoredIdentifierNamesItWhereLocalAppDataCannotBeWritten) {
    test::TempDir tmp;
    test::ScopedEnv local("LOCALAPPDATA", "/proc");
    test::ScopedEnv xdg("XDG_DATA_HOME", tmp.path().string());
    EXPECT_EQ(profile_dir(), tmp.path() / std::string(kDefaultAppIdentifier) / "EBWebView");
}

TEST(LogLine, CreatesMissingParentsAndAppendsWithoutTruncating) {
    test::TempDir tmp;
    const fs::path local = tmp.path() / "a" / "b" / "c";
    test::ScopedEnv env("LOCALAPPDATA", local.string());

    log_line("first");
    log_line("second");
    EXPECT_EQ(test::read_text(local / "vantrel.desktop" / "mem-watch.log"), "first\nsecond\n");
}

TEST(LogLine, WritesMessagesUnchanged) {
    struct Case {
        const char* name;
        std::string message;
        std::string expected;
    };
    const Case cases[] = {
        {"empty_is_empty_line", "", "\n"},
        {"multi_line", "one\ntwo\r\nthree", "one\ntwo\r\nthree\n"},
        {"prefix_and_utf8", "[front] 12:00 ol\xc3\xa1", "[front] 12:00 ol\xc3\xa1\n"},
        {"trailing_line_feed_kept", "x\n", "x\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        test::ScopedEnv env("LOCALAPPDATA", tmp.path().string());
        log_line(c.message);
        EXPECT_EQ(test::read_text(tmp.path() / "vantrel.desktop" / "mem-watch.log"), c.expected);
    }
}

TEST(LogLine, KeepsWhatTheFileHeldBefore) {
    test::TempDir tmp;
    test::ScopedEnv env("LOCALAPPDATA", tmp.path().string());
    fs::create_directories(tmp.path() / "vantrel.desktop");
    test::write_text(tmp.path() / "vantrel.desktop" / "mem-watch.log", "older line\n");
    log_line("newer line");
    EXPECT_EQ(test::read_text(tmp.path() / "vantrel.desktop" / "mem-watch.log"), "older line\nnewer line\n");
}

TEST(LogLine, SilentWhereTheFolderCannotExist) {
    struct Case {
        const char* name;
        fs::path blocker;  // a plain file where a folder is needed
        fs::path local;
    };
    test::TempDir tmp;
    const Case cases[] = {
        {"file_named_like_the_log_folder", tmp.path() / "l1" / "vantrel.desktop", tmp.path() / "l1"},
        {"file_in_place_of_a_parent", tmp.path() / "l2", tmp.path() / "l2" / "deeper"},
        {"log_file_name_taken_by_a_folder", tmp.path() / "l3" / "vantrel.desktop" / "mem-watch.log" / "x",
         tmp.path() / "l3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.blocker.parent_path());
        test::write_text(c.blocker, "blocking");
        test::ScopedEnv env("LOCALAPPDATA", c.local.string());
        log_line("lost");
        EXPECT_EQ(test::read_text(c.blocker), "blocking");
    }
    // The log file itself is a folder: nothing is written and nothing fails.
    EXPECT_TRUE(fs::is_directory(tmp.path() / "l3" / "vantrel.desktop" / "mem-watch.log"));
}

// A pipe nobody reads in place of the log file: the line is dropped at once instead of waiting for a reader.
// Run in a child process so that a wait ends the test instead of hanging it.
TEST(LogLine, PipeInPlaceOfTheLogFileNeverBlocks) {
    test::TempDir tmp;
    const fs::path folder = tmp.path() / "vantrel.desktop";
    fs::create_directories(folder);
    ASSERT_EQ(mkfifo((folder / "mem-watch.log").c_str(), 0600), 0);
    test::ScopedEnv env("LOCALAPPDATA", tmp.path().string());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        log_line("lost");
        _exit(0);
    }
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "log_line waited for a reader of the pipe";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(LogFolder, WithoutLocalAppDataTheUsersStateFolderNeverTheTemporaryOne) {
    test::TempDir tmp;
    test::ScopedEnv tmpdir("TMPDIR", (tmp.path() / "t").string());
    test::ScopedEnv home("HOME", (tmp.path() / "home").string());
    const fs::path local = tmp.path() / "local";
    const fs::path state = tmp.path() / "state";
    const fs::path home_state = tmp.path() / "home" / ".local" / "state";
    struct Case {
        const char* name;
        std::optional<std::string> local;
        std::optional<std::string> state;
        fs::path log;
    };
    const Case cases[] = {
        {"local_set_state_set", local.string(), state.string(), local / "vantrel.youtube"},
        {"local_set_state_unset", local.string(), std::nullopt, local / "vantrel.youtube"},
        {"local_unset_state_set", std::nullopt, state.string(), state / "vantrel.youtube"},
        {"local_unset_state_relative", std::nullopt, std::string("rel/state"), home_state / "vantrel.youtube"},
        {"local_unset_state_empty", std::nullopt, std::string(""), home_state / "vantrel.youtube"},
        {"local_unset_state_unset", std::nullopt, std::nullopt, home_state / "vantrel.youtube"},
        {"local_not_text_state_set", std::string("/data/\xff"), state.string(), state / "vantrel.youtube"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv local_env("LOCALAPPDATA", c.local);
        test::ScopedEnv state_env("XDG_STATE_HOME", c.state);
        EXPECT_EQ(log_folder("vantrel.youtube"), c.log);
    }
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(LogLine, WithoutLocalAppDataWritesIntoAStateFolderOnlyTheUserMayEnter) {
    test::TempDir tmp;
    fs::create_directories(tmp.path() / "t");
    fs::create_directories(tmp.path() / "home");
    test::ScopedEnv tmpdir("TMPDIR", (tmp.path() / "t").string());
    test::ScopedEnv home("HOME", (tmp.path() / "home").string());
    test::ScopedEnv state("XDG_STATE_HOME", std::nullopt);
    for (const std::optional<std::string>& local : {std::optional<std::string>(), std::optional<std::string>("\xff")}) {
        test::ScopedEnv env("LOCALAPPDATA", local);
        log_line("in state");
    }
    const fs::path folder = tmp.path() / "home" / ".local" / "state" / "vantrel.desktop";
    EXPECT_EQ(test::read_text(folder / "mem-watch.log"), "in state\nin state\n");
    for (const fs::path& made : {tmp.path() / "home" / ".local", folder.parent_path(), folder}) {
        EXPECT_EQ(mode_of(made), 0700u) << made;
    }
    EXPECT_TRUE(fs::is_empty(tmp.path() / "t"));

    // With LOCALAPPDATA the folder is made as before, by the umask alone.
    const mode_t old_mask = ::umask(022);
    test::ScopedEnv env("LOCALAPPDATA", (tmp.path() / "local").string());
    log_line("in local");
    ::umask(old_mask);
    EXPECT_EQ(test::read_text(tmp.path() / "local" / "vantrel.desktop" / "mem-watch.log"), "in local\n");
    EXPECT_EQ(mode_of(tmp.path() / "local" / "vantrel.desktop"), 0755u);
}

TEST(LogLine, APlantedLinkAtTheLogsNameIsNeitherFollowedNorWrittenThroughAndSaidOnce) {
    struct Case {
        const char* name;
        bool local;         // LOCALAPPDATA set, or the state folder
        bool target_there;  // a file of the member's at the link's end, or a dangling link
    };
    const Case cases[] = {
        {"state_folder_to_a_file", false, true},
        {"state_folder_dangling", false, false},
        {"local_app_data_to_a_file", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        test::ScopedEnv home("HOME", (tmp.path() / "home").string());
        test::ScopedEnv state("XDG_STATE_HOME", (tmp.path() / "state").string());
        test::ScopedEnv local("LOCALAPPDATA",
                              c.local ? std::optional<std::string>((tmp.path() / "local").string()) : std::nullopt);
        const fs::path folder = log_dir();
        ASSERT_EQ(folder.parent_path(), tmp.path() / (c.local ? "local" : "state"));
        fs::create_directories(folder);
        const fs::path target = tmp.path() / "members-file";
        if (c.target_there) test::write_text(target, "member's own\n");
        fs::create_symlink(target, folder / "mem-watch.log");

        testing::internal::CaptureStderr();
        log_line("first");
        log_line("second");
        const std::string said = testing::internal::GetCapturedStderr();

        EXPECT_TRUE(fs::is_symlink(folder / "mem-watch.log"));
        if (c.target_there) {
            EXPECT_EQ(test::read_text(target), "member's own\n");
        } else {
            EXPECT_FALSE(fs::exists(target));
        }
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find((folder / "mem-watch.log").string()), std::string::npos) << said;
        EXPECT_NE(said.find("symbolic link"), std::string::npos) << said;
    }
}

// The log folder is used only as a real folder of the user's that nobody else may write; any other is left alone
// and said once on standard error, and the program goes on without its log there.
TEST(LogLine, OnlyARealFolderOfTheUsersOwnThatNobodyElseMayWriteTakesTheLog) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder, const fs::path& elsewhere)> make;
        const char* said;  // what the line on standard error names; none: the log is written
        bool needs_root;
    };
    const Case cases[] = {
        {"the user's own folder, mode 0700",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directories(folder);
             ::chmod(folder.c_str(), 0700);
         },
         nullptr, false},
        {"a symbolic link to a folder of the user's",
         [](const fs::path& folder, const fs::path& elsewhere) {
             fs::create_directories(elsewhere);
             ::chmod(elsewhere.c_str(), 0700);
             fs::create_directories(folder.parent_path());
             fs::create_directory_symlink(elsewhere, folder);
         },
         "symbolic link", false},
        {"mode 0777",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directories(folder);
             ::chmod(folder.c_str(), 0777);
         },
         "mode 0777", false},
        {"a folder of another user",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directories(folder);
             ::chmod(folder.c_str(), 0755);
             ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
         },
         "another user", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) {
            std::fprintf(stderr, "skipped (not root): %s\n", c.name);
            continue;
        }
        for (const bool local : {true, false}) {
            SCOPED_TRACE(local ? "LOCALAPPDATA" : "state folder");
            test::TempDir tmp;
            test::ScopedEnv home("HOME", (tmp.path() / "home").string());
            test::ScopedEnv state("XDG_STATE_HOME", (tmp.path() / "state").string());
            test::ScopedEnv env("LOCALAPPDATA",
                                local ? std::optional<std::string>((tmp.path() / "local").string()) : std::nullopt);
            const fs::path folder = log_dir();
            const fs::path elsewhere = tmp.path() / "elsewhere";
            c.make(folder, elsewhere);

            testing::internal::CaptureStderr();
            log_line("first");
            log_line("second");
            const std::string said = testing::internal::GetCapturedStderr();

            if (!c.said) {
                EXPECT_EQ(test::read_text(folder / "mem-watch.log"), "first\nsecond\n");
                EXPECT_EQ(said, "");
                continue;
            }
            EXPECT_FALSE(fs::exists(folder / "mem-watch.log"));
            EXPECT_FALSE(fs::exists(elsewhere / "mem-watch.log")) << "the log was written where the link points";
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_NE(said.find(folder.string()), std::string::npos) << said;
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        }
    }
}

TEST(LogLine, LinesOfManyThreadsNeverMix) {
    test::TempDir tmp;
    test::ScopedEnv env("LOCALAPPDATA", tmp.path().string());
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string body(300, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) log_line(std::to_string(t) + ":" + std::to_string(i) + ":" + body);
        });
    }
    for (auto& th : threads) th.join();

    const auto text = test::read_text(tmp.path() / "vantrel.desktop" / "mem-watch.log");
    ASSERT_TRUE(text.has_value());
    std::istringstream in(*text);
    std::set<std::string> seen;
    std::string line;
    while (std::getline(in, line)) {
        const auto c1 = line.find(':');
        const auto c2 = line.find(':', c1 + 1);
        ASSERT_NE(c2, std::string::npos) << line;
        const int t = std::stoi(line.substr(0, c1));
        EXPECT_EQ(line.substr(c2 + 1), std::string(300, static_cast<char>('a' + t)));
        seen.insert(line.substr(0, c2));
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace vn
