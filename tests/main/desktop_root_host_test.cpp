// Run as root, the program still starts on a desktop: the browser's sandbox cannot run there, and the warning
// bar that the browser shows for that stays away from the program's windows.
#include <gtest/gtest.h>

#include <unistd.h>

#include "support/browser.h"
#include "support/host.h"
#include "support/page_edge.h"
// Last: Xlib's macros would clash with names above.
#include "support/x_desktop.h"

namespace {

using namespace std::chrono_literals;

TEST(DesktopAsRoot, TheProgramStartsWithoutTheSandboxAndShowsNoBar) {
    if (::geteuid() != 0) GTEST_SKIP() << "only as root";
    vn::test::XDesktop desk;
    ASSERT_EQ(desk.start(), "");
    vn::test::TestHost host;
    host.use_display(desk.name());
    ASSERT_EQ(host.start(), "");
    ASSERT_TRUE(desk.wait_for([&] { return desk.clients().size() == 1; }));
    const std::string profile = (host.dir() / "data").string();
    const int browser = vn::test::browser_process(profile);
    ASSERT_GT(browser, 0);
    const std::string cmd = vn::test::command_line(static_cast<std::uint32_t>(browser));
    EXPECT_NE(cmd.find(std::string("--no-sandbox") + '\0'), std::string::npos);
    EXPECT_TRUE(vn::test::page_from_top_edge(host, desk, desk.clients()[0], "main"));
}

}  // namespace
