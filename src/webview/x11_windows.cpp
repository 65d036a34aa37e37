#include "webview/x11_windows.h"
#include "base/main_thread.h"

#include <X11/XF86keysym.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <glib-unix.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vn::webview {

namespace {

// Windows vanish under us (the browser closes them); a request about one that is gone is no reason to end
// the program, which is what Xlib's default handler does.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Reads a property of 32-bit items; empty when it is missing or of another format.
std::vector<unsigned long> card32_property(Display* d, Window w, Atom property, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, property, 0, 1 << 20, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (format == 32) {
            // Xlib hands 32-bit items out as longs, sign-extended; the protocol's values are unsigned 32 bits.
            auto* items = reinterpret_cast<unsigned long*>(data);
            out.reserve(count);
            for (unsigned long k = 0; k < count; ++k) out.push_back(items[k] & 0xffffffffUL);
        }
        XFree(data);
    }
    return out;
}

std::string text_property(Display* d, Window w, Atom property, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) == Success &&
        data) {
        if (format == 8) out.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return out;
}

Window parent_of(Display* d, Window w) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    return parent;
}

// The browser's shortcuts, as the user presses them. The browser gives a page the first go at most of its
// keys, but opens a new window on Ctrl+N or Ctrl+Shift+N whatever the page does; held at the X server, no key
// of the list reaches any of its frames.
struct HeldKey {
    KeySym key;
    unsigned int modifiers;
};

constexpr unsigned int kCtrl = ControlMask;
constexpr unsigned int kCtrlShift = ControlMask | ShiftMask;
constexpr unsigned int kAlt = Mod1Mask;

constexpr HeldKey kHeldKeys[] = {
    // Windows, tabs, files, printing, the page's source.
    {XK_n, kCtrl},
    {XK_n, kCtrlShift},
    {XK_t, kCtrl},
    {XK_t, kCtrlShift},
    {XK_o, kCtrl},
    {XK_s, kCtrl},
    {XK_p, kCtrl},
    {XK_u, kCtrl},
    {XK_q, kCtrlShift},
    // Find bar.
    {XK_f, kCtrl},
    {XK_g, kCtrl},
    {XK_g, kCtrlShift},
    {XK_F3, 0},
    {XK_F3, ShiftMask},
    // History, downloads, bookmarks, clearing data, the task manager.
    {XK_h, kCtrl},
    {XK_j, kCtrl},
    {XK_d, kCtrl},
    {XK_b, kCtrlShift},
    {XK_o, kCtrlShift},
    {XK_Delete, kCtrlShift},
    {XK_Escape, ShiftMask},
    // Developer tools.
    {XK_F12, 0},
    {XK_i, kCtrlShift},
    {XK_j, kCtrlShift},
    {XK_c, kCtrlShift},
    // Zoom, with and without Shift (plus is a shifted key on most layouts) and on the keypad.
    {XK_equal, kCtrl},
    {XK_equal, kCtrlShift},
    {XK_plus, kCtrl},
    {XK_plus, kCtrlShift},
    {XK_minus, kCtrl},
    {XK_minus, kCtrlShift},
    {XK_0, kCtrl},
    {XK_KP_Add, kCtrl},
    {XK_KP_Subtract, kCtrl},
    {XK_KP_0, kCtrl},
    {XK_KP_Insert, kCtrl},
    // Back, forward, home and the browser's menu.
    {XK_Left, kAlt},
    {XK_Right, kAlt},
    {XK_Home, kAlt},
    {XK_KP_Left, kAlt},
    {XK_KP_Right, kAlt},
    {XK_f, kAlt},
    {XK_e, kAlt},
    {XF86XK_Back, 0},
    {XF86XK_Forward, 0},
};

