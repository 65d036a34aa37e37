// The browser's windows as the X server knows them: finding the window of a web view, dressing it as the
// program's own (title, class, icon, minimum size, kept so when the browser writes its own), embedding a child
// web view's window into its parent's, and the placements a window manager would refuse to an application.
// Not for use outside src/webview.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>

#include "base/result.h"
#include "webview/webview.h"

namespace vn::webview {

using XWindowId = unsigned long;

// What makes a browser window the program's window.
struct WindowLook {
    std::string title;
    std::string instance;
    std::string class_name;
    // An icon as the window manager reads it: width, height, then one ARGB value per pixel. Empty: the
    // browser's own stays.
    std::vector<unsigned long> icon;
    // Of the X window (the page area plus whatever the browser draws above it); none: no minimum.
    std::optional<std::pair<int, int>> min_size;
};

// The window manager's frame around a window, in pixels.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

class X11Windows {
public:
    // Connects to the display named by DISPLAY; none when there is no X server to talk to.
    static std::unique_ptr<X11Windows> open();
    // Whether the display server lets clients draw with a graphics processor (direct rendering).
    bool accelerated() const;
    ~X11Windows();
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    // The top-level window of process `pid` whose title is `title`, waited for up to `limit`; 0 when none.
    XWindowId find(uint32_t pid, const std::string& title, std::chrono::milliseconds limit);

    // Sets the look and keeps it: a title, icon or size hint the browser writes later is written over again.
    void dress(XWindowId window, WindowLook look);
    // Dresses the next window that process `pid` makes the moment the X server has it, before the window manager
    // shows it, and has the X server fill it with `background` (0xRRGGBB) until the browser first draws. With a
    // background, the window shows only that colour, over whatever the browser draws, until `lift_curtain`.
    void dress_first(uint32_t pid, WindowLook look, std::optional<uint32_t> background);
    // Whether the window still shows only its background colour.
    bool curtained(XWindowId window) const { return window != 0 && window == curtained_; }
    // Lets the window show what the browser draws in it.
    void lift_curtain(XWindowId window);

    // Takes the browser's own shortcuts (new windows and tabs, dialogs, panels, developer tools, zoom, back and
    // forward, quitting) and the mouse's back and forward buttons from the browser while the focus or the pointer
    // is in the window or one put into it: they reach the program, which drops them. Reload stays the browser's.
    void hold_browser_keys(XWindowId window);

    // The window's look as last set; none when it was never dressed.
    const WindowLook* look(XWindowId window) const;
    void forget(XWindowId window);

    // Takes a top-level window away from the window manager and makes it a child of `parent` at a rectangle of
    // the parent's area: it moves, stacks and is clipped with the parent from then on.
    Result<void> embed(XWindowId child, XWindowId parent, int x, int y, int width, int height);
    void place_child(XWindowId child, int x, int y, int width, int height);

    // The work area of the screen (the root window without panels), none when the window manager tells none.
    std::optional<Rect> work_area();
    // The whole screen (the root window), in pixels.
    std::pair<int, int> screen_size();
    FrameExtents frame_extents(XWindowId window);
    // The window with the window manager's frame around it, in root coordinates; none when it is gone.
    std::optional<Rect> outer_rect(XWindowId window);
    // Whether the window manager shows the window maximised or full screen (a frame of another shape).
    bool maximised(XWindowId window);
    // Whether the window manager keeps the window iconified.
    bool minimised(XWindowId window);
    // The window's own size (without the frame) as the X server has it; none when it is gone.
    std::optional<std::pair<int, int>> size(XWindowId window);
    // Asks the window manager to iconify the window.
    void iconify(XWindowId window);
    // Asks the window manager to make the window a normal one again: not maximised, full screen or iconified.
    void restore(XWindowId window);

    // Puts a top-level window at exactly (x, y), its outer corner, also where the window manager would keep
    // part of it on screen; it stays mapped, so the browser keeps drawing it. unpark hands it back.
    Result<void> park(XWindowId window, int x, int y);
    // A size, when given, is the window's own before the window manager takes it: it frames the window at the
    // size it comes back with, not at one it had before it left (a maximised one).
    Result<void> unpark(XWindowId window, bool skip_taskbar, std::optional<std::pair<int, int>> size = std::nullopt);
    bool parked(XWindowId window) const;

    // Whether the task bar shows a button for the window.
    void set_skip_taskbar(XWindowId window, bool skip);
    // The window the window manager has given the focus; 0 for none.
    XWindowId active_window();
    // Asks the window manager to raise and focus the window.
    void activate(XWindowId window);

private:
    X11Windows() = default;
    static gboolean on_readable(gint fd, GIOCondition cond, gpointer self);
    void drain();
    void keep_look(XWindowId window, unsigned long atom);
    void dress_early(XWindowId window);
    // Sets what of the look the window lacks. `applied`: the look this program last gave it, whose parts are
    // not read back.
    void apply_look(XWindowId window, const WindowLook& look, const WindowLook* applied);
    bool withdraw(XWindowId window);
    void send_state(XWindowId window, bool add, unsigned long state_atom, unsigned long second_atom = 0);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    guint source_ = 0;
    std::map<XWindowId, WindowLook> looks_;
    std::map<XWindowId, bool> parked_;
    struct FirstWindow {
        uint32_t pid = 0;
        WindowLook look;
        std::optional<uint32_t> background;
    };
    std::optional<FirstWindow> first_;
    // A child of the first window, in its background colour, above whatever the browser puts into the window.
    XWindowId curtained_ = 0;
    XWindowId curtain_ = 0;
};

}  // namespace vn::webview
