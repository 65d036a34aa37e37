// Storing the identifier is once per process, so this lives in its own test program.
#include <gtest/gtest.h>

#include "main/log.h"
#include "support/temp_dir.h"

namespace vn {
namespace {

TEST(AppIdentifier, LogFolderFollowsTheIdentifierOnceStored) {
    test::TempDir tmp;
    test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    test::ScopedEnv home("HOME", tmp.path().string());
    test::ScopedEnv state("XDG_STATE_HOME", std::nullopt);
    const std::filesystem::path state_folder = tmp.path() / ".local" / "state";
    struct Case {
        const char* name;
        std::optional<std::string> local;
        std::filesystem::path before;
        std::filesystem::path after;
    };
    const Case cases[] = {
        {"set", std::string("/appdata"), "/appdata/vantrel.desktop", "/appdata/vantrel.youtube"},
        {"empty", std::string(""), "vantrel.desktop", "vantrel.youtube"},
        {"unset", std::nullopt, state_folder / "vantrel.desktop", state_folder / "vantrel.youtube"},
    };

    EXPECT_FALSE(app_identifier().has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv env("LOCALAPPDATA", c.local);
        EXPECT_EQ(log_dir(), c.before);
    }

    EXPECT_TRUE(store_app_identifier("vantrel.youtube"));
    EXPECT_FALSE(store_app_identifier("other.identifier"));
    EXPECT_EQ(app_identifier(), "vantrel.youtube");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv env("LOCALAPPDATA", c.local);
        EXPECT_EQ(log_dir(), c.after);
    }

    test::ScopedEnv env("LOCALAPPDATA", tmp.path().string());
    log_line("after");
    EXPECT_EQ(test::read_text(tmp.path() / "vantrel.youtube" / "mem-watch.log"), "after\n");
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "vantrel.desktop"));
}

}  // namespace
}  // namespace vn