// Caps Lock and Num Lock change nothing about a shortcut: each is held with every combination of the two.
constexpr unsigned int kLockCombinations[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

struct X11Windows::Impl {
    Display* display = nullptr;
    Window root = 0;
    Atom net_wm_name = 0, utf8 = 0, net_wm_icon = 0, net_wm_pid = 0, net_workarea = 0, net_frame_extents = 0,
         net_wm_state = 0, skip_taskbar = 0, net_active_window = 0, wm_state = 0, wm_check = 0, max_vert = 0,
         max_horz = 0, fullscreen = 0;
};

std::unique_ptr<X11Windows> X11Windows::open() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return nullptr;
    Display* d = XOpenDisplay(name);
    if (!d) return nullptr;
    XSetErrorHandler(ignore_x_error);
    std::unique_ptr<X11Windows> x(new X11Windows());
    x->impl_ = std::make_unique<Impl>();
    auto& i = *x->impl_;
    i.display = d;
    i.root = DefaultRootWindow(d);
    i.net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
    i.utf8 = XInternAtom(d, "UTF8_STRING", False);
    i.net_wm_icon = XInternAtom(d, "_NET_WM_ICON", False);
    i.net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
    i.net_workarea = XInternAtom(d, "_NET_WORKAREA", False);
    i.net_frame_extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    i.net_wm_state = XInternAtom(d, "_NET_WM_STATE", False);
    i.skip_taskbar = XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False);
    i.net_active_window = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    i.wm_state = XInternAtom(d, "WM_STATE", False);
    i.wm_check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    i.max_vert = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    i.max_horz = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    i.fullscreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    x->source_ = g_unix_fd_add(ConnectionNumber(d), G_IO_IN, on_readable, x.get());
    return x;
}

bool X11Windows::accelerated() const {
    // A server that hands out graphics buffers offers one of the direct rendering extensions; a virtual one
    // (Xvfb, a VNC server) draws in software and offers neither.
    int opcode = 0, event = 0, error = 0;
    for (const char* name : {"DRI3", "DRI2"})
        if (XQueryExtension(impl_->display, name, &opcode, &event, &error)) return true;
    return false;
}

X11Windows::~X11Windows() {
    if (source_) g_source_remove(source_);
    if (impl_ && impl_->display) XCloseDisplay(impl_->display);
}

gboolean X11Windows::on_readable(gint, GIOCondition, gpointer self) {
    static_cast<X11Windows*>(self)->drain();
    return G_SOURCE_CONTINUE;
}

void X11Windows::drain() {
    Display* d = impl_->display;
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == CreateNotify && first_ && e.xcreatewindow.parent == impl_->root &&
            !e.xcreatewindow.override_redirect) {
            // Its process id comes a moment later, as a property.
            XSelectInput(d, e.xcreatewindow.window, PropertyChangeMask);
            dress_early(e.xcreatewindow.window);
        } else if (e.type == MapNotify && curtain_ && e.xmap.event == curtained_ && e.xmap.window != curtain_) {
            XRaiseWindow(d, curtain_);
        } else if (e.type == PropertyNotify && e.xproperty.state == PropertyNewValue) {
            if (first_ && e.xproperty.atom == impl_->net_wm_pid) dress_early(e.xproperty.window);
            keep_look(e.xproperty.window, e.xproperty.atom);
        }
    }
    XFlush(d);
}

XWindowId X11Windows::find(uint32_t pid, const std::string& title, std::chrono::milliseconds limit) {
    Display* d = impl_->display;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The browser's top-level windows are children of the root, or of the window manager's frames there.
    auto matches = [&](Window w) {
        auto pids = card32_property(d, w, impl_->net_wm_pid, XA_CARDINAL);
        if (pids.size() != 1 || pids[0] != pid) return false;
        std::string name = text_property(d, w, impl_->net_wm_name, impl_->utf8);
        if (name.empty()) name = text_property(d, w, XA_WM_NAME, AnyPropertyType);
        return name == title;
    };
    for (;;) {
        Window root = 0, parent = 0;
        Window* top = nullptr;
        unsigned int n = 0;
        XWindowId found = 0;
        // A window dressed as it appeared is known already: no walk through every window of the desktop for it.
        drain();
        for (const auto& [known, look] : looks_)
            if (!found && matches(known)) found = known;
        if (!found && XQueryTree(d, impl_->root, &root, &parent, &top, &n)) {
            for (unsigned int k = 0; k < n && !found; ++k) {
                if (matches(top[k])) {
                    found = top[k];
                    break;
                }
                Window* inner = nullptr;
                unsigned int m = 0;
                if (XQueryTree(d, top[k], &root, &parent, &inner, &m)) {
                    for (unsigned int j = 0; j < m && !found; ++j)
                        if (matches(inner[j])) found = inner[j];
                    if (inner) XFree(inner);
                }
            }
            if (top) XFree(top);
        }
        if (found || std::chrono::steady_clock::now() >= deadline) {
            drain();
            return found;
        }
        run_loop_for(std::chrono::milliseconds(10));
    }
}

