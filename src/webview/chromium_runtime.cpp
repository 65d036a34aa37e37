#include "webview/chromium_runtime.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <thread>
#include <utility>

#include <glib.h>
#include <unistd.h>

#include "base/main_thread.h"
#include "webview/profile_prefs.h"
#include "webview/runtime_parts.h"
#include "webview/session_setup.h"

namespace vn::webview {

using nlohmann::json;

namespace {

// The browser lists its processes in a few milliseconds when it is well; one that takes longer is in trouble.
constexpr auto kProcessListWait = std::chrono::seconds(5);

// Text as it may stand in a data: address: everything but letters and digits escaped.
std::string url_escaped(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The document the first window starts with: already the program's title and the page's colour, so the window
// is the program's from its first frame.
std::string bootstrap_page(const std::string& title, std::optional<uint32_t> background) {
    std::string html = "<title>" + title + "</title>";
    if (background) {
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%06x", *background & 0xffffffu);
        html += std::string("<style>html{background:") + colour + "}</style>";
    }
    return "data:text/html," + url_escaped(html);
}

int32_t kind_of_process_type(const std::string& type) {
    if (type == "browser") return static_cast<int32_t>(ProcessKind::browser);
    if (type == "renderer") return static_cast<int32_t>(ProcessKind::renderer);
    if (type == "GPU" || type == "gpu") return static_cast<int32_t>(ProcessKind::gpu);
    return static_cast<int32_t>(ProcessKind::utility);
}

}  // namespace

// ---- runtime ----------------------------------------------------------------------------------------------

Result<std::shared_ptr<ChromiumRuntime>> ChromiumRuntime::start(RuntimeOptions options) {
    // A closed pipe must be an error of the write, not the end of the host.
    std::signal(SIGPIPE, SIG_IGN);
    std::shared_ptr<ChromiumRuntime> rt(new ChromiumRuntime());
    rt->options_ = std::move(options);
    // With a display every window is an application window: the browser starts with one, which becomes the
    // first web view's, and the others open from it.
    rt->app_windows_ = !rt->options_.launch.headless;
    if (rt->app_windows_) {
        // The first window is found by its title; a marker of our own stands in when the program names none.
        rt->first_marker_ = rt->options_.window_title.empty() ? "vn-window-" + std::to_string(::getpid()) + "-0"
                                                              : rt->options_.window_title;
        rt->options_.launch.first_window_page = bootstrap_page(rt->first_marker_, rt->options_.page_background);
        rt->options_.launch.window_class = rt->options_.window_class;
        rt->x11_ = X11Windows::open();
        // The windows are found, dressed and put into each other through the X server: the browser draws on
        // it too, also in a Wayland session that offers one.
        if (rt->x11_) rt->options_.launch.additional_args.push_back("--ozone-platform=x11");
        if (rt->x11_ && !rt->x11_->accelerated()) rt->options_.launch.software_display = true;
    }
    // The profile is held before anything of it is written: another running instance may be using it.
    auto held = rt->process_.hold_profile(rt->options_.launch.user_data_dir);
    if (!held) return held.error();
    turn_off_translation(rt->options_.launch.user_data_dir);
    turn_off_browser_offers(rt->options_.launch.user_data_dir);
    auto pipe = rt->process_.start(rt->options_.launch);
    if (!pipe) return pipe.error();
    rt->pid_ = static_cast<uint32_t>(rt->process_.pid());
    if (rt->x11_) {
        // The first window is dressed as it appears, before the window manager shows it.
        WindowLook look;
        look.title = rt->first_marker_;
        look.instance = rt->options_.window_instance;
        look.class_name = rt->options_.window_class;
        look.icon = wm_icon(rt->options_);
        rt->x11_->dress_first(rt->pid_, std::move(look), rt->options_.page_background);
    }
    rt->connection_ = std::make_unique<CdpConnection>(std::move(pipe->to_browser), std::move(pipe->from_browser));
    std::weak_ptr<ChromiumRuntime> weak = rt;
    rt->connection_->set_event_handler([weak](const std::string& s, const std::string& m, const json& p) {
        if (auto self = weak.lock()) self->on_event(s, m, p);
    });
    rt->connection_->set_event_filter([weak](std::string_view s, std::string_view m) {
        auto self = weak.lock();
        return self && self->wants_event(s, m);
    });
    rt->connection_->set_drop_report([log = rt->options_.log](const std::string& note) {
        if (log) {
            log(note);
        } else {
            std::fprintf(stderr, "%s\n", note.c_str());
        }
    });
    rt->connection_->set_closed_handler([weak] {
        if (auto self = weak.lock()) self->on_closed();
    });
    CdpReply r =
        rt->connection_->call_sync("Target.setDiscoverTargets", json{{"discover", true}}, "", std::chrono::seconds(30));
    if (!r) {
        bool gone = rt->process_.exited();
        rt->process_.stop();
        rt->connection_.reset();
        if (gone)
            return make_error("the browser exited at start-up (" + rt->options_.launch.executable +
                              "); is another instance using the profile folder " + rt->options_.launch.user_data_dir +
                              "?");
        return make_error("the browser does not answer: " + r.error().message);
    }
    // A download a page starts is refused: no download bubble, no save dialog, nothing written to the disk. The
    // browser takes the calls in order; the next one's answer says that it is alive.
    rt->connection_->send("Browser.setDownloadBehavior", json{{"behavior", "deny"}}, "", nullptr);
    // New targets wait until the runtime has looked at them: a window a page opens is closed before its page runs.
    r = rt->connection_->call_sync("Target.setAutoAttach",
                                   json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, "");
    if (!r) {
        rt->process_.stop();
        rt->connection_.reset();
        return make_error("the browser does not answer: " + r.error().message);
    }
    // A page that asks for notifications, the camera or the microphone is refused at once, without a prompt.
    for (const char* permission : {"notifications", "camera", "microphone"})
        rt->connection_->send("Browser.setPermission",
                              json{{"permission", json{{"name", permission}}}, {"setting", "denied"}}, "", nullptr);
    if (rt->app_windows_) {
        const std::string page = rt->options_.launch.first_window_page;
        const auto deadline = std::chrono::steady_clock::now() + kWindowWait;
        while (rt->first_target_.empty() && rt->running()) {
            r = rt->connection_->call_sync("Target.getTargets", json::object(), "");
            if (r) {
                for (const auto& t : arr_field(*r, "targetInfos")) {
                    // The only page at start; the browser may write its address otherwise than it was given.
                    if (t.is_object() && str_field(t, "type") == "page" &&
                        (str_field(t, "url") == page || str_field(t, "url").starts_with("data:text/html,")))
                        rt->first_target_ = str_field(t, "targetId");
                }
            }
            if (!rt->first_target_.empty()) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                rt->process_.stop();
                rt->connection_.reset();
                return make_error("the browser opened no window");
            }
            run_loop_for(std::chrono::milliseconds(10));
        }
    }
    return rt;
}

ChromiumRuntime::~ChromiumRuntime() {
    if (connection_) {
        connection_->set_closed_handler(nullptr);
        connection_->set_event_handler(nullptr);
    }
    connection_.reset();
    process_.stop();
}

void ChromiumRuntime::shutdown() {
    stopping_ = true;
    if (connection_ && !connection_->closed()) {
        // Closed as its own windows close, the browser first writes what it still holds: the cookies of a sign-in
        // made a moment ago would be lost to a signal. A browser that does not end in time is ended all the same.
        connection_->send("Browser.close", json::object(), "", nullptr);
        const auto deadline = std::chrono::steady_clock::now() + kGracefulClose;
        while (!process_.exited() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!process_.exited() && options_.log)
            options_.log("the browser did not end within " + std::to_string(kGracefulClose.count()) +
                         " s of being asked to close; it is ended by a signal");
        if (!connection_->closed()) connection_->close();
    }
    process_.stop();
    x11_.reset();
}

uint32_t ChromiumRuntime::browser_process_id() const { return running() ? pid_ : 0; }

void ChromiumRuntime::process_infos(std::function<void(std::vector<ProcessInfo>)> completion) {
    if (!completion) return;
    if (!running()) {
        post([completion = std::move(completion)] { completion({}); });
        return;
    }
    connection_->send(
        "SystemInfo.getProcessInfo", json::object(), "",
        [completion = std::move(completion)](const CdpReply& r) {
            std::vector<ProcessInfo> out;
            if (r) {
                for (const auto& p : arr_field(*r, "processInfo")) {
                    if (!p.is_object() || !p.contains("id") || !p["id"].is_number_integer()) continue;
                    int64_t id = p["id"].get<int64_t>();
                    if (id <= 0 || id > UINT32_MAX) continue;
                    out.push_back({static_cast<uint32_t>(id), kind_of_process_type(str_field(p, "type"))});
                }
            }
            completion(std::move(out));
        },
        kProcessListWait);
}

Result<std::shared_ptr<ChromiumWebView>> ChromiumRuntime::create_webview(const WebViewOptions& o) {
    if (!running()) return make_error("the browser is not running");
    auto& c = *connection_;
    auto parent = std::dynamic_pointer_cast<ChromiumWebView>(o.parent);
    std::string marker;
    auto made = new_target(o, parent.get(), &marker);
    if (!made) return make_error("cannot create the web view: " + made.error().message);
    const std::string target = made.value();
    std::shared_ptr<ChromiumWebView> v(new ChromiumWebView());
    v->runtime_ = weak_from_this();
    v->parent_ = parent;
    v->has_parent_ = parent != nullptr;
    v->created_ = ++webviews_created_;
    v->title_ = o.title;
    v->label_ = o.label;
    v->target_id_ = target;
    v->placement_.start(o);
    v->url_ = "about:blank";
    by_target_[target] = v;
    auto fail = [&](const std::string& what, const Error& why) -> Result<std::shared_ptr<ChromiumWebView>> {
        c.send("Target.closeTarget", json{{"targetId", target}}, "", nullptr);
        by_target_.erase(target);
        v->closed_ = true;
        return make_error("cannot set up the web view (" + what + "): " + why.message);
    };
    // Each set-up list goes out at once and is waited for once: a new web view's renderer answers only when it
    // has started, and a wait per call would add up to a good part of the program's start.
    const json attach{{"targetId", target}, {"flatten", true}};
    auto attached = c.call_all_sync({{"Target.attachToTarget", attach}, {"Target.attachToTarget", attach}}, "");
    if (!attached.back()) return fail("attach", attached.back().error());
    v->own_session_ = str_field(attached[0].value(), "sessionId");
    v->devtools_session_ = str_field(attached[1].value(), "sessionId");
    by_session_[v->own_session_] = v;
    by_session_[v->devtools_session_] = v;
    v->page_bridge_ = o.page_bridge == PageBridge::local_main_frame;
    v->runtime_domain_on_ = v->page_bridge_;  // one of the set-up steps
    v->sandboxed_ = parent != nullptr && o.page_bridge == PageBridge::none;
    auto steps = own_session_steps(options_, o.page_bridge, v->sandboxed_);
    for (const auto& [script, frames] : o.init_scripts)
        steps.emplace_back("Page.addScriptToEvaluateOnNewDocument", document_script_params(script, frames));
    const size_t own_steps = steps.size() - o.init_scripts.size();
    auto done = c.call_all_sync(steps, v->own_session_);
    if (!done.empty() && !done.back()) {
        const size_t failed = done.size() - 1;
        return fail(failed < own_steps ? steps[failed].first : std::string("init script"), done.back().error());
    }
    const XWindowId focused_before = adopt_window(*v, marker);
    // The page starts loading before its window is dressed and sized: the browser starts the page's renderer
    // meanwhile, which is most of the wait for a first page. Its own scripts decide when it is done; loading
    // goes on after we return.
    if (!o.url.empty()) {
        v->placement_.await_first_page(*this);
        auto navigated = v->navigate(o.url);
        if (!navigated) return fail("navigate", navigated.error());
    }
    auto dressed = v->placement_.dress(*this, o, focused_before);
    if (!dressed) return fail("window", dressed.error());
    if (v->placement_.awaiting_first_page()) {
        // A page that never draws does not keep the window blank for good.
        auto* weak = new std::weak_ptr<ChromiumWebView>(v);
        g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(std::chrono::seconds(kWindowWait).count()),
            [](gpointer p) -> gboolean {
                if (auto view = static_cast<std::weak_ptr<ChromiumWebView>*>(p)->lock())
                    view->placement_.lift_curtain();
                return G_SOURCE_REMOVE;
            },
            weak, [](gpointer p) { delete static_cast<std::weak_ptr<ChromiumWebView>*>(p); });
    } else {
        v->placement_.lift_curtain();
    }
    v->start_probe();
    return v;
}

