// Start-up and footprint of the program beside two peers that show the same page: bare Chromium in an
// application window and a minimal WebKitGTK shell (both load the page over loopback HTTP). One program at a
// time on a private X server with a real window manager and a private session bus, in interleaved rounds:
//  - start to first render: from spawning the program until the X server shows the drawn sign-in screen;
//  - footprint: the resident memory of the program's whole process tree after it has idled, each page counted
//    once however many of its processes map it (what the tree holds; also printed: USS and PSS summed);
//  - idle processor time: the tree's user and system time over the following minute.
// Exits non-zero, naming the goal, when the program misses one. Knobs: VN_BENCH_ROUNDS, VN_BENCH_LAUNCHES
// (start-ups per program and round), VN_BENCH_SETTLE_S, VN_BENCH_IDLE_S, VN_BENCH_SHOTS (a folder for
// pictures of each program's window when its first render is seen), VN_BENCH_WEBKIT_SHELL (the shell, built by
// scripts/bench), VN_BENCH_BASELINE_PROGRAM (another build of the program, measured in the same rounds).
#include <fcntl.h>
#include <png.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <glib.h>

#include "shell/assets.h"
#include "support/no_update_server.h"
#include "support/program_spawn.h"
#include "support/temp_dir.h"
#include "support/x_desktop.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// ---- the page for the peers, over loopback HTTP

// Answers GET requests for the page's files on 127.0.0.1 from a thread of its own.
class LoopbackPages {
public:
    explicit LoopbackPages(const vn::shell::AssetProvider& assets) : assets_(assets) {
        listener_ = g_socket_listener_new();
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        GSocketAddress* any_port = g_inet_socket_address_new(loopback, 0);
        GSocketAddress* bound = nullptr;
        if (g_socket_listener_add_address(listener_, any_port, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                          &bound, nullptr)) {
            port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
            g_object_unref(bound);
        }
        g_object_unref(any_port);
        g_object_unref(loopback);
        thread_ = std::thread([this] {
            while (GSocketConnection* c = g_socket_listener_accept(listener_, nullptr, stop_, nullptr)) {
                std::thread([this, c] { answer(c); }).detach();
            }
        });
    }
    ~LoopbackPages() {
        g_cancellable_cancel(stop_);
        thread_.join();
        g_socket_listener_close(listener_);
        g_object_unref(listener_);
        g_object_unref(stop_);
    }
    int port = 0;

private:
    void answer(GSocketConnection* c) {
        GDataInputStream* in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(c)));
        gchar* first = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr);
        std::string path = "/";
        if (first) {
            std::istringstream words(first);
            std::string method;
            words >> method >> path;
        }
        // The rest of the head is read so that closing does not reset the connection before the answer.
        while (gchar* line = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr)) {
            const bool end = line[0] == '\0' || std::string(line) == "\r";
            g_free(line);
            if (end) break;
        }
        g_free(first);
        auto asset = assets_.resolve(path.substr(0, path.find('?')));
        std::string reply = asset ? "HTTP/1.1 200 OK\r\nContent-Type: " + asset->mime_type
                                  : std::string("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain");
        reply +=
            "\r\nContent-Length: " + std::to_string(asset ? asset->bytes.size() : 0) + "\r\nConnection: close\r\n\r\n";
        if (asset) reply.append(asset->bytes.begin(), asset->bytes.end());
        g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(c)), reply.data(), reply.size(), nullptr,
                                  nullptr, nullptr);
        g_io_stream_close(G_IO_STREAM(c), nullptr, nullptr);
        g_object_unref(in);
        g_object_unref(c);
    }

    const vn::shell::AssetProvider& assets_;
    GSocketListener* listener_ = nullptr;
    GCancellable* stop_ = g_cancellable_new();
    std::thread thread_;
};

// ---- the processes this benchmark started, found through /proc

struct Proc {
    pid_t pid = 0;
    pid_t ppid = 0;
    std::string comm;
    char state = '?';
    long long cpu_ticks = 0;  // user + system of the process and of the children it has reaped
};