void X11Windows::apply_look(XWindowId w, const WindowLook& look, const WindowLook* applied) {
    Display* d = impl_->display;
    auto* title = reinterpret_cast<const unsigned char*>(look.title.data());
    const int title_len = static_cast<int>(look.title.size());
    // What this program set is still there: the browser's own changes are undone as they come (keep_look). Only
    // the rest is read back, to leave alone what is right already.
    const bool same_title = applied && applied->title == look.title;
    if (!look.title.empty() && !same_title && text_property(d, w, impl_->net_wm_name, impl_->utf8) != look.title)
        XChangeProperty(d, w, impl_->net_wm_name, impl_->utf8, 8, PropModeReplace, title, title_len);
    if (!look.title.empty() && !same_title && text_property(d, w, XA_WM_NAME, AnyPropertyType) != look.title)
        XChangeProperty(d, w, XA_WM_NAME, impl_->utf8, 8, PropModeReplace, title, title_len);
    // The icon is the largest property of a window (every size of it): it is not read back when it is ours.
    if (!look.icon.empty() && !(applied && applied->icon == look.icon) &&
        card32_property(d, w, impl_->net_wm_icon, XA_CARDINAL) != look.icon) {
        XChangeProperty(d, w, impl_->net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(look.icon.data()), static_cast<int>(look.icon.size()));
    }
    XClassHint* current = XAllocClassHint();
    bool class_ok = applied && applied->instance == look.instance && applied->class_name == look.class_name;
    if (!class_ok && XGetClassHint(d, w, current)) {
        class_ok = current->res_name && current->res_class && look.instance == current->res_name &&
                   look.class_name == current->res_class;
        if (current->res_name) XFree(current->res_name);
        if (current->res_class) XFree(current->res_class);
    }
    XFree(current);
    if (!class_ok && !look.class_name.empty()) {
        XClassHint hint;
        hint.res_name = const_cast<char*>(look.instance.c_str());
        hint.res_class = const_cast<char*>(look.class_name.c_str());
        XSetClassHint(d, w, &hint);
    }
    if (look.min_size) {
        XSizeHints hints{};
        long supplied = 0;
        if (!XGetWMNormalHints(d, w, &hints, &supplied)) hints.flags = 0;
        if (!(hints.flags & PMinSize) || hints.min_width != look.min_size->first ||
            hints.min_height != look.min_size->second) {
            hints.flags |= PMinSize;
            hints.min_width = look.min_size->first;
            hints.min_height = look.min_size->second;
            XSetWMNormalHints(d, w, &hints);
        }
    }
}

void X11Windows::dress(XWindowId w, WindowLook look) {
    Display* d = impl_->display;
    // Changes of a window dressed before are watched already (keep_look).
    drain();
    auto known = looks_.find(w);
    if (known == looks_.end()) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, w, &a)) return;
        XSelectInput(d, w, a.your_event_mask | PropertyChangeMask);
    }
    apply_look(w, look, known == looks_.end() ? nullptr : &known->second);
    looks_[w] = std::move(look);
    drain();
}

void X11Windows::dress_first(uint32_t pid, WindowLook look, std::optional<uint32_t> background) {
    first_ = FirstWindow{pid, std::move(look), background};
    XSelectInput(impl_->display, impl_->root, SubstructureNotifyMask);
    XFlush(impl_->display);
}