Result<std::shared_ptr<ShellWebView>> ChromiumRuntime::open_webview(const WebViewOptions& options) {
    auto view = create_webview(options);
    if (!view) return view.error();
    return std::shared_ptr<ShellWebView>(std::move(view).value());
}

Result<std::string> ChromiumRuntime::new_target(const WebViewOptions& o, const ChromiumWebView* parent,
                                                std::string* marker) {
    if (app_windows_) return open_app_window(parent != nullptr, marker);
    json create = browser_bounds(o.bounds, parent ? &parent->placement_.bounds() : nullptr);
    create["url"] = "about:blank";
    create["newWindow"] = true;
    CdpReply r = connection_->call_sync("Target.createTarget", create, "");
    if (!r) return r.error();
    std::string target = str_field(r.value(), "targetId");
    if (target.empty()) return make_error("no target");
    return target;
}

Result<std::string> ChromiumRuntime::open_app_window(bool child, std::string* marker) {
    if (!first_target_.empty()) {
        *marker = first_marker_;
        return std::exchange(first_target_, std::string());
    }
    // A window the browser makes on its own is a tabbed browser window; a pop-up of an application window
    // is an application window too. A child's shows on its own only until it is put into its parent: small. It is
    // opened from a world of our own, so the page's scripts cannot stand in the way, with the user's gesture that
    // pop-ups need. The oldest window opens the new one (the main window while it is open).
    const auto windows = open_windows();
    if (windows.empty()) return make_error("no window is open to open another one from");
    const std::shared_ptr<ChromiumWebView>& opener = windows.front();
    auto& c = *connection_;
    *marker = "vn-window-" + std::to_string(::getpid()) + "-" + std::to_string(++windows_opened_);
    CdpReply r =
        c.call_sync("Page.createIsolatedWorld",
                    json{{"frameId", opener->target_id_}, {"worldName", "vn-window-opener"}}, opener->own_session_);
    if (!r) return r.error();
    auto context = int_field(r.value(), "executionContextId");
    if (!context) return make_error("no script context to open a window from");
    const std::string address = "about:blank#" + *marker;
    // The new target is let run as the runtime's own once it shows up (on_target_attached); until then it waits.
    opening_address_ = address;
    opening_from_ = opener->target_id_;
    struct Opening {
        std::string& address;
        ~Opening() { address.clear(); }
    } opening{opening_address_};
    opened_target_.clear();
    r = c.call_sync("Runtime.evaluate",
                    json{{"expression", "void window.open(" + json(address).dump() + ", '_blank', 'popup,noopener," +
                                            std::string(child ? "width=1,height=1" : "width=400,height=300") + "')"},
                         {"contextId", *context},
                         {"userGesture", true}},
                    opener->own_session_);
    if (!r) return r.error();
    // The new window is the runtime's once its target shows the address only the runtime knows (settle_window).
    const auto deadline = std::chrono::steady_clock::now() + kWindowWait;
    while (opened_target_.empty()) {
        r = c.call_sync("Target.getTargets", json::object(), "");
        if (r) {
            for (const auto& t : arr_field(*r, "targetInfos")) {
                const std::string id = t.is_object() ? str_field(t, "targetId") : std::string();
                const std::string url = t.is_object() ? str_field(t, "url") : std::string();
                if (pending_windows_.contains(id) && !url.empty() && url != "about:blank") settle_window(id, url);
            }
        }
        if (!opened_target_.empty()) break;
        if (!running() || std::chrono::steady_clock::now() >= deadline)
            return make_error("the browser opened no new window");
        run_loop_for(std::chrono::milliseconds(10));
    }
    return std::exchange(opened_target_, std::string());
}

