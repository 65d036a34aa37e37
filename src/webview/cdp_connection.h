// The DevTools-protocol connection over the browser's pipe: one JSON text per message, each ended by a NUL
// byte. Commands carry an id and, for a flat session, its session id; replies find their completion by id,
// events go to one handler. Reading and writing run on the GLib main loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "base/unique_fd.h"
#include "webview/webview.h"

namespace vn::webview {

// The outcome of one DevTools call as the connection hands it on: the reply's result object, parsed once where
// the message is read (an empty object when the reply has none); or why the call failed.
using CdpReply = Result<nlohmann::json>;
using CdpCompletion = std::function<void(const CdpReply&)>;

// Runs the completion later on the main loop with the result; nothing when there is no completion.
void complete_later(CdpCompletion completion, CdpReply result);
void complete_later(CallCompletion completion, CallResult result);

// Whether VN_CDP_TRACE=1 asks for the DevTools traffic and the browser's own diagnostics on standard error.
// Read once.
bool cdp_trace_enabled();

// The largest message the browser may send. The largest the host takes in is a playlist body or a page asset
// (the biggest asset is a script of about 0.3 MB, 0.4 MB in base64); 16 MiB leaves forty times that. A page can
// make the browser send far more (a console message, a binding call of hundreds of megabytes); such a message
// is dropped while it is read, so that it costs neither memory nor a parse.
inline constexpr size_t kMaxMessageBytes = size_t{16} << 20;

class CdpConnection {
public:
    using EventHandler =
        std::function<void(const std::string& session_id, const std::string& method, const nlohmann::json& params)>;
    // Whether anybody handles an event of this method on this session ("" for the browser's own); asked
    // before the event is parsed, so that what nobody wants costs no JSON tree.
    using EventFilter = std::function<bool(std::string_view session_id, std::string_view method)>;

    // Takes both descriptors: write_fd carries commands to the browser, read_fd its replies and events.
    CdpConnection(UniqueFd write_fd, UniqueFd read_fd);
    ~CdpConnection();
    CdpConnection(const CdpConnection&) = delete;
    CdpConnection& operator=(const CdpConnection&) = delete;

    void set_event_handler(EventHandler handler) { on_event_ = std::move(handler); }
    void set_event_filter(EventFilter filter) { wants_event_ = std::move(filter); }
    // Told once, at the first message dropped for its size, what was dropped.
    void set_drop_report(std::function<void(const std::string& note)> report) { on_drop_ = std::move(report); }
    // A smaller limit than kMaxMessageBytes, for tests.
    void set_message_limit(size_t bytes) { limit_ = bytes; }
    // Messages dropped for their size, and events skipped because nobody handles them, since the start.
    uint64_t oversized_dropped() const { return oversized_dropped_; }
    uint64_t events_skipped() const { return events_skipped_; }
    // Runs once when the pipe closes (the browser went away); pending calls fail first.
    void set_closed_handler(std::function<void()> handler) { on_closed_ = std::move(handler); }

    // Sends one command. params must be a JSON object (null is sent as {}). The completion runs exactly once on
    // the main loop: with the result, the protocol's error, or a failure when the pipe closes.
    void send(std::string_view method, nlohmann::json params, const std::string& session_id, CdpCompletion completion);
    // The same with a deadline of wall-clock time: a reply that has not come by then fails the call ("no reply
    // to <method> in time") and is dropped when it comes later.
    void send(std::string_view method, nlohmann::json params, const std::string& session_id, CdpCompletion completion,
              std::chrono::milliseconds deadline);

    // Sends one command and returns its reply, for callers that cannot go on without it. The main loop turns
    // meanwhile (base/main_thread.h: run_loop_until), so that the browser's events, the page's commands, the
    // tray and timers go on while the browser takes its time; a reply that has not come by the deadline fails
    // the call. The deadline is generous: a new web view's first calls wait for its renderer to start, which
    // takes seconds on a loaded machine, and nothing else waits meanwhile.
    CdpReply call_sync(std::string_view method, nlohmann::json params, const std::string& session_id,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // A list of commands for one session, sent at once in their order (the browser carries them out in that order)
    // and waited for together, as call_sync waits: the whole list takes one wait for the browser instead of one per
    // command. The replies in the list's order; once a command fails, those after it are not waited for and their
    // replies are dropped. Its result is the list of replies up to and including the first failure.
    std::vector<CdpReply> call_all_sync(std::vector<std::pair<std::string, nlohmann::json>> calls,
                                        const std::string& session_id,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Fails the calls still waiting for a reply on a session the browser has ended (its target is gone): the
    // browser does not answer those it was holding for it. Their completions run on the main loop.
    void fail_session(const std::string& session_id, const std::string& why);

    bool closed() const { return closed_; }
    // Closes the pipe: pending calls fail, the closed handler runs.
    void close();

private:
    static gboolean on_readable(gint fd, GIOCondition cond, gpointer self);
    static gboolean on_readable_while_waiting(gint fd, GIOCondition cond, gpointer self);
    static gboolean on_writable(gint fd, GIOCondition cond, gpointer self);

    // Reads what the pipe has and hands on every complete message; false once the connection is closed or gone.
    bool pump();

    bool read_available();  // false when the pipe ended
    // Turns the main loop until done() holds, the deadline passes or the connection goes; true while it lives.
    bool wait_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
    // Adds bytes from the pipe to the buffer, dropping a message that grows past the limit.
    void take_bytes(const char* data, size_t n);
    void drop_oversized();
    // Counts a message dropped for its size, settles its call when it is a reply, reports the first one.
    void report_oversized(std::string_view head);
    // The next complete message in the buffer, valid until the buffer changes; none when there is none yet.
    std::optional<std::string_view> next_message();

    // Writes what the pipe takes now; the rest waits for the main loop. False when the pipe ended.
    bool flush_writes();
    void handle_message(std::string_view text);
    void dispatch(nlohmann::json& msg);
    void fail_all(const std::string& why);

    UniqueFd write_fd_;
    UniqueFd read_fd_;
    guint read_source_ = 0;
    guint write_source_ = 0;
    bool closed_ = false;
    bool closing_ = false;
    uint64_t next_id_ = 1;
    // Bytes read: [head_, end) are not consumed yet; no NUL lies in [head_, scan_); the message being read
    // starts at tail_.
    std::string in_buf_;
    size_t head_ = 0;
    size_t scan_ = 0;
    size_t tail_ = 0;
    // Set while the rest of a message over the limit is read and thrown away.
    bool discarding_ = false;
    size_t limit_ = kMaxMessageBytes;
    uint64_t oversized_dropped_ = 0;
    uint64_t events_skipped_ = 0;
    EventFilter wants_event_;
    std::function<void(const std::string&)> on_drop_;
    std::string out_buf_;
    // A call waiting for its reply, and the session it went to.
    struct Pending {
        CdpCompletion completion;
        std::string session_id;
    };
    std::map<uint64_t, Pending> pending_;
    EventHandler on_event_;
    std::function<void()> on_closed_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vn::webview
