#include "webview/cdp_connection.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <glib-unix.h>

#include "base/main_thread.h"

namespace vn::webview {

namespace {

void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

CallResult result_from_reply(const nlohmann::json& msg) {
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
    return it != msg.end() ? it->dump() : std::string("{}");
}

constexpr const char* kClosed = "the browser connection is closed";

}  // namespace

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
    if (deferred_source_) g_source_remove(deferred_source_);
}

void CdpConnection::close() {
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
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, completion] : pending) {
        if (completion) completion(make_error(why));
    }
}

void CdpConnection::send(std::string_view method, nlohmann::json params, const std::string& session_id,
                         CallCompletion completion) {
    if (closed_) {
        complete_later(std::move(completion), make_error(kClosed));
        return;
    }
    if (params.is_null()) params = nlohmann::json::object();
    uint64_t id = next_id_++;
    nlohmann::json msg{{"id", id}, {"method", std::string(method)}, {"params", std::move(params)}};
    if (!session_id.empty()) msg["sessionId"] = session_id;
    std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (cdp_trace_enabled()) std::fprintf(stderr, "cdp> %s\n", text.c_str());
    pending_.emplace(id, std::move(completion));
    out_buf_ += text;
    out_buf_.push_back('\0');
    if (!flush_writes()) close();
}

bool CdpConnection::flush_writes() {
    while (!out_buf_.empty()) {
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
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(read_fd_.get(), buf, sizeof buf);
        if (n > 0) {
            in_buf_.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;  // end of file or a read error
    }
}

gboolean CdpConnection::on_readable(gint, GIOCondition, gpointer self) {
    auto* c = static_cast<CdpConnection*>(self);
    auto alive = c->alive_;
    bool open = c->read_available();
    // Messages kept by call_sync go first so that the order of the wire is kept.
    while (*alive && !c->deferred_.empty()) {
        auto msg = std::move(c->deferred_.front());
        c->deferred_.pop_front();
        c->dispatch(msg);
    }
    size_t pos;
    while (*alive && !c->closed_ && (pos = c->in_buf_.find('\0')) != std::string::npos) {
        std::string text = c->in_buf_.substr(0, pos);
        c->in_buf_.erase(0, pos + 1);
        c->handle_message(std::move(text), Dispatch::now);
    }
    if (!*alive) return G_SOURCE_REMOVE;
    if (!open && !c->closed_) {
        c->read_source_ = 0;
        c->close();
        return G_SOURCE_REMOVE;
    }
    return c->closed_ ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void CdpConnection::handle_message(std::string&& text, Dispatch dispatch_as) {
    if (cdp_trace_enabled()) std::fprintf(stderr, "cdp< %.2000s\n", text.c_str());
    nlohmann::json msg = nlohmann::json::parse(text, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) return;  // not a protocol message: dropped
    if (sync_id_ != 0) {
        auto id = msg.find("id");
        if (id != msg.end() && id->is_number_unsigned() && id->get<uint64_t>() == sync_id_) {
            sync_reply_ = std::make_unique<nlohmann::json>(std::move(msg));
            return;
        }
    }
    if (dispatch_as == Dispatch::later) {
        deferred_.push_back(std::move(msg));
        schedule_deferred();
        return;
    }
    dispatch(msg);
}

void CdpConnection::dispatch(nlohmann::json& msg) {
    if (auto id = msg.find("id"); id != msg.end()) {
        if (!id->is_number_unsigned()) return;
        auto it = pending_.find(id->get<uint64_t>());
        if (it == pending_.end()) return;  // a reply nobody waits for: dropped
        auto completion = std::move(it->second);
        pending_.erase(it);
        if (completion) completion(result_from_reply(msg));
        return;
    }
    auto method = msg.find("method");
    if (method == msg.end() || !method->is_string() || !on_event_) return;
    std::string session;
    if (auto s = msg.find("sessionId"); s != msg.end() && s->is_string()) session = s->get<std::string>();
    static const nlohmann::json empty = nlohmann::json::object();
    auto params = msg.find("params");
    // Handlers read params as an object; anything else is no protocol event.
    if (params != msg.end() && !params->is_object()) return;
    on_event_(session, method->get<std::string>(), params != msg.end() ? *params : empty);
}

void CdpConnection::schedule_deferred() {
    if (deferred_source_) return;
    deferred_source_ = g_idle_add(&CdpConnection::on_deferred, this);
}

gboolean CdpConnection::on_deferred(gpointer self) {
    auto* c = static_cast<CdpConnection*>(self);
    c->deferred_source_ = 0;
    auto alive = c->alive_;
    while (*alive && !c->deferred_.empty()) {
        auto msg = std::move(c->deferred_.front());
        c->deferred_.pop_front();
        c->dispatch(msg);
    }
    return G_SOURCE_REMOVE;
}

CallResult CdpConnection::call_sync(std::string_view method, nlohmann::json params, const std::string& session_id,
                                    std::chrono::milliseconds timeout) {
    if (closed_) return make_error(kClosed);
    if (sync_id_ != 0) return make_error("a blocking DevTools call is already waiting");
    uint64_t id = next_id_;
    send(method, std::move(params), session_id, nullptr);
    if (closed_) return make_error(kClosed);
    pending_.erase(id);
    sync_id_ = id;
    sync_reply_.reset();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    CallResult result = make_error("no reply to " + std::string(method) + " in time");
    // Whatever was read but not yet dispatched must keep its place before what arrives now.
    size_t pos;
    while ((pos = in_buf_.find('\0')) != std::string::npos && !sync_reply_) {
        std::string text = in_buf_.substr(0, pos);
        in_buf_.erase(0, pos + 1);
        handle_message(std::move(text), Dispatch::later);
    }
    while (!sync_reply_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fds[2] = {{read_fd_.get(), POLLIN, 0},
                         {write_fd_.get(), static_cast<short>(out_buf_.empty() ? 0 : POLLOUT), 0}};
        int n = ::poll(fds, out_buf_.empty() ? 1 : 2, static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        if (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) {
            if (!flush_writes()) {
                sync_id_ = 0;
                close();
                return make_error(kClosed);
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            bool open = read_available();
            while ((pos = in_buf_.find('\0')) != std::string::npos) {
                std::string text = in_buf_.substr(0, pos);
                in_buf_.erase(0, pos + 1);
                handle_message(std::move(text), Dispatch::later);
            }
            if (!open && !sync_reply_) {
                sync_id_ = 0;
                close();
                return make_error(kClosed);
            }
        }
    }
    sync_id_ = 0;
    // Complete messages read past the reply would otherwise wait for the next byte on the pipe.
    while ((pos = in_buf_.find('\0')) != std::string::npos) {
        std::string text = in_buf_.substr(0, pos);
        in_buf_.erase(0, pos + 1);
        handle_message(std::move(text), Dispatch::later);
    }
    if (sync_reply_) {
        result = result_from_reply(*sync_reply_);
        sync_reply_.reset();
    }
    return result;
}

}  // namespace vn::webview