void X11Windows::dress_early(XWindowId w) {
    Display* d = impl_->display;
    XWindowAttributes a;
    // The browser's group leader is an input-only window that is never shown.
    if (!first_ || looks_.count(w) || !XGetWindowAttributes(d, w, &a) || a.c_class != InputOutput) return;
    auto pids = card32_property(d, w, impl_->net_wm_pid, XA_CARDINAL);
    if (pids.size() != 1 || pids[0] != first_->pid) return;
    long mask = a.your_event_mask | PropertyChangeMask;
    if (first_->background) {
        // A window of 32 bits has an alpha channel: the colour is opaque.
        unsigned long pixel = *first_->background & 0xffffffUL;
        if (a.depth == 32) pixel |= 0xff000000UL;
        XSetWindowBackground(d, w, pixel);
        if (a.map_state == IsUnmapped) {
            // The browser fills its window with white until the page's first frame; a child window of the page's
            // colour covers all it draws (children of the window clip its drawing), from the first map on. It is
            // larger than any window can be, so that no resize uncovers an edge.
            curtain_ = XCreateSimpleWindow(d, w, 0, 0, 16384, 16384, 0, 0, pixel);
            XMapWindow(d, curtain_);
            curtained_ = w;
            // A window the browser puts into its own later goes under the curtain.
            mask |= SubstructureNotifyMask;
        }
    }
    XSelectInput(d, w, mask);
    apply_look(w, first_->look, nullptr);
    looks_[w] = std::move(first_->look);
    first_.reset();
    XSelectInput(d, impl_->root, NoEventMask);
    XFlush(d);
}

void X11Windows::hold_browser_keys(XWindowId w) {
    Display* d = impl_->display;
    for (const HeldKey& held : kHeldKeys) {
        const KeyCode code = XKeysymToKeycode(d, held.key);
        if (code == 0) continue;
        for (unsigned int locks : kLockCombinations)
            XGrabKey(d, code, held.modifiers | locks, w, False, GrabModeAsync, GrabModeAsync);
    }
    // The mouse's back and forward buttons, and zooming with Ctrl and the wheel.
    constexpr unsigned int kBack = 8, kForward = 9;
    for (unsigned int button : {kBack, kForward})
        XGrabButton(d, button, AnyModifier, w, False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync, GrabModeAsync,
                    None, None);
    for (unsigned int button : {Button4, Button5})
        for (unsigned int locks : kLockCombinations)
            XGrabButton(d, button, ControlMask | locks, w, False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
                        GrabModeAsync, None, None);
    XFlush(d);
}

const WindowLook* X11Windows::look(XWindowId w) const {
    auto it = looks_.find(w);
    return it == looks_.end() ? nullptr : &it->second;
}

void X11Windows::forget(XWindowId w) {
    if (curtained_ == w) curtained_ = curtain_ = 0;  // it goes with its window
    looks_.erase(w);
    parked_.erase(w);
}

void X11Windows::lift_curtain(XWindowId w) {
    if (!curtained(w)) return;
    Display* d = impl_->display;
    XDestroyWindow(d, curtain_);
    curtained_ = curtain_ = 0;
    XWindowAttributes a;
    if (XGetWindowAttributes(d, w, &a)) XSelectInput(d, w, a.your_event_mask & ~SubstructureNotifyMask);
    XFlush(d);
}

void X11Windows::keep_look(XWindowId w, unsigned long atom) {
    auto it = looks_.find(w);
    if (it == looks_.end()) return;
    if (atom == impl_->net_wm_name || atom == XA_WM_NAME || atom == impl_->net_wm_icon || atom == XA_WM_CLASS ||
        atom == XA_WM_NORMAL_HINTS)
        apply_look(w, it->second, nullptr);
}

