// A desktop of its own for a test: an X server without a screen (Xvfb) and a real window manager (openbox),
// both from Debian, and what a test reads of them through Xlib: the managed windows, their titles, classes,
// icons and states, where they are, and the pixels on the screen. A test acts as the user through the window
// manager: it moves, resizes, maximises, minimises and closes windows there.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

namespace vn::test {

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A window's property as text (8-bit formats), empty when it has none.
inline std::string text_property(Display* d, Window w, const char* name) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, AnyPropertyType, &actual, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (format == 8) out.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return out;
}

// A window's property as 32-bit numbers of `type`, empty when it has none.
inline std::vector<unsigned long> cardinal_property(Display* d, Window w, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1 << 20, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (format == 32) {
            auto* items = reinterpret_cast<unsigned long*>(data);
            for (unsigned long k = 0; k < count; ++k) out.push_back(items[k] & 0xffffffffUL);
        }
        XFree(data);
    }
    return out;
}

class XDesktop {
public:
    XDesktop() = default;
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;
    ~XDesktop() { stop(); }

    // Starts the X server (1400 x 900) and the window manager; an error text, empty once both run.
    std::string start() {
        gchar* xvfb = g_find_program_in_path("Xvfb");
        gchar* wm = g_find_program_in_path("openbox");
        const bool found = xvfb && wm;
        std::string xvfb_path = xvfb ? xvfb : "", wm_path = wm ? wm : "";
        g_free(xvfb);
        g_free(wm);
        if (!found) return "Xvfb or openbox is not installed (scripts/deps installs both)";
        int fds[2];
        if (::pipe(fds) != 0) return "no pipe for the X server's display number";
        // Xvfb picks a free display and writes its number to the descriptor it is given.
        xvfb_ = spawn({xvfb_path, "-displayfd", "3", "-screen", "0", "1400x900x24", "-nolisten", "tcp"}, {}, fds[1]);
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        ::close(fds[0]);
        if (xvfb_ < 0 || number.empty()) return "the X server did not start";
        name_ = ":" + number;
        display_ = XOpenDisplay(name_.c_str());
        if (!display_) return "cannot connect to the X server " + name_;
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        root_ = DefaultRootWindow(display_);
        wm_ = spawn({wm_path, "--sm-disable"}, {"DISPLAY=" + name_, "HOME=" + std::string(g_get_tmp_dir())}, -1);
        if (wm_ < 0) return "the window manager did not start";
        if (!wait_for([&] { return !cardinals(root_, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty(); }))
            return "the window manager never took over the screen";
        return {};
    }

    void stop() {
        if (display_) XCloseDisplay(display_);
        display_ = nullptr;
        for (pid_t* p : {&wm_, &xvfb_}) {
            if (*p <= 0) continue;
            ::kill(*p, SIGTERM);
            ::waitpid(*p, nullptr, 0);
            *p = -1;
        }
    }

    // The display's name for DISPLAY.
    const std::string& name() const { return name_; }

    // The X server's and the window manager's processes, for a caller that counts its own children.
    std::vector<pid_t> processes() const { return {xvfb_, wm_}; }

    // Waits beside the X server (its answers come on our own connection) until cond holds or time is up.
    bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!cond()) {
            if (std::chrono::steady_clock::now() >= deadline) return cond();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // The windows the window manager manages (those with a task-bar button or in its window list).
    std::vector<Window> clients() {
        std::vector<Window> out;
        for (unsigned long w : cardinals(root_, "_NET_CLIENT_LIST", XA_WINDOW)) out.push_back(w);
        return out;
    }

    // Every top-level window that is shown (mapped), managed or not; the window manager's own are left out.
    std::vector<Window> shown_top_level() {
        std::vector<Window> out;
        const auto own = cardinals(root_, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
        for (Window top : children(root_)) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(display_, top, &a) || a.map_state != IsViewable) continue;
            if (!own.empty() && top == own[0]) continue;
            // A frame of the window manager holds the application's window.
            auto inner = children(top);
            bool framed = false;
            for (Window w : inner) {
                if (!text(w, "WM_NAME").empty() || !cardinals(w, "_NET_WM_PID", XA_CARDINAL).empty()) {
                    XWindowAttributes b;
                    if (XGetWindowAttributes(display_, w, &b) && b.map_state == IsViewable) out.push_back(w);
                    framed = true;
                }
            }
            if (!framed && !cardinals(top, "_NET_WM_PID", XA_CARDINAL).empty()) out.push_back(top);
        }
        return out;
    }

