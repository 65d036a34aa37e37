/*
 * Drives a DevTools conversation over two pipes whose messages are JSON texts ended by a NUL byte.
 * Calls get a rising id, are queued in out_buf_ and written as far as the non-blocking pipe
 * allows, with a write source finishing the rest; each call's completion waits in pending_ under
 * its id. Bytes read by a main-loop source go through take_bytes into in_buf_, are split by
 * next_message and handled by handle_message, which settles calls or passes events on. alive_,
 * shared with timers and wait sources, tells queued callbacks that the connection was destroyed.
 */
#include "webview/cdp_connection.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include <glib-unix.h>

#include "base/main_thread.h"
#include "webview/cdp_envelope.h"

namespace vn::webview {

namespace {

void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The reply's result, taken out of the message it came in.
CdpReply result_from_reply(nlohmann::json& msg) {
    // An error member wins over result: its message text when it is a string, else the whole error
    // as JSON, and never an empty text. A reply without result gives an empty object.
    if (auto it = msg.find("error"); it != msg.end()) {
        std::string why;
        if (it->is_object() && it->contains("message") && (*it)["message"].is_string()) {
            why = (*it)["message"].get<std::string>();
        } else {
            why = it->dump();
        }
        if (why.empty()) why = "DevTools call failed";
        return make_error(why);
    }
    auto it = msg.find("result");
    return it != msg.end() ? std::move(*it) : nlohmann::json::object();
}

constexpr const char* kClosed = "the browser connection is closed";

// How much one turn of the main loop reads before it hands the messages on: a browser that writes without a
// pause must not keep the loop in the reader, nor fill memory with messages not yet handled.
constexpr size_t kReadPerTurn = size_t{4} << 20;

// How much of a dropped message is kept to say what it was.
constexpr size_t kHeadKept = 4096;

std::string mib(size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Milliseconds since the process started, for the trace: where start-up time goes shows in one read.
double ms_since_process_start() {
    // Computed once. Fields are counted after the last ')', because the command name before it may
    // hold spaces and parentheses: p starts on ')' at field 2 and each space moves on one field,
    // so the loop stops just past the space that opens field 22. If the file cannot be read,
    // start_ms is 0 and times count from boot.
    static const double start_ms = [] {
        // Field 22 of the process's stat line is its start in clock ticks since boot, the boot-time clock's origin.
        double ticks = 0;
        if (FILE* f = std::fopen("/proc/self/stat", "r")) {
            char buf[1024];
            const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
            std::fclose(f);
            buf[n] = '\0';
            const char* p = std::strrchr(buf, ')');
            for (int field = 2; p && *p && field < 22; ++p)
                if (*p == ' ') ++field;
            if (p) ticks = std::strtod(p, nullptr);
        }
        return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }();
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6 - start_ms;
}

}  // namespace

// Runs the completion through post instead of in the caller's frame, for instance while pending_
// is being walked; without a completion nothing is posted.
void complete_later(CdpCompletion completion, CdpReply result) {
    if (!completion) return;
    post([completion = std::move(completion), result = std::move(result)] { completion(result); });
}

void complete_later(CallCompletion completion, CallResult result) {
    if (!completion) return;
    post([completion = std::move(completion), result = std::move(result)] { completion(result); });
}

bool cdp_trace_enabled() {
    static const bool on = [] {
        const char* v = std::getenv("VN_CDP_TRACE");
        return v && std::strcmp(v, "1") == 0;
    }();
    return on;
}

CdpConnection::CdpConnection(UniqueFd write_fd, UniqueFd read_fd)
    : write_fd_(std::move(write_fd)), read_fd_(std::move(read_fd)) {
    // Non-blocking ends let the write and read loops stop at EAGAIN instead of holding the main
    // loop; the read source keeps a raw this, which close() removes.
    set_nonblocking(write_fd_.get());
    set_nonblocking(read_fd_.get());
    read_source_ = g_unix_fd_add(read_fd_.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                 &CdpConnection::on_readable, this);
}

CdpConnection::~CdpConnection() {
    *alive_ = false;
    on_closed_ = nullptr;
    on_event_ = nullptr;
    close();
}

void CdpConnection::close() {
    // closing_ stops a completion or on_closed_ that calls close() again. closed_ is set before
    // fail_all so that a completion sending a new call gets kClosed at once; open calls are failed
    // synchronously, then on_closed_ runs once.
    if (closed_ || closing_) return;
    closing_ = true;
    if (read_source_) g_source_remove(read_source_);
    if (write_source_) g_source_remove(write_source_);
    read_source_ = write_source_ = 0;
    write_fd_.reset();
    read_fd_.reset();
    closed_ = true;
    fail_all("the browser connection is closed");
    if (auto cb = std::move(on_closed_)) cb();
}

void CdpConnection::fail_all(const std::string& why) {
    // The map is moved out so that completions which send or fail calls cannot change it while it
    // is walked; they run inline, unlike in fail_session.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, call] : pending) {
        if (call.completion) call.completion(make_error(why));
    }
}

void CdpConnection::fail_session(const std::string& session_id, const std::string& why) {
    // An empty session id matches nothing. Completions are posted rather than run, since running
    // them inside the loop could change pending_ under the iterator.
    if (session_id.empty()) return;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.session_id != session_id) {
            ++it;
            continue;
        }
        complete_later(std::move(it->second.completion), make_error(why));
        it = pending_.erase(it);
    }
}

