// The DevTools-protocol connection over the browser's pipe: one JSON text per message, each ended by a NUL
// byte. Commands carry an id and, for a flat session, its session id; replies find their completion by id,
// events go to one handler. Reading and writing run on the GLib main loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "base/unique_fd.h"
#include "webview/webview.h"

namespace vn::webview {

// Runs the completion later on the main loop with the result; nothing when there is no completion.
void complete_later(CallCompletion completion, CallResult result);

// Whether VN_CDP_TRACE=1 asks for the DevTools traffic and the browser's own diagnostics on standard error.
// Read once.
bool cdp_trace_enabled();

class CdpConnection {
public:
    using EventHandler =
        std::function<void(const std::string& session_id, const std::string& method, const nlohmann::json& params)>;

    // Takes both descriptors: write_fd carries commands to the browser, read_fd its replies and events.
    CdpConnection(UniqueFd write_fd, UniqueFd read_fd);
    ~CdpConnection();
    CdpConnection(const CdpConnection&) = delete;
    CdpConnection& operator=(const CdpConnection&) = delete;

    void set_event_handler(EventHandler handler) { on_event_ = std::move(handler); }
    // Runs once when the pipe closes (the browser went away); pending calls fail first.
    void set_closed_handler(std::function<void()> handler) { on_closed_ = std::move(handler); }

    // Sends one command. params must be a JSON object (null is sent as {}). The completion runs exactly once on
    // the main loop: with the result, the protocol's error, or a failure when the pipe closes.
    void send(std::string_view method, nlohmann::json params, const std::string& session_id, CallCompletion completion);

    // Sends one command and waits for its reply without running the main loop. Messages that arrive
    // meanwhile are kept and dispatched afterwards, in order, from the main loop.
    CallResult call_sync(std::string_view method, nlohmann::json params, const std::string& session_id,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

    bool closed() const { return closed_; }
    // Closes the pipe: pending calls fail, the closed handler runs.
    void close();

private:
    static gboolean on_readable(gint fd, GIOCondition cond, gpointer self);
    static gboolean on_writable(gint fd, GIOCondition cond, gpointer self);
    static gboolean on_deferred(gpointer self);

    bool read_available();  // false when the pipe ended
    // Whether a message is dispatched at once or kept for the main loop (while call_sync waits).
    enum class Dispatch { now, later };

    // Writes what the pipe takes now; the rest waits for the main loop. False when the pipe ended.
    bool flush_writes();
    void handle_message(std::string&& text, Dispatch dispatch);
    void dispatch(nlohmann::json& msg);
    void fail_all(const std::string& why);
    void schedule_deferred();

    UniqueFd write_fd_;
    UniqueFd read_fd_;
    guint read_source_ = 0;
    guint write_source_ = 0;
    guint deferred_source_ = 0;
    bool closed_ = false;
    bool closing_ = false;
    uint64_t next_id_ = 1;
    std::string in_buf_;
    std::string out_buf_;
    std::map<uint64_t, CallCompletion> pending_;
    std::deque<nlohmann::json> deferred_;
    // Set while call_sync waits: the id it waits for and where its reply goes.
    uint64_t sync_id_ = 0;
    std::unique_ptr<nlohmann::json> sync_reply_;
    EventHandler on_event_;
    std::function<void()> on_closed_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vn::webview
