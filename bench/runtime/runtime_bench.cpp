// Whole-program figures of the web-view runtime, each beside its physical limit:
//  - program start to the page's first render, beside bare Chromium loading the same page over loopback HTTP;
//  - the round trip of a bridge call, beside a bare Runtime.evaluate round trip;
//  - the host's own resident memory with the main window open and idle, beside the total of Chromium's.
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
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "main/context.h"
#include "main/setup.h"
#include "shell/app.h"
#include "support/no_update_server.h"
#include "webview/browser_args.h"
#include "webview/browser_process.h"
#include "webview/cdp_connection.h"

using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr int kStartRuns = 3;
constexpr int kRoundTrips = 300;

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

// Evaluates on a session and waits; the value as JSON text.
std::string evaluate(vn::webview::CdpConnection& c, const std::string& session, const std::string& expr) {
    std::string out;
    bool done = false;
    c.send("Runtime.evaluate", json{{"expression", expr}, {"returnByValue", true}, {"awaitPromise", true}}, session,
           [&](const vn::webview::CallResult& r) {
               done = true;
               if (r) {
                   auto j = json::parse(r.value(), nullptr, false);
                   if (j.is_object() && j.contains("result") && j["result"].contains("value"))
                       out = j["result"]["value"].dump();
               }
           });
    run_until([&] { return done; }, std::chrono::seconds(60));
    return out;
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
                         if (r.command != "echo") return false;
                         r.responder.resolve(r.args);
                         return true;
                     })
                     .plugin(vn::shell::updater_plugin())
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

double bare_start_to_render(const vn::webview::BrowserLaunchSettings& base, int port) {
    auto settings = base;
    auto t0 = Clock::now();
    vn::webview::BrowserProcess browser;
    auto pipe = browser.start(settings);
    if (!pipe) {
        std::fprintf(stderr, "bare chromium: %s\n", pipe.error().message.c_str());
        return -1;
    }
    vn::webview::CdpConnection c(std::move(pipe->to_browser), std::move(pipe->from_browser));
    auto created = c.call_sync("Target.createTarget",
                               json{{"url", "http://127.0.0.1:" + std::to_string(port) + "/index.html"},
                                    {"newWindow", true},
                                    {"width", 1100},
                                    {"height", 720}},
                               "", std::chrono::seconds(30));
    std::string target = json::parse(created ? created.value() : std::string(), nullptr, false).value("targetId", "");
    auto attached = c.call_sync("Target.attachToTarget", json{{"targetId", target}, {"flatten", true}}, "");
    std::string session =
        json::parse(attached ? attached.value() : std::string(), nullptr, false).value("sessionId", "");
    bool rendered = false;
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!rendered && Clock::now() < deadline) rendered = evaluate(c, session, kRendered) == "true";
    double ms = rendered ? ms_since(t0) : -1;
    c.close();
    browser.stop();
    return ms;
}