bool X11Windows::withdraw(XWindowId w) {
    Display* d = impl_->display;
    // A window the window manager has not taken yet would be taken after we let it go: wait for it first.
    if (!card32_property(d, impl_->root, impl_->wm_check, XA_WINDOW).empty()) {
        const auto managed = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (card32_property(d, w, impl_->wm_state, impl_->wm_state).empty() &&
               std::chrono::steady_clock::now() < managed)
            run_loop_for(std::chrono::milliseconds(5));
    }
    XWithdrawWindow(d, w, DefaultScreen(d));
    XSync(d, False);
    // The window manager lets go of it by putting it back on the root; wait for that (a moment).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (parent_of(d, w) != impl_->root) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        run_loop_for(std::chrono::milliseconds(5));
    }
    // It may still be busy with the window's properties; wait until it marks the window withdrawn. The state is
    // read once a round: the window manager may delete it between two reads.
    for (;;) {
        const auto state = card32_property(d, w, impl_->wm_state, impl_->wm_state);
        if (state.empty() || state[0] == WithdrawnState || std::chrono::steady_clock::now() >= deadline) break;
        run_loop_for(std::chrono::milliseconds(5));
    }
    return true;
}

Result<void> X11Windows::embed(XWindowId child, XWindowId parent, int x, int y, int width, int height) {
    Display* d = impl_->display;
    if (!withdraw(child)) return make_error("the window manager did not let go of the web view's window");
    XReparentWindow(d, child, parent, x, y);
    XMoveResizeWindow(d, child, x, y, static_cast<unsigned>(std::max(1, width)),
                      static_cast<unsigned>(std::max(1, height)));
    XMapRaised(d, child);
    XSync(d, False);
    drain();
    if (parent_of(d, child) != parent) return make_error("the web view's window could not be put into its window");
    return success();
}

void X11Windows::place_child(XWindowId child, int x, int y, int width, int height) {
    Display* d = impl_->display;
    XMoveResizeWindow(d, child, x, y, static_cast<unsigned>(std::max(1, width)),
                      static_cast<unsigned>(std::max(1, height)));
    XRaiseWindow(d, child);
    drain();
}

std::optional<Rect> X11Windows::work_area() {
    auto v = card32_property(impl_->display, impl_->root, impl_->net_workarea, XA_CARDINAL);
    if (v.size() < 4) return std::nullopt;
    return Rect{static_cast<double>(static_cast<long>(v[0])), static_cast<double>(static_cast<long>(v[1])),
                static_cast<double>(v[2]), static_cast<double>(v[3])};
}

