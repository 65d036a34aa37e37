// Whole-program figures of the web-view runtime, each beside a baseline taken in the same run, in turns:
//  - program start to the page's first render, beside bare Chromium showing the same page (served over loopback
//    HTTP) in an application window;
//  - the round trip of a bridge call, beside a bare Runtime.evaluate round trip, in interleaved rounds, with
//    each direction's share; and the bridge call while a foreign child web view floods its console;
//  - the browser's whole footprint (proportional set size summed over all its processes) with the program's
//    main window open and idle, beside bare Chromium's application window on the same page and, when
//    VN_BENCH_BASELINE_PROGRAM names another build of the program (an earlier one), beside that build's.
// Without a display the benchmark runs on a private Xvfb when one is installed, so that windows are real.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <sys/resource.h>

#include "main/browser_args.h"
#include "main/context.h"
#include "main/setup.h"
#include "quality/guard.h"
#include "shell/app.h"
#include "support/no_update_server.h"
#include "updater/updater.h"
#include "webview/browser_args.h"
#include "webview/browser_process.h"
#include "webview/cdp_connection.h"

using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr int kStartRuns = 7;
constexpr int kFootprintRounds = 5;
// How long a window is left idle before its footprint is read.
constexpr auto kIdle = std::chrono::seconds(10);
// Interleaved rounds of round trips: each round one batch of every kind, the order turned every round.
constexpr int kRounds = 15;
constexpr int kPerBatch = 60;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The main window's web view, as the window shell hands it to a closure on the main thread (this one).
std::shared_ptr<vn::webview::WebView> webview_of(const vn::shell::WebviewHandle& window) {
    std::shared_ptr<vn::webview::WebView> view;
    (void)window.with_webview([&](vn::webview::PlatformWebView p) {
        if (p.controller) view = p.controller->webview();
    });
    return view;
}

// Blocks in the loop until the condition holds; a timer wakes it to check the deadline.
bool run_until(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    guint tick = g_timeout_add(
        100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!cond() && Clock::now() <= deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return cond();
}

std::string make_temp_dir() {
    gchar* p = g_dir_make_tmp("vn-bench-XXXXXX", nullptr);
    std::string s = p ? p : "/tmp";
    g_free(p);
    return s;
}

void remove_dir(const std::string& d) {
    std::string cmd = "rm -rf '" + d + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", d.c_str());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// "median (quartiles q1-q3, range min-max)" of per-round ratios.
std::string round_spread(const std::vector<double>& v) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%.2f (quartiles %.2f-%.2f, range %.2f-%.2f; %zu rounds)", median(v),
                  quantile(v, 0.25), quantile(v, 0.75), quantile(v, 0), quantile(v, 1), v.size());
    return buf;
}