long rss_kib(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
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

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    // Without the program's own main, the browser gets the switches main would give it.
    const char* main_switches =
        "--disable-features=site-per-process,IsolateOrigins,Translate,MediaRouter,DialMediaRouteProvider,"
        "OptimizationHints,AutofillServerCommunication,BackForwardCache --autoplay-policy=no-user-gesture-required "
        "--disable-site-isolation-trials --disable-background-networking --disable-component-update "
        "--disable-background-timer-throttling --disable-renderer-backgrounding "
        "--disable-backgrounding-occluded-windows --disable-domain-reliability --disable-gpu-process-crash-limit";
    setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", main_switches, 1);
    vn::test::keep_updates_off_the_network();

    // 1. Start to first render, host and bare Chromium taking turns.
    auto context = vn::build_context(vn::shell::embedded_assets());
    PageServer server(context.assets);
    std::vector<double> host_ms, bare_ms;
    HostRun last;
    for (int i = 0; i < kStartRuns; ++i) {
        HostRun run;
        run.dir = make_temp_dir();
        setenv("LOCALAPPDATA", run.dir.c_str(), 1);
        double h = host_start_to_render(run);
        if (i + 1 < kStartRuns) {
            run.app.stop_browser();
            remove_dir(run.dir);
        } else {
            last = run;
        }
        std::string bare_dir = make_temp_dir();
        auto settings = vn::webview::browser_settings_from_environment(bare_dir + "/profile");
        double b = bare_start_to_render(settings, server.port);
        remove_dir(bare_dir);
        if (h > 0) host_ms.push_back(h);
        if (b > 0) bare_ms.push_back(b);
    }
    double host_start = median(host_ms), bare_start = median(bare_ms);
    std::printf("start to first render: host %.0f ms, bare chromium %.0f ms (ratio %.2f; median of %d)\n", host_start,
                bare_start, bare_start > 0 ? host_start / bare_start : 0.0, kStartRuns);

    // 2. Round trips, on the last host run's main window.
    auto main = vn::main_window(last.app);
    auto view = main ? webview_of(*main) : nullptr;
    double bridge_us = -1, bare_us = -1;
    if (view) {
        std::string per_call;
        bool done = false;
        std::string expr =
            "(async () => { for (let i = 0; i < 20; i++) await __VANTREL__.invoke('echo', {}); "
            "const t = performance.now(); for (let i = 0; i < " +
            std::to_string(kRoundTrips) +
            "; i++) await __VANTREL__.invoke('echo', { i }); return (performance.now() - t) * 1000 / " +
            std::to_string(kRoundTrips) + "; })()";
        view->call_devtools_method("Runtime.evaluate",
                                   json{{"expression", expr}, {"awaitPromise", true}, {"returnByValue", true}}.dump(),
                                   [&](const vn::webview::CallResult& r) {
                                       done = true;
                                       auto j = json::parse(r ? r.value() : std::string(), nullptr, false);
                                       if (r && j.contains("result") && j["result"].contains("value"))
                                           bridge_us = j["result"]["value"].get<double>();
                                   });
        run_until([&] { return done; }, std::chrono::seconds(120));
        auto t = Clock::now();
        for (int i = 0; i < kRoundTrips; ++i) {
            bool got = false;
            view->call_devtools_method("Runtime.evaluate", "{\"expression\":\"1\"}",
                                       [&](const vn::webview::CallResult&) { got = true; });
            run_until([&] { return got; }, std::chrono::seconds(10));
        }
        bare_us = ms_since(t) * 1000.0 / kRoundTrips;
    }
    std::printf("round trip: bridge call %.0f us, bare Runtime.evaluate %.0f us (ratio %.2f; %d calls)\n", bridge_us,
                bare_us, bare_us > 0 ? bridge_us / bare_us : 0.0, kRoundTrips);
    last.app.stop_browser();
    remove_dir(last.dir);

    // 3. Memory of the real program, idle with its main window open.
    std::string dir = make_temp_dir();
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir, "LOCALAPPDATA=" + dir,
                                    vn::test::no_update_server_env()};
    if (const char* b = std::getenv("VN_BROWSER")) env.push_back(std::string("VN_BROWSER=") + b);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = VN_PROGRAM;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(8));
        long host = rss_kib(pid), host_pss = pss_kib(pid);
        long browser = 0, browser_pss = 0;
        auto procs = processes_using(dir + "/vantrel.youtube/EBWebView");
        for (int p : procs) {
            browser += rss_kib(p);
            browser_pss += pss_kib(p);
        }
        std::printf(
            "resident memory, idle main window: host %.1f MiB, chromium %.1f MiB in %zu processes "
            "(host/chromium %.3f)\n",
            host / 1024.0, browser / 1024.0, procs.size(), browser > 0 ? double(host) / browser : 0.0);
        std::printf(
            "proportional memory (shared pages counted once): host %.1f MiB, chromium %.1f MiB "
            "(host/chromium %.3f)\n",
            host_pss / 1024.0, browser_pss / 1024.0, browser_pss > 0 ? double(host_pss) / browser_pss : 0.0);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        for (int p : procs) ::kill(p, SIGKILL);
    }
    remove_dir(dir);
    return 0;
}