XWindowId ChromiumRuntime::adopt_window(ChromiumWebView& v, const std::string& marker) {
    if (app_windows_ && marker != first_marker_) {
        (void)connection_->call_sync("Runtime.evaluate",
                                     json{{"expression", "document.title = " + json(marker).dump()}}, v.own_session_);
    }
    const XWindowId focused_before = x11_ ? x11_->active_window() : 0;
    v.placement_.adopt(*this, app_windows_ && x11_ ? x11_->find(pid_, marker, kWindowWait) : 0);
    return focused_before;
}

Result<std::shared_ptr<ShellRuntime>> start_runtime(RuntimeOptions options) {
    auto rt = ChromiumRuntime::start(std::move(options));
    if (!rt) return rt.error();
    return std::shared_ptr<ShellRuntime>(std::move(rt).value());
}

void ChromiumRuntime::on_event(const std::string& session, const std::string& method, const json& params) {
    if (session.empty() && method == "Target.attachedToTarget") {
        on_target_attached(params);
        return;
    }
    if (session.empty()) {
        // Browser-level events: targets that go away, addresses that change.
        std::string target = str_field(obj_field(params, "targetInfo"), "targetId");
        if (target.empty()) target = str_field(params, "targetId");
        if (pending_windows_.contains(target)) {
            const std::string url = str_field(obj_field(params, "targetInfo"), "url");
            if (method == "Target.targetDestroyed") {
                pending_windows_.erase(target);
            } else if (method == "Target.targetInfoChanged" && !url.empty() && !url.starts_with("http://") &&
                       !url.starts_with("https://") && !(pending_windows_[target].may_be_own && url == "about:blank")) {
                // An address that asks the network for nothing: the runtime's own window, or one to close.
                settle_window(target, url);
            }
            return;
        }
        auto it = by_target_.find(target);
        if (it == by_target_.end()) return;
        auto view = it->second.lock();
        if (!view) return;
        if (method == "Target.targetDestroyed") {
            // A window's children live inside it: they go with it.
            if (!view->has_parent_) {
                for (const auto& child : children_of(*view))
                    connection_->send("Target.closeTarget", json{{"targetId", child->target_id_}}, "", nullptr);
            }
            view->mark_closed();
        } else if (method == "Target.targetInfoChanged") {
            std::string url = str_field(obj_field(params, "targetInfo"), "url");
            if (!url.empty()) view->url_ = url;
        }
        return;
    }
    if (auto frame = frame_sessions_.find(session); frame != frame_sessions_.end()) {
        auto view = frame->second.view.lock();
        if (!view || view->closed_) {
            forget_frame(session);
        } else if (method == "Target.attachedToTarget") {
            on_frame_attached(view, session, params);
        } else if (method == "Target.detachedFromTarget") {
            forget_frame(str_field(params, "sessionId"));
        } else if (method == "Page.windowOpen" && bool_field(params, "userGesture")) {
            // A frame in a renderer of its own tells its openings on its own session.
            view->gesture_opens_ = std::min(view->gesture_opens_ + 1, ChromiumWebView::kGestureOpensMax);
        }
        return;
    }
    if (method == "Fetch.requestPaused" || method == "Page.frameStartedNavigating") {
        for (auto& [target, window] : pending_windows_) {
            if (window.session != session) continue;
            // A window not yet let show its page starts for its address: as the page asked for it (before the
            // browser makes an http address https), or as its first request, which goes nowhere.
            std::string url = str_field(params, "url");
            if (method == "Fetch.requestPaused") {
                url = str_field(obj_field(params, "request"), "url");
                connection_->send("Fetch.failRequest",
                                  json{{"requestId", str_field(params, "requestId")}, {"errorReason", "Aborted"}},
                                  session, nullptr);
            }
            settle_window(std::string(target), url);
            return;
        }
    }
    auto it = by_session_.find(session);
    if (it == by_session_.end()) return;
    auto view = it->second.lock();
    if (!view) return;
    if (session == view->own_session_ && method == "Target.attachedToTarget") {
        on_frame_attached(view, session, params);
    } else if (session == view->own_session_ && method == "Target.detachedFromTarget") {
        forget_frame(str_field(params, "sessionId"));
    } else if (session == view->own_session_) {
        view->on_own_event(method, params);
    } else {
        view->on_devtools_event(method, params);
    }
}