// The host's own processor time so far (user and system), in microseconds.
double host_cpu_us() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One batch of round trips: the time per call and the median time of each direction (page clock and host clock
// are both the system's, so the legs are comparable to within the page timer's coarseness).
struct Batch {
    double per_call_us = -1;
    double there_us = 0;  // from the caller's send to the other side's handling
    double back_us = 0;   // from there to the caller's resumption
};

// kPerBatch bridge calls in a row from the page, each sent when the one before has been answered.
Batch bridge_batch(vn::webview::WebView& view) {
    // Shared with the completion, which may come after this batch gave up waiting.
    auto state = std::make_shared<std::pair<bool, Batch>>();
    const std::string expr =
        "(async () => { const there = [], back = []; const t = performance.now();"
        " for (let i = 0; i < " +
        std::to_string(kPerBatch) +
        "; i++) { const sent = performance.timeOrigin + performance.now();"
        " const r = await __VANTREL__.invoke('echo_time', {});"
        " const got = performance.timeOrigin + performance.now();"
        " there.push(r.t - sent); back.push(got - r.t); }"
        " const med = (a) => a.sort((x, y) => x - y)[a.length >> 1];"
        " return [(performance.now() - t) * 1000 / " +
        std::to_string(kPerBatch) + ", med(there) * 1000, med(back) * 1000]; })()";
    view.call_devtools_method("Runtime.evaluate",
                              json{{"expression", expr}, {"awaitPromise", true}, {"returnByValue", true}}.dump(),
                              [state](const vn::webview::CallResult& r) {
                                  state->first = true;
                                  auto j = json::parse(r ? r.value() : std::string(), nullptr, false);
                                  if (!r || !j.contains("result") || !j["result"].contains("value")) return;
                                  const json& v = j["result"]["value"];
                                  state->second = Batch{v[0].get<double>(), v[1].get<double>(), v[2].get<double>()};
                              });
    run_until([&] { return state->first; }, std::chrono::seconds(120));
    return state->first ? state->second : Batch{};
}

// kPerBatch bare evaluations in a row from the host, each sent from the completion of the one before.
Batch bare_batch(vn::webview::WebView& view) {
    static const std::string params =
        json{{"expression", "performance.timeOrigin + performance.now()"}, {"returnByValue", true}}.dump();
    // Shared with the chain of completions, which may outlive a batch that gave up waiting.
    struct Chain {
        std::vector<double> there, back;
        int left = kPerBatch;
        double sent = 0;
        bool done = false;
        std::function<void()> next;
    };
    auto chain = std::make_shared<Chain>();
    std::weak_ptr<Chain> weak = chain;
    chain->next = [weak, &view] {
        auto c = weak.lock();
        if (!c) return;
        c->sent = epoch_ms();
        view.call_devtools_method("Runtime.evaluate", params, [weak](const vn::webview::CallResult& r) {
            auto c2 = weak.lock();
            if (!c2) return;
            const double got = epoch_ms();
            auto j = json::parse(r ? r.value() : std::string(), nullptr, false);
            if (r && j.contains("result") && j["result"].contains("value")) {
                const double at = j["result"]["value"].get<double>();
                c2->there.push_back((at - c2->sent) * 1000);
                c2->back.push_back((got - at) * 1000);
            }
            if (--c2->left == 0) {
                c2->done = true;
            } else {
                c2->next();
            }
        });
    };
    auto t = Clock::now();
    chain->next();
    if (!run_until([&] { return chain->done; }, std::chrono::seconds(120))) return Batch{};
    Batch b{ms_since(t) * 1000.0 / kPerBatch, median(chain->there), median(chain->back)};
    chain->next = nullptr;
    return b;
}

// Evaluates on a session and waits; the value as JSON text.
std::string evaluate(vn::webview::CdpConnection& c, const std::string& session, const std::string& expr) {
    std::string out;
    bool done = false;
    c.send("Runtime.evaluate", json{{"expression", expr}, {"returnByValue", true}, {"awaitPromise", true}}, session,
           [&](const vn::webview::CdpReply& r) {
               done = true;
               if (r && r->is_object() && r->contains("result") && (*r)["result"].contains("value"))
                   out = (*r)["result"]["value"].dump();
           });
    run_until([&] { return done; }, std::chrono::seconds(60));
    return out;
}

// Evaluates in a web view's top-level document through its DevTools session and waits; the value as JSON text.
std::string evaluate_view(vn::webview::WebView& view, const std::string& expr) {
    auto state = std::make_shared<std::pair<bool, std::string>>();
    view.call_devtools_method("Runtime.evaluate",
                              json{{"expression", expr}, {"returnByValue", true}, {"awaitPromise", true}}.dump(),
                              [state](const vn::webview::CallResult& r) {
                                  state->first = true;
                                  auto j = json::parse(r ? r.value() : std::string(), nullptr, false);
                                  if (r && j.contains("result") && j["result"].contains("value"))
                                      state->second = j["result"]["value"].dump();
                              });
    run_until([&] { return state->first; }, std::chrono::seconds(60));
    return state->second;
}

const char* kRendered = "!!(document.getElementById('root') && document.getElementById('root').childElementCount > 0)";

// A loopback HTTP server for the page's files, for bare Chromium.
class PageServer {
public:
    explicit PageServer(const vn::shell::AssetProvider& assets) : assets_(assets) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 64);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~PageServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port = 0;

private:
    void serve() {
        while (!stop_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::thread([this, c] { answer(c); }).detach();
        }
    }
    void answer(int c) {
        std::string req;
        char buf[4096];
        while (req.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            req.append(buf, static_cast<size_t>(n));
        }
        auto sp = req.find(' ');
        auto sp2 = req.find(' ', sp + 1);
        std::string path = sp == std::string::npos ? "/" : req.substr(sp + 1, sp2 - sp - 1);
        auto asset = assets_.resolve(path.substr(0, path.find('?')));
        std::string body = asset ? std::string(asset->bytes.begin(), asset->bytes.end()) : std::string();
        std::string head = "HTTP/1.1 " + std::string(asset ? "200 OK" : "404 Not Found") +
                           "\r\nContent-Type: " + (asset ? asset->mime_type : std::string("text/plain")) +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        std::string all = head + body;
        size_t off = 0;
        while (off < all.size()) {
            ssize_t n = ::write(c, all.data() + off, all.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        ::close(c);
    }
    const vn::shell::AssetProvider& assets_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct HostRun {
    vn::shell::AppHandle app;
    std::string dir;
};

// Program start (context, application, setup hook, browser, window) to the first render of the page.
double host_start_to_render(HostRun& run) {
    auto t0 = Clock::now();
    auto built = vn::shell::Builder()
                     .plugin(vn::shell::process_plugin())
                     .invoke_handler([](vn::shell::CommandRequest& r) {
                         if (r.command == "echo_time") {
                             r.responder.resolve(json{{"t", epoch_ms()}});
                             return true;
                         }
                         if (r.command != "echo") return false;
                         r.responder.resolve(r.args);
                         return true;
                     })
                     .plugin(vn::updater::updater_plugin())
                     .build(vn::build_context(vn::shell::embedded_assets()));
    if (!built) return -1;
    run.app = built.value();
    run.app.attach_loop(g_main_loop_new(nullptr, FALSE));
    if (!vn::setup_app(run.app)) return -1;
    auto main = vn::main_window(run.app);
    if (!main) return -1;
    auto view = webview_of(*main);
    if (!view) return -1;
    std::string session;
    bool rendered = false;
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!rendered && Clock::now() < deadline) {
        bool done = false;
        (void)view->execute_script(kRendered, [&](const vn::webview::CallResult& r) {
            done = true;
            rendered = r && r.value() == "true";
        });
        run_until([&] { return done; }, std::chrono::seconds(10));
    }
    return rendered ? ms_since(t0) : -1;
}

// A bare browser as the runtime starts it, showing the page in an application window. Filled in when started.
struct BareBrowser {
    vn::webview::BrowserProcess process;
    std::unique_ptr<vn::webview::CdpConnection> connection;
    std::string profile;
};

// Starts bare Chromium with an application window on the page; the time to its first render, -1 on failure.
double bare_start_to_render(BareBrowser& bare, int port) {
    auto settings = vn::webview::browser_settings_from_environment(bare.profile);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/index.html";
    settings.extra_args.push_back("--app=" + url);
    settings.extra_args.push_back("--window-size=1100,720");
    auto t0 = Clock::now();
    auto pipe = bare.process.start(settings);
    if (!pipe) {
        std::fprintf(stderr, "bare chromium: %s\n", pipe.error().message.c_str());
        return -1;
    }
    bare.connection =
        std::make_unique<vn::webview::CdpConnection>(std::move(pipe->to_browser), std::move(pipe->from_browser));
    auto& c = *bare.connection;
    std::string target;
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (target.empty() && Clock::now() < deadline) {
        auto r = c.call_sync("Target.getTargets", json::object(), "", std::chrono::seconds(30));
        if (r && r->is_object() && r->contains("targetInfos") && (*r)["targetInfos"].is_array())
            for (const auto& t : (*r)["targetInfos"])
                if (t.value("type", "") == "page" && t.value("url", "") == url) target = t.value("targetId", "");
        if (target.empty()) run_until([] { return false; }, std::chrono::milliseconds(20));
    }
    auto attached = c.call_sync("Target.attachToTarget", json{{"targetId", target}, {"flatten", true}}, "");
    std::string session = attached && attached->is_object() ? attached->value("sessionId", "") : std::string();
    bool rendered = false;
    while (!session.empty() && !rendered && Clock::now() < deadline)
        rendered = evaluate(c, session, kRendered) == "true";
    return rendered ? ms_since(t0) : -1;
}

void stop_bare(BareBrowser& bare) {
    if (bare.connection) bare.connection->close();
    bare.process.stop();
}

// The proportional share: pages shared between processes count once in a sum.
long pss_kib(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
    return 0;
}

std::vector<int> processes_using(const std::string& folder) {
    std::vector<int> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        int pid = atoi(e->d_name);
        if (pid <= 0) continue;
        std::string cmd;
        int fd = ::open((std::string("/proc/") + e->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) cmd.append(buf, static_cast<size_t>(n));
        ::close(fd);
        if (cmd.find(folder) != std::string::npos) out.push_back(pid);
    }
    closedir(d);
    return out;
}

// A private X server for the run, when there is no display and Xvfb is installed; its display name, empty
// when there is none.
std::string start_private_display(pid_t& pid) {
    if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) return {};
    gchar* xvfb = g_find_program_in_path("Xvfb");
    if (!xvfb) return {};
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::string fd = std::to_string(fds[1]);
    std::string path = xvfb;
    g_free(xvfb);
    std::vector<std::string> args = {path, "-displayfd", fd, "-screen", "0", "1400x900x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char ch;
    while (spawned == 0 && ::read(fds[0], &ch, 1) == 1 && ch != '\n') number.push_back(ch);
    ::close(fds[0]);
    if (spawned != 0 || number.empty()) return {};
    return ":" + number;
}

struct Footprint {
    long pss_kib = 0;
    size_t processes = 0;
};

Footprint footprint_of(const std::string& folder) {
    Footprint f;
    for (int p : processes_using(folder)) {
        f.pss_kib += pss_kib(p);
        ++f.processes;
    }
    return f;
}

void kill_all(const std::string& folder) {
    for (int i = 0; i < 50; ++i) {
        auto procs = processes_using(folder);
        if (procs.empty()) return;
        for (int p : procs) ::kill(p, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// A build of the program started in a folder of its own, its footprint read after kIdle; none on failure.
std::optional<Footprint> program_footprint(const std::string& program) {
    std::string dir = make_temp_dir();
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir, "LOCALAPPDATA=" + dir,
                                    vn::test::no_update_server_env()};
    for (const char* name : {"VN_BROWSER", "DISPLAY"})
        if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    std::optional<Footprint> out;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) == 0) {
        std::this_thread::sleep_for(kIdle);
        Footprint f = footprint_of(dir + "/vantrel.youtube/EBWebView");
        if (f.processes > 0) out = f;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    kill_all(dir);
    remove_dir(dir);
    return out;
}

std::optional<Footprint> bare_footprint(int port) {
    std::string dir = make_temp_dir();
    BareBrowser bare;
    bare.profile = dir + "/profile";
    auto t0 = Clock::now();
    std::optional<Footprint> out;
    if (bare_start_to_render(bare, port) > 0) {
        std::this_thread::sleep_for(kIdle - (Clock::now() - t0));
        out = footprint_of(bare.profile);
    }
    stop_bare(bare);
    kill_all(dir);
    remove_dir(dir);
    return out;
}

std::string spread(std::vector<double> v) {
    if (v.empty()) return "no figure";
    std::sort(v.begin(), v.end());
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.2f (spread %.2f-%.2f, %zu runs)", v[v.size() / 2], v.front(), v.back(), v.size());
    return buf;
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    pid_t xvfb = 0;
    const std::string display = start_private_display(xvfb);
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    std::printf("display: %s\n", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "none (headless)");
    // The browser gets the switches that the program's own main gives it.
    vn::apply_browser_arguments();
    vn::test::keep_updates_off_the_network();

    // 1. Start to first render, the host and bare Chromium taking turns (each goes first every other time).
    auto context = vn::build_context(vn::shell::embedded_assets());
    PageServer server(context.assets);
    std::vector<double> host_ms, bare_ms, start_ratio;
    HostRun last;
    for (int i = 0; i < kStartRuns; ++i) {
        double h = -1, b = -1;
        HostRun run;
        run.dir = make_temp_dir();
        setenv("LOCALAPPDATA", run.dir.c_str(), 1);
        const bool keep = i + 1 == kStartRuns;
        auto host_turn = [&] {
            h = host_start_to_render(run);
            if (!keep) run.app.stop_browser();
        };
        auto bare_turn = [&] {
            BareBrowser bare;
            std::string bare_dir = make_temp_dir();
            bare.profile = bare_dir + "/profile";
            b = bare_start_to_render(bare, server.port);
            stop_bare(bare);
            remove_dir(bare_dir);
        };
        if (i % 2 == 0) {
            host_turn();
            bare_turn();
        } else {
            bare_turn();
            host_turn();
        }
        if (keep) {
            last = run;
        } else {
            remove_dir(run.dir);
        }
        if (h > 0) host_ms.push_back(h);
        if (b > 0) bare_ms.push_back(b);
        if (h > 0 && b > 0) start_ratio.push_back(h / b);
    }
    std::printf("start to first render: host %.0f ms, bare chromium app window %.0f ms (medians); host/bare %s\n",
                median(host_ms), median(bare_ms), spread(start_ratio).c_str());

    // 2. Round trips on the last host run's main window, bridge and bare taking turns.
    auto main = vn::main_window(last.app);
    auto view = main ? webview_of(*main) : nullptr;
    if (view) {
        for (int i = 0; i < 2; ++i) (void)bridge_batch(*view), (void)bare_batch(*view);  // warm-up
        std::vector<double> ratios, bridge_us, bare_us, bridge_there, bridge_back, bare_there, bare_back;
        for (int round = 0; round < kRounds; ++round) {
            Batch br, ba;
            if (round % 2 == 0) {
                br = bridge_batch(*view);
                ba = bare_batch(*view);
            } else {
                ba = bare_batch(*view);
                br = bridge_batch(*view);
            }
            if (br.per_call_us <= 0 || ba.per_call_us <= 0) continue;
            ratios.push_back(br.per_call_us / ba.per_call_us);
            bridge_us.push_back(br.per_call_us);
            bare_us.push_back(ba.per_call_us);
            bridge_there.push_back(br.there_us);
            bridge_back.push_back(br.back_us);
            bare_there.push_back(ba.there_us);
            bare_back.push_back(ba.back_us);
        }
        std::printf(
            "round trip: bridge call %.0f us (page to host %.0f, host to page %.0f), bare Runtime.evaluate "
            "%.0f us (host to page %.0f, page to host %.0f); %d calls a batch\n",
            median(bridge_us), median(bridge_there), median(bridge_back), median(bare_us), median(bare_there),
            median(bare_back), kPerBatch);
        std::printf("round trip ratio bridge/bare: %s\n", round_spread(ratios).c_str());

        // The same bridge calls while a foreign page in a child web view with the live views' hooks floods its
        // console (one message of 200 MB first), against the same calls while it is quiet; and the host's own
        // processor time in each.
        vn::shell::ChildWebviewSettings noisy;
        noisy.label = "live-noisy";
        noisy.url = "data:text/html,<title>noisy</title>";
        auto child = last.app.add_child_webview("main", noisy, vn::shell::Rect{0, 0, 200, 200},
                                                vn::hook_webview_closure(last.app, vn::guard_log()));
        auto noisy_view = child ? webview_of(*child) : nullptr;
        if (noisy_view) {
            run_until([&] { return evaluate_view(*noisy_view, "document.readyState") == "\"complete\""; },
                      std::chrono::seconds(20));
            evaluate_view(*noisy_view,
                          "window.__flood = false; window.__big = false; setInterval(() => {"
                          " if (window.__big) { window.__big = false; console.log('x'.repeat(200e6)); }"
                          " if (window.__flood) for (let i = 0; i < 200; i++) console.log('flood ' + i); }, 0); 1");
            std::vector<double> flood_ratios, quiet_cpu, loud_cpu;
            for (int round = 0; round < kRounds; ++round) {
                auto timed = [&](std::vector<double>& cpu) {
                    const double c0 = host_cpu_us();
                    Batch b = bridge_batch(*view);
                    cpu.push_back((host_cpu_us() - c0) / kPerBatch);
                    return b;
                };
                auto flooded = [&] {
                    evaluate_view(*noisy_view, "window.__flood = true; window.__big = " +
                                                   std::string(round == 0 ? "true" : "false") + "; 1");
                    Batch b = timed(loud_cpu);
                    evaluate_view(*noisy_view, "window.__flood = false; 1");
                    return b;
                };
                Batch quiet, loud;
                if (round % 2 == 0) {
                    quiet = timed(quiet_cpu);
                    loud = flooded();
                } else {
                    loud = flooded();
                    quiet = timed(quiet_cpu);
                }
                if (quiet.per_call_us > 0 && loud.per_call_us > 0)
                    flood_ratios.push_back(loud.per_call_us / quiet.per_call_us);
            }
            std::printf("bridge call during a foreign console flood / quiet: %s\n", round_spread(flood_ratios).c_str());
            std::printf("host processor time a call: quiet %.0f us, during the flood %.0f us (medians)\n",
                        median(quiet_cpu), median(loud_cpu));
        }
    }
    last.app.stop_browser();
    remove_dir(last.dir);

    // 3. The browser's footprint with the main window idle: this build, an earlier build when one is named, and
    // bare Chromium's application window on the same page, in turns.
    std::vector<std::string> programs = {VN_PROGRAM};
    if (const char* b = std::getenv("VN_BENCH_BASELINE_PROGRAM"); b && *b) programs.emplace_back(b);
    const size_t kinds = programs.size() + 1;
    std::vector<std::vector<double>> mib(kinds);
    std::vector<std::vector<size_t>> count(kinds);
    std::vector<double> vs_baseline, vs_bare;
    for (int round = 0; round < kFootprintRounds; ++round) {
        std::vector<std::optional<Footprint>> got(kinds);
        for (size_t k = 0; k < kinds; ++k) {
            const size_t which = (k + static_cast<size_t>(round)) % kinds;
            got[which] = which < programs.size() ? program_footprint(programs[which]) : bare_footprint(server.port);
        }
        for (size_t k = 0; k < kinds; ++k) {
            if (!got[k]) continue;
            mib[k].push_back(static_cast<double>(got[k]->pss_kib) / 1024.0);
            count[k].push_back(got[k]->processes);
        }
        if (got[0] && programs.size() > 1 && got[1])
            vs_baseline.push_back(double(got[0]->pss_kib) / double(got[1]->pss_kib));
        if (got[0] && got[kinds - 1]) vs_bare.push_back(double(got[0]->pss_kib) / double(got[kinds - 1]->pss_kib));
    }
    auto line = [&](size_t k, const char* what) {
        if (mib[k].empty()) {
            std::printf("  %-26s error: no footprint (the browser never started or never showed the page)\n", what);
            return;
        }
        std::vector<size_t> c = count[k];
        std::sort(c.begin(), c.end());
        std::printf("  %-26s %7.1f MiB in %zu processes (median of %zu)\n", what, median(mib[k]), c[c.size() / 2],
                    mib[k].size());
    };
    std::printf("browser footprint, main window idle for %lld s (proportional set size summed over its processes):\n",
                static_cast<long long>(kIdle.count()));
    line(0, "this build");
    if (programs.size() > 1) line(1, "baseline build");
    line(kinds - 1, "bare chromium app window");
    if (programs.size() > 1) std::printf("  this build / baseline build: %s\n", spread(vs_baseline).c_str());
    std::printf("  this build / bare chromium: %s\n", spread(vs_bare).c_str());
    if (xvfb > 0) {
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
    }
    return 0;
}
