#include "webview/window_placement.h"

#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

using nlohmann::json;
using vn::webview::embedded_rect;
using vn::webview::EmbeddedRect;
using vn::webview::normal_size;
using vn::webview::Rect;
using vn::webview::separate_window_bounds;

namespace {

std::string text(const Rect& r) {
    return "{" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
           std::to_string(r.height) + "}";
}

json bounds(int left, int top, int width, int height) {
    return json{{"left", left}, {"top", top}, {"width", width}, {"height", height}};
}

}  // namespace

TEST(WindowPlacement, ChildRectangleLiesBelowTheParentsBarsAndWithinWindowCoordinates) {
    constexpr EmbeddedRect hidden{-1, -1, 1, 1};
    struct Case {
        Rect bounds;
        double parent_bars;
        EmbeddedRect out;
    } cases[] = {
        {{10, 20, 300, 200}, 30, {10, 50, 300, 200}},
        {{10.6, 20.4, 299.5, 200.2}, 0, {11, 20, 300, 200}},
        // A view of one pixel or none is hidden, wherever it was asked to be; one pixel wide but tall is not.
        {{50, 60, 1, 1}, 30, hidden},
        {{50, 60, 0, 0}, 30, hidden},
        {{50, 60, 1, 40}, 30, {50, 90, 1, 40}},
        {{50, 60, 40, 0}, 30, {50, 90, 40, 1}},
        // Nothing above or left of the parent's page area.
        {{-15, -25, 100, 80}, 30, {0, 30, 100, 80}},
        // Window coordinates end at 16 bits; no view larger than the renderer can paint.
        {{40000, 40000, 10000, 9000}, 30, {32767, 32767, 8192, 8192}},
        {{0, 32760, 100, 100}, 30, {0, 32767, 100, 100}},
    };
    for (const auto& c : cases) EXPECT_EQ(embedded_rect(c.bounds, c.parent_bars), c.out) << text(c.bounds);
}

TEST(WindowPlacement, SeparateWindowPutsItsPageOverTheParentsPageArea) {
    const Rect parent{100, 50, 800, 600};
    struct Case {
        Rect bounds;
        double bars;
        const Rect* parent;
        double parent_bars;
        json out;
    } cases[] = {
        // A top-level window: its bars come on top of the page area.
        {{10, 20, 300, 200}, 40, nullptr, 0, bounds(10, 20, 300, 240)},
        // A child: at its rectangle inside the parent's page area, below the parent's bars, above its own.
        {{10, 20, 300, 200}, 0, &parent, 30, bounds(110, 100, 300, 200)},
        {{10, 20, 300, 200}, 40, &parent, 30, bounds(110, 60, 300, 240)},
        {{-10, -20, 300, 200}, 0, &parent, 0, bounds(90, 30, 300, 200)},
        // Whole pixels and at least one of each.
        {{10.5, 20.4, 0, 0}, 0, nullptr, 0, bounds(11, 20, 1, 1)},
        // Window coordinates end at 16 bits; the window, bars included, is no larger than a view can be.
        {{40000, 40000, 10000, 9000}, 40, &parent, 30, bounds(32767, 32767, 8192, 8192)},
        {{0, 0, 300, 8180}, 40, nullptr, 0, bounds(0, 0, 300, 8192)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(separate_window_bounds(c.bounds, c.bars, c.parent, c.parent_bars), c.out)
            << text(c.bounds) << " bars " << c.bars << (c.parent ? " in a parent" : "");
}

TEST(WindowPlacement, PageAreaOfANormalWindowOnlyAndNeverEmpty) {
    using Size = std::optional<std::pair<double, double>>;
    struct Case {
        json reply;
        double bars;
        Size out;
    } cases[] = {
        {{{"bounds", {{"windowState", "normal"}, {"width", 800}, {"height", 640}}}}, 40, Size{{800, 600}}},
        {{{"bounds", {{"windowState", "normal"}, {"width", 800.5}, {"height", 640}}}}, 0, Size{{800.5, 640}}},
        // Bars taller than the window leave a page area of one pixel.
        {{{"bounds", {{"windowState", "normal"}, {"width", 800}, {"height", 20}}}}, 40, Size{{800, 1}}},
        // A maximised, minimised or full-screen window's size is not its own.
        {{{"bounds", {{"windowState", "maximized"}, {"width", 800}, {"height", 640}}}}, 0, std::nullopt},
        {{{"bounds", {{"windowState", "minimized"}, {"width", 800}, {"height", 640}}}}, 0, std::nullopt},
        {{{"bounds", {{"windowState", "fullscreen"}, {"width", 800}, {"height", 640}}}}, 0, std::nullopt},
        // Answers of another shape.
        {{{"bounds", {{"width", 800}, {"height", 640}}}}, 0, std::nullopt},
        {{{"bounds", {{"windowState", "normal"}, {"width", 800}}}}, 0, std::nullopt},
        {{{"bounds", {{"windowState", "normal"}, {"width", "800"}, {"height", 640}}}}, 0, std::nullopt},
        {{{"bounds", "normal"}}, 0, std::nullopt},
        {json::object(), 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(normal_size(c.reply, c.bars), c.out) << c.reply.dump();
}