    // Every top-level window the X server shows: the window manager's frames and the windows nobody manages
    // (menus, bubbles, pop-ups), each of which is a window of its own.
    std::vector<Window> mapped_top_level() {
        std::vector<Window> out;
        for (Window top : children(root_)) {
            XWindowAttributes a;
            if (XGetWindowAttributes(display_, top, &a) && a.map_state == IsViewable) out.push_back(top);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The window the window manager says has the focus; 0 for none.
    Window active() {
        auto v = cardinals(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return v.empty() ? 0 : v[0];
    }

    std::string title(Window w) {
        std::string t = text(w, "_NET_WM_NAME");
        return t.empty() ? text(w, "WM_NAME") : t;
    }

    std::pair<std::string, std::string> wm_class(Window w) {
        XClassHint hint{};
        std::pair<std::string, std::string> out;
        if (XGetClassHint(display_, w, &hint)) {
            if (hint.res_name) out.first = hint.res_name;
            if (hint.res_class) out.second = hint.res_class;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        return out;
    }

    // The process that made the window; 0 when it does not say.
    unsigned long pid(Window w) {
        auto v = cardinals(w, "_NET_WM_PID", XA_CARDINAL);
        return v.size() == 1 ? v[0] : 0;
    }

    // _NET_WM_ICON: width, height, then ARGB per pixel (possibly several icons one after the other).
    std::vector<unsigned long> icon(Window w) { return cardinals(w, "_NET_WM_ICON", XA_CARDINAL); }

    std::vector<std::string> states(Window w) {
        std::vector<std::string> out;
        for (unsigned long a : cardinals(w, "_NET_WM_STATE", XA_ATOM)) {
            char* n = XGetAtomName(display_, a);
            if (n) {
                out.emplace_back(n);
                XFree(n);
            }
        }
        return out;
    }

    bool has_state(Window w, const std::string& state) {
        for (const auto& s : states(w))
            if (s == state) return true;
        return false;
    }

    bool viewable(Window w) {
        XWindowAttributes a;
        return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
    }

    // ICCCM's state: 1 normal, 3 iconic; 0 when the window manager set none.
    unsigned long wm_state(Window w) {
        Atom a = XInternAtom(display_, "WM_STATE", False);
        auto v = cardinals(w, "WM_STATE", a);
        return v.empty() ? 0 : v[0];
    }

    // The window's own area in root coordinates.
    std::optional<ScreenRect> geometry(Window w) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display_, w, &a)) return std::nullopt;
        int x = 0, y = 0;
        Window child;
        if (!XTranslateCoordinates(display_, w, root_, 0, 0, &x, &y, &child)) return std::nullopt;
        return ScreenRect{x, y, a.width, a.height};
    }

    // The window with the window manager's frame around it.
    std::optional<ScreenRect> frame(Window w) {
        auto g = geometry(w);
        if (!g) return std::nullopt;
        auto e = cardinals(w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        if (e.size() != 4) return g;
        return ScreenRect{g->x - static_cast<int>(e[0]), g->y - static_cast<int>(e[2]),
                          g->width + static_cast<int>(e[0] + e[1]), g->height + static_cast<int>(e[2] + e[3])};
    }

    ScreenRect screen() {
        return ScreenRect{0, 0, DisplayWidth(display_, DefaultScreen(display_)),
                          DisplayHeight(display_, DefaultScreen(display_))};
    }

    std::optional<ScreenRect> work_area() {
        auto v = cardinals(root_, "_NET_WORKAREA", XA_CARDINAL);
        if (v.size() < 4) return std::nullopt;
        return ScreenRect{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                          static_cast<int>(v[3])};
    }

    // The screen's pixels in a rectangle, 0xRRGGBB each, row by row; empty when it lies off the screen.
    std::vector<uint32_t> pixels(ScreenRect r) {
        std::vector<uint32_t> out;
        XImage* image = XGetImage(display_, root_, r.x, r.y, static_cast<unsigned>(r.width),
                                  static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
        if (!image) return out;
        out.reserve(static_cast<size_t>(r.width) * static_cast<size_t>(r.height));
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) out.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xffffff));
        XDestroyImage(image);
        return out;
    }