void ChromiumRuntime::on_target_attached(const json& params) {
    // The runtime's own attachments are reported too, and so are the targets that were there before: only a new
    // target waits.
    if (!bool_field(params, "waitingForDebugger")) return;
    const std::string session = str_field(params, "sessionId");
    const json& info = obj_field(params, "targetInfo");
    const std::string target = str_field(info, "targetId");
    const std::string opener_id = str_field(info, "openerId");
    std::shared_ptr<ChromiumWebView> opener;
    if (auto it = by_target_.find(opener_id); !opener_id.empty() && it != by_target_.end()) opener = it->second.lock();
    if (session.empty()) return;
    if (str_field(info, "type") == "page" && opener) {
        // A window of the program's: its address is not known yet, and nothing of its page may show before it is.
        // Its document requests wait (so an address of the web is read from its request, and never loaded), and
        // whatever else it goes to shows in its target's address. A pop-up may share its opener's renderer, which
        // waits with it: it is let go at once.
        const std::string opener_frame = str_field(info, "openerFrameId");
        const bool from_page = opener_frame.empty() || opener_frame == opener->target_id_;
        PendingWindow pending{opener, session, from_page, !opening_address_.empty() && opener_id == opening_from_};
        // Gesture-bearing opens of the page are a budget that every window of it spends one of.
        const bool gesture = opener->gesture_opens_ > 0;
        if (gesture) --opener->gesture_opens_;
        pending.gesture = gesture;
        if (pending_windows_.size() >= kPendingWindowsMax && !pending.may_be_own) {
            // A page that opens and opens gets its windows closed unread.
            connection_->send("Runtime.runIfWaitingForDebugger", json::object(), session, nullptr);
            connection_->send("Target.closeTarget", json{{"targetId", target}}, "", nullptr);
            return;
        }
        if (pending.may_be_own) {
            // Perhaps the runtime's own window: it goes on as it is (a window the runtime opens does not start while
            // it is held), and its address, read from its target, tells (open_app_window).
            connection_->send("Runtime.runIfWaitingForDebugger", json::object(), session, nullptr);
            connection_->send("Target.detachFromTarget", json{{"sessionId", session}}, "", nullptr);
            pending_windows_[target] = std::move(pending);
            return;
        }
        connection_->send("Page.enable", json::object(), session, nullptr);
        connection_->send("Fetch.enable",
                          json{{"patterns", json::array({json{{"urlPattern", "*"}, {"requestStage", "Request"}}})}},
                          session, nullptr);
        connection_->send("Runtime.runIfWaitingForDebugger", json::object(), session, nullptr);
        pending_windows_[target] = std::move(pending);
        // One that never names an address goes after a while all the same.
        auto* weak = new std::pair<std::weak_ptr<ChromiumRuntime>, std::string>(weak_from_this(), target);
        g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, kPendingWindowSeconds,
            [](gpointer p) -> gboolean {
                auto* what = static_cast<std::pair<std::weak_ptr<ChromiumRuntime>, std::string>*>(p);
                if (auto self = what->first.lock()) self->settle_window(what->second, std::string());
                return G_SOURCE_REMOVE;
            },
            weak, [](gpointer p) { delete static_cast<std::pair<std::weak_ptr<ChromiumRuntime>, std::string>*>(p); });
        return;
    }
    connection_->send("Runtime.runIfWaitingForDebugger", json::object(), session, nullptr);
    connection_->send("Target.detachFromTarget", json{{"sessionId", session}}, "", nullptr);
}