std::pair<int, int> X11Windows::screen_size() {
    Display* d = impl_->display;
    return {DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

FrameExtents X11Windows::frame_extents(XWindowId w) {
    auto v = card32_property(impl_->display, w, impl_->net_frame_extents, XA_CARDINAL);
    if (v.size() != 4) return {};
    return FrameExtents{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
}

std::optional<Rect> X11Windows::outer_rect(XWindowId w) {
    Display* d = impl_->display;
    XWindowAttributes a;
    Window child = 0;
    int x = 0, y = 0;
    if (!XGetWindowAttributes(d, w, &a) || !XTranslateCoordinates(d, w, impl_->root, 0, 0, &x, &y, &child))
        return std::nullopt;
    const FrameExtents f = frame_extents(w);
    return Rect{static_cast<double>(x - f.left), static_cast<double>(y - f.top),
                static_cast<double>(a.width + f.left + f.right), static_cast<double>(a.height + f.top + f.bottom)};
}

bool X11Windows::maximised(XWindowId w) {
    Display* d = impl_->display;
    for (unsigned long state : card32_property(d, w, impl_->net_wm_state, XA_ATOM)) {
        char* name = XGetAtomName(d, state);
        if (!name) continue;
        const std::string n = name;
        XFree(name);
        if (n.starts_with("_NET_WM_STATE_MAXIMIZED") || n == "_NET_WM_STATE_FULLSCREEN") return true;
    }
    return false;
}

bool X11Windows::minimised(XWindowId w) {
    auto v = card32_property(impl_->display, w, impl_->wm_state, impl_->wm_state);
    return !v.empty() && v[0] == IconicState;
}

std::optional<std::pair<int, int>> X11Windows::size(XWindowId w) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(impl_->display, w, &root, &x, &y, &width, &height, &border, &depth)) return std::nullopt;
    return std::pair{static_cast<int>(width), static_cast<int>(height)};
}

void X11Windows::iconify(XWindowId w) {
    Display* d = impl_->display;
    XIconifyWindow(d, w, DefaultScreen(d));
    XSync(d, False);
    drain();
}

void X11Windows::restore(XWindowId w) {
    if (parked(w)) return;
    Display* d = impl_->display;
    // Mapping an iconified window asks the window manager to show it again.
    if (minimised(w)) XMapWindow(d, w);
    send_state(w, false, impl_->max_vert, impl_->max_horz);
    send_state(w, false, impl_->fullscreen);
    XSync(d, False);
    drain();
}

Result<void> X11Windows::park(XWindowId w, int x, int y) {
    Display* d = impl_->display;
    if (!parked(w)) {
        if (!withdraw(w)) return make_error("the window manager did not let go of the window");
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        XChangeWindowAttributes(d, w, CWOverrideRedirect, &attributes);
        parked_[w] = true;
    }
    XMoveWindow(d, w, x, y);
    XMapWindow(d, w);
    XSync(d, False);
    drain();
    Window child = 0;
    int rx = 0, ry = 0;
    if (!XTranslateCoordinates(d, w, impl_->root, 0, 0, &rx, &ry, &child) || rx != x || ry != y)
        return make_error("the window could not be moved to " + std::to_string(x) + ", " + std::to_string(y));
    return success();
}

Result<void> X11Windows::unpark(XWindowId w, bool skip_taskbar, std::optional<std::pair<int, int>> size) {
    if (!parked(w)) return success();
    Display* d = impl_->display;
    XUnmapWindow(d, w);
    if (size) XResizeWindow(d, w, static_cast<unsigned>(size->first), static_cast<unsigned>(size->second));
    XSetWindowAttributes attributes{};
    attributes.override_redirect = False;
    XChangeWindowAttributes(d, w, CWOverrideRedirect, &attributes);
    // A window that is not mapped states its own task-bar wish; the window manager reads it when it maps it.
    if (skip_taskbar) {
        XChangeProperty(d, w, impl_->net_wm_state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&impl_->skip_taskbar), 1);
    } else {
        XDeleteProperty(d, w, impl_->net_wm_state);
    }
    XMapWindow(d, w);
    XSync(d, False);
    parked_.erase(w);
    // With a window manager, the window is its again once it sits in a frame; moves before that would be
    // undone by its placement.
    if (!card32_property(d, impl_->root, impl_->wm_check, XA_WINDOW).empty()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (parent_of(d, w) == impl_->root && std::chrono::steady_clock::now() < deadline)
            run_loop_for(std::chrono::milliseconds(5));
    }
    drain();
    return success();
}

bool X11Windows::parked(XWindowId w) const {
    auto it = parked_.find(w);
    return it != parked_.end() && it->second;
}

void X11Windows::send_state(XWindowId w, bool add, unsigned long state_atom, unsigned long second_atom) {
    Display* d = impl_->display;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = impl_->net_wm_state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = add ? 1 : 0;
    e.xclient.data.l[1] = static_cast<long>(state_atom);
    e.xclient.data.l[2] = static_cast<long>(second_atom);
    e.xclient.data.l[3] = 1;  // a normal application
    XSendEvent(d, impl_->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

void X11Windows::set_skip_taskbar(XWindowId w, bool skip) {
    if (parked(w)) return;  // a parked window has no button; unpark states the wish
    send_state(w, skip, impl_->skip_taskbar);
    drain();
}

XWindowId X11Windows::active_window() {
    auto v = card32_property(impl_->display, impl_->root, impl_->net_active_window, XA_WINDOW);
    return v.empty() ? 0 : v[0];
}

void X11Windows::activate(XWindowId w) {
    Display* d = impl_->display;
    if (parked(w)) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = impl_->net_active_window;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // an application asks
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, impl_->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XRaiseWindow(d, w);
    drain();
}

}  // namespace vn::webview