std::optional<Proc> read_proc(pid_t pid) {
    auto stat = vn::test::read_text("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    // The command name is in parentheses and may itself hold blanks and parentheses.
    const auto open = stat->find('('), close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    Proc p;
    p.pid = pid;
    p.comm = stat->substr(open + 1, close - open - 1);
    std::istringstream rest(stat->substr(close + 2));
    std::vector<std::string> f(16);
    for (auto& x : f) rest >> x;
    // From field 3 on: state, ppid, ..., utime (14), stime, cutime, cstime (17).
    p.state = f[0].empty() ? '?' : f[0][0];
    p.ppid = std::atoi(f[1].c_str());
    for (int k = 11; k <= 14; ++k) p.cpu_ticks += std::atoll(f[static_cast<size_t>(k)].c_str());
    return p;
}

// Every descendant of this process except the trees of `excluded` (the X server and the window manager).
// The benchmark is a child subreaper, so a process that a browser double-forks stays among them.
std::vector<Proc> descendants(const std::vector<pid_t>& excluded) {
    std::map<pid_t, Proc> all;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const pid_t pid = std::atoi(e.path().filename().c_str());
        if (pid <= 0) continue;
        if (auto p = read_proc(pid)) all[pid] = *p;
    }
    std::vector<Proc> out;
    for (const auto& [pid, p] : all) {
        bool mine = false;
        for (pid_t up = p.ppid, hops = 0; up > 1 && hops < 64; ++hops) {
            if (std::find(excluded.begin(), excluded.end(), up) != excluded.end()) break;
            if (up == ::getpid()) {
                mine = true;
                break;
            }
            auto it = all.find(up);
            if (it == all.end()) break;
            up = it->second.ppid;
        }
        if (mine && std::find(excluded.begin(), excluded.end(), pid) == excluded.end()) out.push_back(p);
    }
    return out;
}

// Reaps every child that has ended (orphans of the browsers come to us); the ids it reaped.
std::vector<pid_t> reap() {
    std::vector<pid_t> out;
    while (true) {
        const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid <= 0) return out;
        out.push_back(pid);
    }
}

// Processor time of the tree so far, in clock ticks: the live processes' own and reaped children's, plus what
// the children this benchmark reaped used (the X server and window manager are reaped only at the end).
long long tree_cpu_ticks(const std::vector<pid_t>& excluded) {
    long long ticks = 0;
    for (const auto& p : descendants(excluded)) ticks += p.cpu_ticks;
    rusage r{};
    ::getrusage(RUSAGE_CHILDREN, &r);
    const double seconds = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    return ticks + static_cast<long long>(seconds * static_cast<double>(::sysconf(_SC_CLK_TCK)) + 0.5);
}

struct Memory {
    long uss_kib = 0;
    long pss_kib = 0;
};

std::optional<Memory> memory_of(pid_t pid) {
    auto rollup = vn::test::read_text("/proc/" + std::to_string(pid) + "/smaps_rollup");
    if (!rollup || rollup->empty()) return std::nullopt;
    Memory m;
    std::istringstream lines(*rollup);
    std::string line;
    while (std::getline(lines, line)) {
        const long kib = std::atol(line.c_str() + line.find(':') + 1);
        if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) m.uss_kib += kib;
        if (line.rfind("Pss:", 0) == 0) m.pss_kib = kib;
    }
    return m;
}

// The resident pages of a set of processes, each physical page counted once, in KiB; none when the page frames
// cannot be read (only root sees them). Unlike a sum of unique set sizes it keeps the pages that the tree's own
// processes share (a browser's program file is mapped by all of them), and unlike either sum it does not drop
// when another program that maps the same files runs at the same time.
std::optional<long> resident_kib(const std::vector<pid_t>& pids) {
    std::vector<uint64_t> frames;
    const long page = ::sysconf(_SC_PAGESIZE);
    for (pid_t pid : pids) {
        const std::string dir = "/proc/" + std::to_string(pid);
        auto maps = vn::test::read_text(dir + "/maps");
        const int fd = ::open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
        if (!maps || fd < 0) {
            if (fd >= 0) ::close(fd);
            continue;
        }
        std::istringstream lines(*maps);
        std::string line;
        std::vector<uint64_t> entries;
        while (std::getline(lines, line)) {
            if (line.find("[vsyscall]") != std::string::npos) continue;
            const uint64_t from = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
            const uint64_t to = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
            const size_t count = static_cast<size_t>((to - from) / static_cast<uint64_t>(page));
            entries.resize(count);
            const ssize_t got = ::pread(fd, entries.data(), count * sizeof(uint64_t),
                                        static_cast<off_t>(from / static_cast<uint64_t>(page) * sizeof(uint64_t)));
            for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof(uint64_t)); ++i)
                if (entries[static_cast<size_t>(i)] >> 63)
                    frames.push_back(entries[static_cast<size_t>(i)] & ((1ULL << 55) - 1));
        }
        ::close(fd);
    }
    if (frames.empty() || std::all_of(frames.begin(), frames.end(), [](uint64_t f) { return f == 0; }))
        return std::nullopt;
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return static_cast<long>(frames.size()) * (page / 1024);
}

