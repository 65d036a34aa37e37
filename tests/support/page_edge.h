// Whether a window of the program shows its page from the top edge of the window's page area, as the X server
// shows it: nothing of the browser (a warning bar about a switch, an info bar, a panel) sits above the page.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/host.h"
#include "support/loop.h"
// Last: Xlib's macros would clash with names above.
#include "support/x_desktop.h"

namespace vn::test {

// The page draws a strip of one colour across its top; the X server must show that colour in the window's top
// rows. A bar of the browser pushes the page down and shows its own pixels there instead. The strip is taken
// away again, so the page goes on as it was.
inline ::testing::AssertionResult page_from_top_edge(TestHost& host, XDesktop& desk, Window window,
                                                     const std::string& label) {
    constexpr unsigned kStrip = 0xd03c8e;
    constexpr int kRows = 64;
    // A scroll bar of the page keeps its room at the right edge, which a fixed element does not cover.
    constexpr int kScrollBar = 24;
    char colour[8];
    std::snprintf(colour, sizeof colour, "%06x", kStrip);
    const std::string put =
        "(() => { const d = document.createElement('div'); d.id = 'vn-top-edge';"
        " d.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:" +
        std::to_string(kRows) + "px;z-index:2147483647;background:#" + colour +
        "'; document.documentElement.appendChild(d); return true; })()";
    if (!host.eval_until(label, put)) return ::testing::AssertionFailure() << label << ": the page drew no strip";
    int differing_rows = -1;
    const bool shown = run_until([&] {
        const auto area = desk.geometry(window);
        if (!area || area->width <= kScrollBar) return false;
        const auto pixels = desk.pixels({area->x, area->y, area->width - kScrollBar, kRows});
        if (pixels.empty()) return false;
        differing_rows = 0;
        const int width = area->width - kScrollBar;
        for (int row = 0; row < kRows; ++row)
            for (int x = 0; x < width; ++x)
                if (pixels[static_cast<size_t>(row * width + x)] != kStrip) {
                    ++differing_rows;
                    break;
                }
        return differing_rows == 0;
    });
    host.eval(label, "document.getElementById('vn-top-edge').remove(), true");
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << label << ": " << differing_rows << " of the window's top " << kRows
                                         << " rows show something else than the page's own top (a bar of the browser?)";
}

}  // namespace vn::test