void CdpConnection::send(std::string_view method, nlohmann::json params, const std::string& session_id,
                         CdpCompletion completion) {
    if (closed_) {
        complete_later(std::move(completion), make_error(kClosed));
        return;
    }
    if (params.is_null()) params = nlohmann::json::object();
    uint64_t id = next_id_++;
    nlohmann::json msg{{"id", id}, {"method", std::string(method)}, {"params", std::move(params)}};
    if (!session_id.empty()) msg["sessionId"] = session_id;
    std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (cdp_trace_enabled()) std::fprintf(stderr, "cdp> %.1f %s\n", ms_since_process_start(), text.c_str());
    // The entry exists before flushing, so a write failure that closes the connection settles this
    // call through fail_all. Invalid UTF-8 was replaced by dump rather than thrown.
    pending_.emplace(id, Pending{std::move(completion), session_id});
    out_buf_ += text;
    out_buf_.push_back('\0');
    if (!flush_writes()) close();
}

void CdpConnection::send(std::string_view method, nlohmann::json params, const std::string& session_id,
                         CdpCompletion completion, std::chrono::milliseconds deadline) {
    // next_id_ is read before the inner send takes it. No timer is set when nobody wants the
    // outcome or the send already failed the call. A negative deadline is clamped to zero.
    const uint64_t id = next_id_;
    const bool wanted = static_cast<bool>(completion);
    send(method, std::move(params), session_id, std::move(completion));
    if (!wanted || closed_) return;
    struct Expiry {
        CdpConnection* connection;
        std::shared_ptr<bool> alive;
        uint64_t id;
        std::string method;
    };
    auto* expiry = new Expiry{this, alive_, id, std::string(method)};
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<int64_t>(0, deadline.count())),
        [](gpointer data) -> gboolean {
            auto* e = static_cast<Expiry*>(data);
            // Expiry carries alive_, so a timer that fires after destruction does nothing, and the
            // destroy notify frees it either way. A reply that came first has erased the entry; a
            // reply that comes later finds no entry in dispatch and is dropped.
            if (!*e->alive) return G_SOURCE_REMOVE;
            auto it = e->connection->pending_.find(e->id);
            if (it == e->connection->pending_.end()) return G_SOURCE_REMOVE;
            auto late = std::move(it->second.completion);
            e->connection->pending_.erase(it);
            if (late) late(make_error("no reply to " + e->method + " in time"));
            return G_SOURCE_REMOVE;
        },
        expiry, [](gpointer data) { delete static_cast<Expiry*>(data); });
}

bool CdpConnection::flush_writes() {
    while (!out_buf_.empty()) {
        // Writes until the buffer is empty or the pipe is full. A full pipe registers one write
        // source to go on, and a zero-byte write or any other error returns false so that the
        // caller closes.
        ssize_t n = ::write(write_fd_.get(), out_buf_.data(), out_buf_.size());
        if (n > 0) {
            out_buf_.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!write_source_) {
                write_source_ =
                    g_unix_fd_add(write_fd_.get(), static_cast<GIOCondition>(G_IO_OUT | G_IO_HUP | G_IO_ERR),
                                  &CdpConnection::on_writable, this);
            }
            return true;
        }
        return false;  // EPIPE and the like: the browser is gone
    }
    return true;
}

