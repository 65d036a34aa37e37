// A loopback HTTP host standing in for the playlist hosts in the guard's tests against real headless Chromium.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/browser.h"
#include "webview/chromium_runtime.h"

namespace vn::test {

// A loopback HTTP/1.1 server on an ephemeral port; one request per connection.
class StandInHost {
public:
    // The server adds Connection: close and Content-Length itself; headers here follow those two.
    struct Response {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };

    // Binding loopback port 0 lets the kernel choose a free port, read back with getsockname; a
    // failed bind or listen aborts the whole test process.
    StandInHost() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0) std::abort();
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // stop_ is set first so serve and every answer loop leave within one 50 ms poll; serve joins
    // its connection threads before the listening socket is closed.
    ~StandInHost() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }

    int port() const { return port_; }
    void route(const std::string& path, Response r) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(r);
    }
    // operator[] inserts zero for a path never requested, so such a path reads 0.
    int hits(const std::string& path) {
        std::lock_guard lock(mutex_);
        return hits_[path];
    }
    // Host-resolver rules that send the host and its subdomains here.
    std::string resolver_rule(const std::string& host) const {
        const std::string to = " 127.0.0.1:" + std::to_string(port_);
        return "MAP " + host + to + ",MAP *." + host + to;
    }

private:
    // The 50 ms poll timeout bounds how long stop_ goes unchecked; each connection is answered on
    // its own thread, and all of them are joined only at shutdown.
    void serve() {
        std::vector<std::thread> connections;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) connections.emplace_back([this, c] { answer(c); });
        }
        for (auto& t : connections) t.join();
    }

    // The browser opens connections ahead of its requests, so a connection may stay silent for a while.
    void answer(int c) {
        std::string request;
        char buf[4096];
        // Reads until the blank line that ends the headers; any body is ignored. Stopping, a poll
        // error or the peer closing also ends reading.
        while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
            pollfd q{c, POLLIN, 0};
            const int r = poll(&q, 1, 50);
            if (r < 0) break;
            if (r == 0) continue;
            const ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        // The path lies between the first two spaces of "GET /a?b HTTP/1.1"; without a second
        // space the connection is closed with no reply.
        const size_t sp1 = request.find(' ');
        const size_t sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
        if (sp2 == std::string::npos) {
            close(c);
            return;
        }
        std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
        // Dropping the query keys routes and hits by path alone: "/a?b" counts as "/a".
        path = path.substr(0, path.find('?'));
        // An unrouted path gets a 404 "not here" but is still counted in hits.
        Response r{404, {{"Content-Type", "text/plain"}}, "not here"};
        {
            std::lock_guard lock(mutex_);
            ++hits_[path];
            if (auto it = routes_.find(path); it != routes_.end()) r = it->second;
        }
        // The reason phrase is a fixed "X"; the status code carries the meaning.
        std::string out = "HTTP/1.1 " + std::to_string(r.status) +
                          " X\r\nConnection: close\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n";
        for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
        out += "\r\n" + r.body;
        // Loops over partial writes until the whole reply is sent or a write fails.
        for (size_t sent = 0; sent < out.size();) {
            const ssize_t n = write(c, out.data() + sent, out.size() - sent);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        close(c);
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, Response> routes_;
    std::map<std::string, int> hits_;
};

}  // namespace vn::test