    // How many of the window's top `rows` rows are mostly light: a bar of the browser (light, across the whole
    // window) above a dark page shows as such rows. -1 when the window cannot be read.
    int light_top_rows(Window w, int rows = 64) {
        const auto area = geometry(w);
        if (!area || area->width <= 0) return -1;
        const auto p = pixels({area->x, area->y, area->width, rows});
        if (p.empty()) return -1;
        int light = 0;
        for (int row = 0; row < rows; ++row) {
            int bright = 0;
            for (int x = 0; x < area->width; ++x) {
                const uint32_t c = p[static_cast<size_t>(row * area->width + x)];
                const unsigned luma = (299 * ((c >> 16) & 0xff) + 587 * ((c >> 8) & 0xff) + 114 * (c & 0xff)) / 1000;
                bright += luma > 160;
            }
            light += bright * 2 > area->width;
        }
        return light;
    }

    // Counts from now on how often the window's properties are written, per property.
    void watch(Window w) {
        XSelectInput(display_, w, PropertyChangeMask);
        XFlush(display_);
    }

    int writes(Window w, const char* property) {
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == PropertyNotify) ++writes_[{e.xproperty.window, e.xproperty.atom}];
        }
        return writes_[{w, atom(property)}];
    }

    // ---- the user, through the window manager

    void move_resize(Window w, std::optional<std::pair<int, int>> position, std::optional<std::pair<int, int>> size) {
        long flags = 1;  // north-west gravity
        if (position) flags |= (1 << 8) | (1 << 9);
        if (size) flags |= (1 << 10) | (1 << 11);
        message(w, "_NET_MOVERESIZE_WINDOW",
                {flags | (2L << 12), position ? position->first : 0, position ? position->second : 0,
                 size ? size->first : 0, size ? size->second : 0});
    }

    void maximise(Window w) {
        message(w, "_NET_WM_STATE",
                {1, static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                 static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_HORZ")), 2});
    }

    void minimise(Window w) {
        XIconifyWindow(display_, w, DefaultScreen(display_));
        XFlush(display_);
    }

    void close(Window w) { message(w, "_NET_CLOSE_WINDOW", {CurrentTime, 2}); }

    // A click on the window's task-bar button: a pager asks for it to be shown and given the focus.
    void activate(Window w) { message(w, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0}); }

    // ---- the user's keyboard and mouse, through the X server's own input (XTest)

    // Presses the modifiers, then the key, and lets them go in reverse order.
    void press(const std::vector<KeySym>& modifiers, KeySym key) {
        for (KeySym m : modifiers) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, m), True, CurrentTime);
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, CurrentTime);
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *m), False, CurrentTime);
        XSync(display_, False);
    }

    // Types ASCII text; a character on a key's second level (capitals, '@') is typed with Shift.
    void type(const std::string& text) {
        for (char c : text) {
            const auto key = static_cast<KeySym>(static_cast<unsigned char>(c));
            const bool shifted = XkbKeycodeToKeysym(display_, XKeysymToKeycode(display_, key), 0, 0) != key;
            press(shifted ? std::vector<KeySym>{XK_Shift_L} : std::vector<KeySym>{}, key);
        }
    }

    // Moves the pointer to (x, y) on the screen and presses and lets go a button (1 left, 3 right, 4 and 5 the
    // wheel, 8 back, 9 forward) with the modifiers held.
    void click(int x, int y, unsigned int button, const std::vector<KeySym>& modifiers = {}) {
        XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
        for (KeySym m : modifiers) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, m), True, CurrentTime);
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *m), False, CurrentTime);
        XSync(display_, False);
    }

private:
    static pid_t spawn(std::vector<std::string> args, std::vector<std::string> env, int fd3) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> all_env;
        for (char** e = environ; *e; ++e) all_env.emplace_back(*e);
        for (auto& e : env) all_env.push_back(e);
        std::vector<char*> envp;
        for (auto& e : all_env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

    std::vector<Window> children(Window w) {
        Window root = 0, parent = 0;
        Window* list = nullptr;
        unsigned int n = 0;
        std::vector<Window> out;
        if (XQueryTree(display_, w, &root, &parent, &list, &n)) {
            out.assign(list, list + n);
            if (list) XFree(list);
        }
        return out;
    }

    std::vector<unsigned long> cardinals(Window w, const char* name, Atom type) {
        return cardinal_property(display_, w, name, type);
    }

    std::string text(Window w, const char* name) { return text_property(display_, w, name); }

    void message(Window w, const char* type, std::vector<long> data) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        for (size_t i = 0; i < data.size() && i < 5; ++i) e.xclient.data.l[i] = data[i];
        XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(display_);
    }

    std::string name_;
    Display* display_ = nullptr;
    Window root_ = 0;
    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
    std::map<std::pair<Window, Atom>, int> writes_;
};

}  // namespace vn::test