gboolean CdpConnection::on_writable(gint, GIOCondition, gpointer self) {
    auto* c = static_cast<CdpConnection*>(self);
    if (!c->flush_writes()) {
        // Cleared before close(), since this source ends by returning G_SOURCE_REMOVE and must not
        // be removed twice.
        c->write_source_ = 0;
        c->close();
        return G_SOURCE_REMOVE;
    }
    if (c->out_buf_.empty()) {
        c->write_source_ = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

bool CdpConnection::read_available() {
    // Reads 64 KiB at a time until the pipe is empty, up to kReadPerTurn (4 MiB) per call; false
    // means end of file or an error other than EINTR and EAGAIN.
    char buf[65536];
    size_t taken = 0;
    for (;;) {
        ssize_t n = ::read(read_fd_.get(), buf, sizeof buf);
        if (n > 0) {
            take_bytes(buf, static_cast<size_t>(n));
            taken += static_cast<size_t>(n);
            // The rest waits in the pipe; the loop comes back for it.
            if (taken >= kReadPerTurn) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;  // end of file or a read error
    }
}

void CdpConnection::take_bytes(const char* data, size_t n) {
    // in_buf_ holds complete messages up to tail_ and an unfinished one after it. While
    // discarding_, bytes up to the next NUL belong to a dropped message, and what follows starts a
    // new one at the buffer's end. Example: "ab\0cd" gives tail_ 3 and a 2-byte unfinished part,
    // which is dropped once it grows past limit_.
    if (discarding_) {
        const void* nul = std::memchr(data, '\0', n);
        if (nul == nullptr) return;  // all of it belongs to the dropped message
        discarding_ = false;
        const size_t skip = static_cast<size_t>(static_cast<const char*>(nul) - data) + 1;
        data += skip;
        n -= skip;
        tail_ = in_buf_.size();
    }
    if (n == 0) return;
    const size_t at = in_buf_.size();
    in_buf_.append(data, n);
    if (const void* last = ::memrchr(data, '\0', n))
        tail_ = at + static_cast<size_t>(static_cast<const char*>(last) - data) + 1;
    if (in_buf_.size() - tail_ > limit_) drop_oversized();
}

void CdpConnection::drop_oversized() {
    // Only the unfinished part after tail_ is cut: complete messages before it stay for
    // next_message, and scan_ is pulled back if it had searched into the cut part. The kept head
    // lets report_oversized find an id and a method.
    const std::string head = in_buf_.substr(tail_, kHeadKept);
    in_buf_.resize(tail_);
    if (scan_ > tail_) scan_ = tail_;
    if (in_buf_.empty()) {
        // Give the memory back: the limit's worth of buffer would otherwise stay with the host.
        std::string().swap(in_buf_);
        head_ = scan_ = tail_ = 0;
    }
    discarding_ = true;
    report_oversized(head);
}

void CdpConnection::report_oversized(std::string_view head) {
    // A dropped reply is matched by the id peeked from its head, and its call is settled through
    // complete_later. Only the first drop is reported through on_drop_.
    const CdpEnvelope env = peek_envelope(head.substr(0, kHeadKept));
    const std::string method(env.method);
    const std::optional<uint64_t> id = env.id;
    ++oversized_dropped_;
    const std::string why = "the browser's message was larger than " + mib(limit_) + " and was dropped";
    if (id) {
        // A reply that is dropped still settles its call.
        if (auto it = pending_.find(*id); it != pending_.end()) {
            auto completion = std::move(it->second.completion);
            pending_.erase(it);
            complete_later(std::move(completion), make_error(why));
        }
    }
    if (oversized_dropped_ == 1 && on_drop_) {
        on_drop_("DevTools: a message of more than " + mib(limit_) + " was dropped (" +
                 (method.empty() ? std::string("reply") : method) + "); later ones are dropped without a line");
    }
}

std::optional<std::string_view> CdpConnection::next_message() {
    // The search starts at scan_, so no byte is searched twice. With no NUL, consumed messages are
    // erased and tail_ shifts with them: head_ 10 and tail_ 25 give tail_ 15. The view returned
    // points into in_buf_, which later appends may move.
    if (scan_ < head_) scan_ = head_;
    const void* nul =
        scan_ < in_buf_.size() ? std::memchr(in_buf_.data() + scan_, '\0', in_buf_.size() - scan_) : nullptr;
    if (nul == nullptr) {
        // Nothing complete: what was consumed goes, so that the buffer holds only the message being read.
        if (head_ > 0) {
            in_buf_.erase(0, head_);
            tail_ = tail_ > head_ ? tail_ - head_ : 0;
            head_ = 0;
        }
        scan_ = in_buf_.size();
        return std::nullopt;
    }
    const size_t pos = static_cast<size_t>(static_cast<const char*>(nul) - in_buf_.data());
    std::string_view text(in_buf_.data() + head_, pos - head_);
    head_ = scan_ = pos + 1;
    // Whole but too large: it ended in the same read that took it past the limit.
    if (text.size() > limit_) {
        report_oversized(text);
        return next_message();
    }
    return text;
}

bool CdpConnection::pump() {
    // alive is copied because a handler may destroy the connection, and members are touched only
    // while it stays true. Messages already read are handled before an end of file closes, so
    // replies in the last bytes still settle their calls.
    auto alive = alive_;
    const bool open = read_available();
    while (*alive && !closed_) {
        auto text = next_message();
        if (!text) break;
        handle_message(*text);
    }
    if (!*alive) return false;
    if (!open && !closed_) close();
    return !closed_;
}

gboolean CdpConnection::on_readable(gint, GIOCondition, gpointer self) {
    auto* c = static_cast<CdpConnection*>(self);
    auto alive = c->alive_;
    const bool go_on = c->pump();
    // The source ends by returning REMOVE, so its id is cleared to keep close() from removing it
    // again; this is skipped when the connection is gone.
    if (*alive && !go_on) c->read_source_ = 0;
    return go_on ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Used only by wait_until's own source, which ends itself once the connection is closed.
gboolean CdpConnection::on_readable_while_waiting(gint, GIOCondition, gpointer self) {
    auto* c = static_cast<CdpConnection*>(self);
    if (c->closed_) return G_SOURCE_REMOVE;
    return c->pump() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void CdpConnection::handle_message(std::string_view text) {
    if (cdp_trace_enabled()) {
        std::fprintf(stderr, "cdp< %.1f %.*s\n", ms_since_process_start(),
                     static_cast<int>(std::min<size_t>(text.size(), 2000)), text.data());
    }
    const CdpEnvelope env = peek_envelope(text);
    // A peek settles two cases without full parsing: events that wants_event_ refuses are counted
    // and skipped, and replies to calls made without a completion only erase their entry. An
    // incomplete peek falls through to the parse.
    if (env.complete) {
        if (!env.id && wants_event_ && !wants_event_(env.session_id, env.method)) {
            ++events_skipped_;
            return;
        }
        // The reply of a call whose outcome nobody wants.
        if (env.id) {
            auto it = pending_.find(*env.id);
            if (it != pending_.end() && !it->second.completion) {
                pending_.erase(it);
                return;
            }
        }
    }
    // Parsed without exceptions, so text that is not JSON comes back discarded. The view is not
    // read after dispatch, whose handlers may read more into in_buf_.
    nlohmann::json msg = nlohmann::json::parse(text, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) return;  // not a protocol message: dropped
    dispatch(msg);
}

void CdpConnection::dispatch(nlohmann::json& msg) {
    if (auto id = msg.find("id"); id != msg.end()) {
        // The entry is erased before its completion runs, so the completion may send new calls or
        // close the connection.
        if (!id->is_number_unsigned()) return;
        auto it = pending_.find(id->get<uint64_t>());
        if (it == pending_.end()) return;  // a reply nobody waits for: dropped
        auto completion = std::move(it->second.completion);
        pending_.erase(it);
        if (completion) completion(result_from_reply(msg));
        return;
    }
    auto method = msg.find("method");
    if (method == msg.end() || !method->is_string() || !on_event_) return;
    std::string session;
    if (auto s = msg.find("sessionId"); s != msg.end() && s->is_string()) session = s->get<std::string>();
    // Events without params get one shared empty object, so handlers always receive an object.
    static const nlohmann::json empty = nlohmann::json::object();
    auto params = msg.find("params");
    // Handlers read params as an object; anything else is no protocol event.
    if (params != msg.end() && !params->is_object()) return;
    on_event_(session, method->get<std::string>(), params != msg.end() ? *params : empty);
}

bool CdpConnection::wait_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
    // The connection's own reader may be the source that runs now, and a source does not run inside itself: the
    // wait reads the pipe with one of its own.
    GSource* reader = nullptr;
    if (!closed_) {
        reader = g_unix_fd_source_new(read_fd_.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
        // The connection may be gone before the wait ends: the source holds its liveness, not only its address.
        using Hold = std::pair<CdpConnection*, std::shared_ptr<bool>>;
        g_source_set_callback(reader, G_SOURCE_FUNC(+[](gint fd, GIOCondition cond, gpointer data) {
                                  auto* hold = static_cast<Hold*>(data);
                                  if (!*hold->second) return gboolean(G_SOURCE_REMOVE);
                                  return on_readable_while_waiting(fd, cond, hold->first);
                              }),
                              new Hold(this, alive_), [](gpointer data) { delete static_cast<Hold*>(data); });
        g_source_attach(reader, nullptr);
    }
    // The loop runs until done holds or the connection is destroyed, bounded by deadline; the
    // result is false only for a destroyed connection.
    auto alive = alive_;
    run_loop_until([&] { return done() || !*alive; }, deadline);
    if (reader) {
        // Removes and releases the wait's own source; its destroy notify frees the Hold.
        g_source_destroy(reader);
        g_source_unref(reader);
    }
    return *alive;
}

CdpReply CdpConnection::call_sync(std::string_view method, nlohmann::json params, const std::string& session_id,
                                  std::chrono::milliseconds timeout) {
    // front() exists because call_all_sync returns at least one result for a non-empty list.
    if (closed_) return make_error(kClosed);
    std::vector<std::pair<std::string, nlohmann::json>> one;
    one.emplace_back(std::string(method), std::move(params));
    return std::move(call_all_sync(std::move(one), session_id, timeout).front());
}

std::vector<CdpReply> CdpConnection::call_all_sync(std::vector<std::pair<std::string, nlohmann::json>> calls,
                                                   const std::string& session_id, std::chrono::milliseconds timeout) {
    if (calls.empty()) return {};
    if (closed_) return {make_error(kClosed)};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Shared with the completions, which may come after the wait gave up.
    auto outcomes = std::make_shared<std::vector<std::optional<CdpReply>>>(calls.size());
    std::vector<uint64_t> ids;
    for (size_t i = 0; i < calls.size(); ++i) {
        // Each id is read before its send takes it, so that the entries can be erased after the
        // wait.
        ids.push_back(next_id_);
        send(calls[i].first, std::move(calls[i].second), session_id,
             [outcomes, i](const CdpReply& r) { (*outcomes)[i] = r; });
    }
    // Done when every reply is in, or every reply up to a failure.
    auto answered = [&outcomes] {
        // Checked in call order: [ok, error, missing] is done, while [missing, error] is not,
        // because the failure counts only once every earlier reply is in.
        for (const auto& o : *outcomes) {
            if (!o.has_value()) return false;
            if (!o->ok()) return true;
        }
        return true;
    };
    const bool alive = wait_until(answered, deadline);
    std::vector<CdpReply> out;
    for (size_t i = 0; i < calls.size(); ++i) {
        std::optional<CdpReply>& o = (*outcomes)[i];
        // Results stop after the first failure: with three calls whose second times out, out holds
        // the first reply and the timeout error. A destroyed connection gives a single kClosed.
        if (!alive) {
            out.emplace_back(make_error(kClosed));
        } else if (!o.has_value()) {
            out.emplace_back(make_error("no reply to " + calls[i].first + " in time"));
        } else {
            out.push_back(std::move(*o));
        }
        if (!out.back()) break;
    }
    // Late replies are dropped.
    for (uint64_t id : ids) pending_.erase(id);
    return out;
}

}  // namespace vn::webview