std::string cmdline_of(pid_t pid) {
    auto raw = vn::test::read_text("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
    std::replace(raw.begin(), raw.end(), '\0', ' ');
    return raw;
}

std::string switch_value(const std::string& cmdline, const std::string& name) {
    const auto at = cmdline.find(name + "=");
    if (at == std::string::npos) return {};
    const auto from = at + name.size() + 1;
    return cmdline.substr(from, cmdline.find(' ', from) - from);
}

// What a process of a tree is: the program itself, or a Chromium or WebKit process by its role.
std::string kind_of(const Proc& p, pid_t program) {
    const std::string cmd = cmdline_of(p.pid);
    const std::string type = switch_value(cmd, "--type");
    const std::string exe = fs::path(cmd.substr(0, cmd.find(' '))).filename().string();
    if (exe.find("crashpad_handler") != std::string::npos) return "crash handler";
    if (type == "utility") {
        std::string sub = switch_value(cmd, "--utility-sub-type");
        for (const auto& [service, name] : std::vector<std::pair<std::string, std::string>>{
                 {"network.mojom.NetworkService", "network service"},
                 {"storage.mojom.StorageService", "storage service"},
                 {"audio.mojom.AudioService", "audio service"},
                 {"data_decoder.mojom.DataDecoderService", "data decoder service"}})
            if (sub == service) return name;
        return "utility " + sub;
    }
    if (type == "zygote")
        return cmd.find("--no-zygote-sandbox") != std::string::npos ? "zygote (unsandboxed)" : "zygote";
    if (type == "gpu-process") return "GPU process";
    if (type == "renderer")
        return cmd.find("--extension-process") != std::string::npos ? "extension renderer" : "renderer";
    if (!type.empty()) return type;
    if (exe == "chromium") return "browser";
    if (p.pid == program) return "the program";
    return exe.empty() ? p.comm : exe;
}

// ---- the screen

bool bright_colour(uint32_t c) {
    const int r = static_cast<int>(c >> 16 & 255), g = static_cast<int>(c >> 8 & 255), b = static_cast<int>(c & 255);
    const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
    return hi >= 170 && hi - lo >= 90;
}

bool near_white(uint32_t c) { return (c >> 16 & 255) >= 200 && (c >> 8 & 255) >= 200 && (c & 255) >= 200; }

// The managed window of the program on the screen (the only program running), its page area.
std::optional<vn::test::ScreenRect> program_window(vn::test::XDesktop& desktop) {
    std::optional<vn::test::ScreenRect> best;
    for (Window w : desktop.clients()) {
        if (!desktop.viewable(w)) continue;
        auto g = desktop.geometry(w);
        if (g && g->width >= 400 && g->height >= 400 && (!best || g->width * g->height > best->width * best->height))
            best = g;
    }
    return best;
}

// Whether the window shows the drawn sign-in card. The card is centred in the window; its sign-in button is a
// bar in the page's accent colours at least 300 pixels wide and 30 high with its white label in the middle,
// and above the button the card's white heading and labels. A blank window, the bare background and a window
// whose card is only partly drawn show none or only part of this. Cheap first: one column of pixels through
// the button beside its label; the whole band across the card only when that column meets the button.
bool shows_sign_in(vn::test::XDesktop& desktop, const vn::test::ScreenRect& win) {
    const int cx = win.x + win.width / 2;
    auto column = desktop.pixels({cx + 110, win.y, 1, win.height});
    int run = 0, longest = 0;
    for (uint32_t c : column) {
        run = bright_colour(c) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    if (longest < 30) return false;
    const int band = 440;
    auto px = desktop.pixels({cx - band / 2, win.y, band, win.height});
    if (px.size() != static_cast<size_t>(band) * static_cast<size_t>(win.height)) return false;
    int top = -1, bottom = -1;
    for (int y = 0; y < win.height; ++y) {
        int r = 0, widest = 0;
        for (int x = 0; x < band; ++x) {
            r = bright_colour(px[static_cast<size_t>(y * band + x)]) ? r + 1 : 0;
            widest = std::max(widest, r);
        }
        if (widest >= 300) {
            if (top < 0) top = y;
            bottom = y;
        }
    }
    if (top < 0 || bottom - top + 1 < 30) return false;
    int label = 0, above = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = band / 2 - 70; x < band / 2 + 70; ++x) label += near_white(px[static_cast<size_t>(y * band + x)]);
    for (int y = std::max(0, top - 400); y < top; ++y)
        for (int x = 0; x < band; ++x) above += near_white(px[static_cast<size_t>(y * band + x)]);
    return label >= 40 && above >= 300;
}

void save_png(const std::string& file, const std::vector<uint32_t>& px, int width, int height) {
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t c = px[static_cast<size_t>(y * width + x)];
            row[static_cast<size_t>(x) * 3] = static_cast<png_byte>(c >> 16);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<png_byte>(c >> 8);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<png_byte>(c);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// ---- the programs

struct Program {
    std::string name;
    // Starts the program with a fresh profile below `dir`; its process id, or -1.
    std::function<pid_t(const std::string& dir)> spawn;
};

struct ProcessFigure {
    std::string kind;
    Memory memory;
};

struct Launch {
    double render_ms = -1;
    // Filled in only for the launch that stays to idle.
    std::optional<Memory> footprint;
    std::optional<long> resident_kib;
    size_t processes = 0;
    double idle_cpu_s = -1;
    std::vector<ProcessFigure> table;
};

class Bench {
public:
    // `also_excluded`: processes of the desktop other than the X server and the window manager (the session bus).
    Bench(vn::test::XDesktop& desktop, const std::vector<pid_t>& also_excluded)
        : desktop_(desktop), excluded_(desktop.processes()) {
        excluded_.insert(excluded_.end(), also_excluded.begin(), also_excluded.end());
    }

    // Starts the program, waits for its first render and, when `stay`, measures it idle; then ends its tree.
    Launch run(const Program& program, bool stay, const std::string& shots, std::chrono::seconds settle,
               std::chrono::seconds idle) {
        vn::test::TempDir dir;
        Launch out;
        const auto t0 = Clock::now();
        const pid_t pid = program.spawn(dir.path().string());
        if (pid <= 0) return out;
        std::vector<uint32_t> before;
        std::optional<vn::test::ScreenRect> win;
        const auto deadline = t0 + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            win = program_window(desktop_);
            if (win && shows_sign_in(desktop_, *win)) {
                out.render_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                break;
            }
            if (win && !shots.empty()) before = desktop_.pixels(*win);
            reap();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (out.render_ms > 0 && !shots.empty()) {
            save_png(shots + "/" + program.name + ".png", desktop_.pixels(*win), win->width, win->height);
            if (!before.empty()) save_png(shots + "/" + program.name + "-before.png", before, win->width, win->height);
        }
        if (out.render_ms > 0 && stay) {
            wait_reaping(t0 + settle);
            std::vector<pid_t> tree;
            for (const auto& p : descendants(excluded_)) tree.push_back(p.pid);
            out.resident_kib = resident_kib(tree);
            for (const auto& p : descendants(excluded_)) {
                auto m = memory_of(p.pid);
                if (!m) continue;
                if (!out.footprint) out.footprint = Memory{};
                out.footprint->uss_kib += m->uss_kib;
                out.footprint->pss_kib += m->pss_kib;
                ++out.processes;
                out.table.push_back({kind_of(p, pid), *m});
            }
            const long long c0 = tree_cpu_ticks(excluded_);
            wait_reaping(Clock::now() + idle);
            out.idle_cpu_s =
                static_cast<double>(tree_cpu_ticks(excluded_) - c0) / static_cast<double>(::sysconf(_SC_CLK_TCK));
        }
        end_tree();
        return out;
    }

private:
    void wait_reaping(Clock::time_point until) {
        while (Clock::now() < until) {
            reap();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // Kills every process the program left and waits until they and its window are gone.
    void end_tree() {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            auto left = descendants(excluded_);
            reap();
            if (left.empty() && !program_window(desktop_)) return;
            for (const auto& p : left) ::kill(p.pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::fprintf(stderr, "processes or a window of a program outlived it\n");
    }

    vn::test::XDesktop& desktop_;
    std::vector<pid_t> excluded_;
};

// ---- figures

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

double median(const std::vector<double>& v) { return quantile(v, 0.5); }

std::string spread(const std::vector<double>& v) {
    if (v.empty()) return "no figure";
    char buf[160];
    std::snprintf(buf, sizeof buf, "%.3f (quartiles %.3f-%.3f, range %.3f-%.3f; %zu rounds)", median(v),
                  quantile(v, 0.25), quantile(v, 0.75), quantile(v, 0), quantile(v, 1), v.size());
    return buf;
}

std::string load_average() {
    auto text = vn::test::read_text("/proc/loadavg").value_or("?");
    return text.substr(0, text.find_last_of(' ', text.find_last_of(' ') - 1));
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("load average at start: %s\n", load_average().c_str());
    const char* shell = std::getenv("VN_BENCH_WEBKIT_SHELL");
    if (!shell || ::access(shell, X_OK) != 0) {
        std::printf("error: no WebKitGTK shell to compare with (VN_BENCH_WEBKIT_SHELL; scripts/bench builds it)\n");
        return 1;
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    vn::test::XDesktop desktop;
    if (auto error = desktop.start(); !error.empty()) {
        std::printf("error: %s\n", error.c_str());
        return 1;
    }
    // Every desktop session has a session bus, which the programs use as they start (the client to tell a second
    // start from the first); without one each would try to launch one.
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    const std::string session_bus = std::string("DBUS_SESSION_BUS_ADDRESS=") + g_test_dbus_get_bus_address(bus);
    std::vector<pid_t> desktop_processes;
    for (const auto& p : descendants(desktop.processes())) desktop_processes.push_back(p.pid);
    const int rounds = env_int("VN_BENCH_ROUNDS", 5), launches = env_int("VN_BENCH_LAUNCHES", 3);
    const auto settle = std::chrono::seconds(env_int("VN_BENCH_SETTLE_S", 20));
    const auto idle = std::chrono::seconds(env_int("VN_BENCH_IDLE_S", 60));
    const std::string shots = std::getenv("VN_BENCH_SHOTS") ? std::getenv("VN_BENCH_SHOTS") : "";
    const std::string browser = std::getenv("VN_BROWSER") ? std::getenv("VN_BROWSER") : "/usr/bin/chromium";

    vn::shell::AssetProvider assets(vn::shell::embedded_assets());
    LoopbackPages pages(assets);
    const std::string url = "http://127.0.0.1:" + std::to_string(pages.port) + "/index.html";
    const std::string display = "DISPLAY=" + desktop.name();

    auto client = [&](const std::string& path) {
        return [&, path](const std::string& dir) {
            std::vector<std::string> env = {"PATH=/usr/bin:/bin",  "HOME=" + dir,
                                            "LOCALAPPDATA=" + dir, display,
                                            session_bus,           vn::test::no_update_server_env()};
            if (const char* b = std::getenv("VN_BROWSER")) env.push_back(std::string("VN_BROWSER=") + b);
            return vn::test::spawn_program(path, env, dir + "/stderr.log");
        };
    };
    std::vector<Program> programs = {{"client", client(VN_PROGRAM)}};
    const char* baseline = std::getenv("VN_BENCH_BASELINE_PROGRAM");
    if (baseline && *baseline) programs.push_back({"baseline", client(baseline)});
    programs.push_back(
        {"chromium", [&](const std::string& dir) {
             std::vector<std::string> args = {"--user-data-dir=" + dir + "/profile", "--no-first-run",
                                              "--no-default-browser-check", "--app=" + url, "--window-size=1100,720"};
             if (::geteuid() == 0) args.insert(args.end(), {"--no-sandbox", "--test-type"});
             return vn::test::spawn_program(browser, {"PATH=/usr/bin:/bin", "HOME=" + dir, display, session_bus},
                                            dir + "/stderr.log", {}, args);
         }});
    programs.push_back({"webkitgtk", [&](const std::string& dir) {
                            return vn::test::spawn_program(shell,
                                                           {"PATH=/usr/bin:/bin", "HOME=" + dir, display, session_bus},
                                                           dir + "/stderr.log", {}, {url});
                        }});
    const size_t n = programs.size();
    const size_t chromium = n - 2, webkit = n - 1;

    std::printf("%d rounds; in each, %d start-ups of every program, the last left to settle %lld s and idle %lld s\n",
                rounds, launches, static_cast<long long>(settle.count()), static_cast<long long>(idle.count()));
    // Per program: every start-up time, and per round the median start-up and the idle figures.
    std::vector<std::vector<double>> render_all(n), render_round(n), resident(n), uss(n), pss(n), procs(n), cpu(n);
    std::vector<std::map<std::string, std::vector<std::pair<double, double>>>> tables(n);
    std::vector<std::map<std::string, std::vector<double>>> table_counts(n);
    bool failed = false;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::vector<double>> times(n);
        std::vector<Launch> stayed(n);
        for (int l = 0; l < launches; ++l) {
            for (size_t k = 0; k < n; ++k) {
                const size_t which = (k + static_cast<size_t>(round + l)) % n;
                const bool stay = l + 1 == launches;
                Bench bench(desktop, desktop_processes);
                Launch got = bench.run(programs[which], stay, round == 0 && l == 0 ? shots : "", settle, idle);
                if (got.render_ms < 0) {
                    std::printf("error: %s never showed its sign-in screen within 60 s\n",
                                programs[which].name.c_str());
                    failed = true;
                    continue;
                }
                times[which].push_back(got.render_ms);
                render_all[which].push_back(got.render_ms);
                if (stay) stayed[which] = got;
            }
        }
        for (size_t k = 0; k < n; ++k) {
            render_round[k].push_back(times[k].empty() ? -1 : median(times[k]));
            const Launch& s = stayed[k];
            resident[k].push_back(s.resident_kib ? static_cast<double>(*s.resident_kib) / 1024.0 : -1);
            uss[k].push_back(s.footprint ? static_cast<double>(s.footprint->uss_kib) / 1024.0 : -1);
            pss[k].push_back(s.footprint ? static_cast<double>(s.footprint->pss_kib) / 1024.0 : -1);
            procs[k].push_back(static_cast<double>(s.processes));
            cpu[k].push_back(s.idle_cpu_s);
            std::map<std::string, std::pair<double, double>> sums;
            std::map<std::string, double> counts;
            for (const auto& row : s.table) {
                sums[row.kind].first += static_cast<double>(row.memory.uss_kib) / 1024.0;
                sums[row.kind].second += static_cast<double>(row.memory.pss_kib) / 1024.0;
                counts[row.kind] += 1;
            }
            for (const auto& [kind, v] : sums) {
                tables[k][kind].push_back(v);
                table_counts[k][kind].push_back(counts[kind]);
            }
        }
        std::printf("round %d: start to first render (ms, median of the start-ups):", round + 1);
        for (size_t k = 0; k < n; ++k) {
            std::printf(" %s %.0f (", programs[k].name.c_str(), render_round[k].back());
            for (size_t i = 0; i < times[k].size(); ++i) std::printf(i ? " %.0f" : "%.0f", times[k][i]);
            std::printf(")");
        }
        std::printf("; resident (MiB):");
        for (size_t k = 0; k < n; ++k) std::printf(" %s %.1f", programs[k].name.c_str(), resident[k].back());
        std::printf("; USS (MiB):");
        for (size_t k = 0; k < n; ++k) std::printf(" %s %.1f", programs[k].name.c_str(), uss[k].back());
        std::printf("; idle CPU (s):");
        for (size_t k = 0; k < n; ++k) std::printf(" %s %.2f", programs[k].name.c_str(), cpu[k].back());
        std::printf("\n");
        std::fflush(stdout);
    }

    // Ratios of the client to another program, round by round (rounds where either has no figure left out).
    auto ratios = [](const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> out;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            if (a[i] >= 0 && b[i] > 0) out.push_back(a[i] / b[i]);
        return out;
    };
    auto valid = [](const std::vector<double>& v) {
        std::vector<double> out;
        for (double x : v)
            if (x >= 0) out.push_back(x);
        return out;
    };
    struct Goal {
        std::string name;
        std::vector<double> ratios;
        double limit;
    };
    std::vector<Goal> goals;
    auto measure = [&](const char* title, const char* unit, const std::vector<std::vector<double>>& per_round,
                       const std::vector<std::vector<double>>& medians_of, const char* goal_name, size_t goal_peer,
                       double limit) {
        std::printf("\n%s, medians:", title);
        for (size_t k = 0; k < n; ++k)
            std::printf(*unit ? " %s %.2f %s%s" : " %s %.0f%s%s", programs[k].name.c_str(),
                        median(valid(medians_of[k])), unit, k + 1 < n ? "," : "\n");
        if (n == 4) std::printf("  client / baseline: %s\n", spread(ratios(per_round[0], per_round[1])).c_str());
        for (size_t peer : {chromium, webkit})
            std::printf("  client / %s: %s\n", programs[peer].name.c_str(),
                        spread(ratios(per_round[0], per_round[peer])).c_str());
        if (goal_name) goals.push_back({goal_name, ratios(per_round[0], per_round[goal_peer]), limit});
    };
    measure("start to first render (every start-up)", "ms", render_round, render_all,
            "client start to first render / bare chromium <= 1.05", chromium, 1.05);
    measure("footprint, resident pages of the whole process tree, each counted once", "MiB", resident, resident,
            "client footprint / webkitgtk <= 1.0", webkit, 1.0);
    // A sum of unique set sizes leaves out what the tree's processes share among themselves (Chromium's program
    // file, mapped by every one of its processes): shown, but no goal.
    measure("footprint, USS summed over the process tree", "MiB", uss, uss, nullptr, 0, 0);
    measure("footprint, PSS summed over the process tree", "MiB", pss, pss, nullptr, 0, 0);
    measure("processes in the tree", "", procs, procs, nullptr, 0, 0);
    measure("idle processor time (user + system) of the tree", "s", cpu, cpu, "client idle CPU / bare chromium <= 1.0",
            chromium, 1.0);

    for (size_t k = 0; k < n; ++k) {
        std::printf("\nprocesses of %s (median over rounds; MiB):\n  %-34s %5s %8s %8s\n", programs[k].name.c_str(),
                    "kind", "count", "USS", "PSS");
        for (const auto& [kind, v] : tables[k]) {
            std::vector<double> u, p;
            for (const auto& [a, b] : v) u.push_back(a), p.push_back(b);
            std::printf("  %-34s %5.0f %8.1f %8.1f\n", kind.c_str(), median(table_counts[k][kind]), median(u),
                        median(p));
        }
    }

    std::printf("\n");
    std::vector<std::string> missed;
    for (const auto& g : goals) {
        const bool met = !g.ratios.empty() && median(g.ratios) <= g.limit;
        std::printf("%s: %s (%s)\n", g.name.c_str(), met ? "goal met" : "MISSED",
                    g.ratios.empty() ? "no figure" : spread(g.ratios).c_str());
        if (!met) missed.push_back(g.name);
    }
    std::printf("load average at end: %s\n", load_average().c_str());
    desktop.stop();
    reap();
    if (failed) std::printf("FAILED: a program did not show the page\n");
    if (!missed.empty()) {
        std::printf("MISSED goals:");
        for (const auto& m : missed) std::printf(" [%s]", m.c_str());
        std::printf("\n");
    }
    g_test_dbus_down(bus);
    g_object_unref(bus);
    return failed || !missed.empty() ? 1 : 0;
}
