// What the runtime reads of the display server before it starts the browser.
#include "webview/x11_windows.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/x_desktop.h"

// A virtual X server draws in software and hands out no graphics buffers: the browser is told to draw without a
// graphics processor there.
TEST(X11Windows, AVirtualDisplayIsNotAccelerated) {
    vn::test::XDesktop desktop;
    ASSERT_EQ(desktop.start(), "");
    const char* saved = std::getenv("DISPLAY");
    const std::string before = saved ? saved : "";
    ::setenv("DISPLAY", desktop.name().c_str(), 1);
    auto x = vn::webview::X11Windows::open();
    if (before.empty()) {
        ::unsetenv("DISPLAY");
    } else {
        ::setenv("DISPLAY", before.c_str(), 1);
    }
    ASSERT_TRUE(x);
    EXPECT_FALSE(x->accelerated());
}