void ChromiumRuntime::settle_window(const std::string& target, const std::string& url) {
    auto it = pending_windows_.find(target);
    if (it == pending_windows_.end()) return;
    PendingWindow window = std::move(it->second);
    pending_windows_.erase(it);
    if (!running()) return;
    if (window.may_be_own && !opening_address_.empty() && url == opening_address_) {
        // The window the runtime is opening itself: it is taken up as a web view.
        opening_address_.clear();
        opened_target_ = target;
        return;
    }
    // Whatever a page opens goes before it shows its page. An address of the web leaves for the user's browser
    // when the program's own page asked for it, or a frame in it did at a user's gesture (which the browser lets
    // open one window only); never from a live view or a sign-in window.
    connection_->send("Target.closeTarget", json{{"targetId", target}}, "", nullptr);
    auto opener = window.opener.lock();
    if (opener && opener->page_bridge_ && (window.from_page || window.gesture) && options_.open_external &&
        opens_outside(url, options_.local_origin))
        options_.open_external(url);
}

void ChromiumRuntime::on_frame_attached(const std::shared_ptr<ChromiumWebView>& view, const std::string& parent_session,
                                        const json& params) {
    const std::string session = str_field(params, "sessionId");
    if (session.empty() || !running()) return;
    auto& c = *connection_;
    if (str_field(obj_field(params, "targetInfo"), "type") != "iframe") {
        // A worker waits as well: it goes on as if it had never been attached.
        c.send("Runtime.runIfWaitingForDebugger", json::object(), session, nullptr);
        c.send("Target.detachFromTarget", json{{"sessionId", session}}, parent_session, nullptr);
        return;
    }
    frame_sessions_[session] = FrameSession{view, parent_session};
    std::weak_ptr<ChromiumRuntime> weak = weak_from_this();
    // The frame's renderer takes the calls once it runs: they are all sent at once, the call that lets it run
    // last, and none waits for another. A frame whose set-up failed is let go.
    for (auto& [step, step_params] : frame_session_steps()) {
        c.send(step, std::move(step_params), session, [weak, session, parent_session](const CdpReply& r) {
            auto self = weak.lock();
            if (r || !self || !self->frame_sessions_.contains(session)) return;
            self->forget_frame(session);
            if (self->running())
                self->connection_->send("Target.detachFromTarget", json{{"sessionId", session}}, parent_session,
                                        nullptr);
        });
    }
    c.send("Runtime.runIfWaitingForDebugger", json::object(), session, nullptr);
}

