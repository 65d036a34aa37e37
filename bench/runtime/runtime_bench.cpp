// Whole-program figures of the web-view runtime, each beside its physical limit:
//  - program start to the page's first render, beside bare Chromium loading the same page over loopback HTTP;
//  - the round trip of a bridge call, beside a bare Runtime.evaluate round trip, in interleaved rounds, with
//    each direction's share; and the bridge call while a foreign child web view floods its console;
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
#include <sys/resource.h>

#include "main/context.h"
#include "main/setup.h"
#include "quality/guard.h"
#include "shell/app.h"
#include "webview/browser_args.h"
#include "webview/browser_process.h"
#include "webview/cdp_connection.h"

using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr int kStartRuns = 3;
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
std::string spread(const std::vector<double>& v) {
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
        std::printf("round trip ratio bridge/bare: %s\n", spread(ratios).c_str());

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
            std::printf("bridge call during a foreign console flood / quiet: %s\n", spread(flood_ratios).c_str());
            std::printf("host processor time a call: quiet %.0f us, during the flood %.0f us (medians)\n",
                        median(quiet_cpu), median(loud_cpu));
        }
    }
    last.app.stop_browser();
    remove_dir(last.dir);

    // 3. Memory of the real program, idle with its main window open.
    std::string dir = make_temp_dir();
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir, "LOCALAPPDATA=" + dir};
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