void ChromiumRuntime::forget_frame(const std::string& session) {
    if (frame_sessions_.erase(session) == 0) return;
    std::vector<std::string> inner;
    for (const auto& [id, frame] : frame_sessions_)
        if (frame.parent == session) inner.push_back(id);
    for (const auto& id : inner) forget_frame(id);
}

void ChromiumRuntime::forget_frames_of(const ChromiumWebView* view) {
    std::erase_if(frame_sessions_, [view](const auto& entry) {
        auto owner = entry.second.view.lock();
        return !owner || owner.get() == view;
    });
}

bool ChromiumRuntime::wants_event(std::string_view session, std::string_view method) const {
    if (session.empty()) return browser_session_handles(method);
    if (method == "Fetch.requestPaused" || method == "Page.frameStartedNavigating")
        for (const auto& [target, window] : pending_windows_)
            if (window.session == session) return true;
    if (auto frame = frame_sessions_.find(std::string(session)); frame != frame_sessions_.end())
        return frame_session_handles(method);
    auto it = by_session_.find(std::string(session));
    if (it == by_session_.end()) return false;
    auto view = it->second.lock();
    if (!view) return false;
    if (session == view->own_session_) return own_session_handles(method);
    for (const auto& [token, handler] : view->devtools_handlers_)
        if (handler.first == method) return true;
    return false;
}

std::vector<std::shared_ptr<ChromiumWebView>> ChromiumRuntime::children_of(const ChromiumWebView& window) const {
    std::vector<std::shared_ptr<ChromiumWebView>> out;
    for (const auto& [id, weak] : by_target_) {
        auto child = weak.lock();
        if (child && child->parent_.lock().get() == &window) out.push_back(std::move(child));
    }
    return out;
}

std::vector<std::shared_ptr<ChromiumWebView>> ChromiumRuntime::open_windows() const {
    std::vector<std::shared_ptr<ChromiumWebView>> out;
    for (const auto& [id, weak] : by_target_) {
        auto view = weak.lock();
        if (view && !view->closed_ && !view->has_parent_) out.push_back(std::move(view));
    }
    std::ranges::sort(out, {}, [](const auto& v) { return v->created_; });
    return out;
}

void ChromiumRuntime::on_closed() {
    pid_ = 0;
    std::vector<std::shared_ptr<ChromiumWebView>> views;
    for (auto& [id, weak] : by_target_) {
        if (auto v = weak.lock()) views.push_back(v);
    }
    if (!stopping_) {
        for (auto& v : views) v->raise_process_failed(ProcessFailedKind::browser_exited);
    }
    for (auto& v : views) v->mark_closed();
    frame_sessions_.clear();
    process_.exited();
    if (auto cb = on_browser_exited_) cb();
}

}  // namespace vn::webview
