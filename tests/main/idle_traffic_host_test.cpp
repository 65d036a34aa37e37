// The real host with its main window open and idle for a minute: the browser reaches no host but the page's
// backend. Every host name the browser resolves is sent by a resolver rule to a loopback listener that notes
// which host each connection was meant for (the TLS server name or the HTTP Host header); the backend's name
// and the page's own origin (served inside the host; the browser only opens spare sockets to it) go to
// listeners of their own. A browser that phones home (updates, accounts, time, spelling dictionaries, model
// downloads) shows up by name. Addresses given as numbers bypass resolver rules; the only one the browser has
// is its account service's, which the runtime points at a closed loopback port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "shell/bridge.h"
#include "support/host.h"
#include "support/loop.h"

namespace {

using namespace std::chrono_literals;

// The host name a connection's first bytes ask for: the server name of a TLS client hello, or an HTTP request's
// Host header; empty when the bytes say neither.
std::string asked_host(const std::string& b) {
    auto u8 = [&](size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0u; };
    auto u16 = [&](size_t i) { return (u8(i) << 8) | u8(i + 1); };
    if (u8(0) == 0x16 && u8(5) == 0x01) {
        // Record header (5), handshake header (4), version (2), random (32), then three length-prefixed lists.
        size_t i = 5 + 4 + 2 + 32;
        i += 1 + u8(i);
        i += 2 + u16(i);
        i += 1 + u8(i);
        const size_t end = std::min(b.size(), i + 2 + u16(i));
        for (i += 2; i + 4 <= end;) {
            const unsigned type = u16(i), len = u16(i + 2);
            if (type == 0 && i + 9 <= end) return b.substr(i + 9, u16(i + 7));
            i += 4 + len;
        }
        return "(TLS without a server name)";
    }
    const auto host = b.find("\r\nHost: ");
    if (host != std::string::npos) return b.substr(host + 8, b.find("\r\n", host + 8) - host - 8);
    return {};
}

// Loopback TCP and UDP on one port; notes the host asked for by every connection and every datagram.
class Listener {
public:
    Listener() {
        tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(tcp_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(tcp_, 64) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t len = sizeof a;
        ::getsockname(tcp_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // QUIC goes over UDP to the same place.
        udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("no UDP port");
        thread_ = std::thread([this] { serve(); });
    }
    ~Listener() {
        stop_ = true;
        thread_.join();
        ::close(tcp_);
        ::close(udp_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return port_; }
    std::vector<std::string> seen() {
        std::lock_guard lock(mu_);
        return seen_;
    }
    bool saw(const std::string& host) {
        auto s = seen();
        return std::find(s.begin(), s.end(), host) != s.end();
    }

private:
    void serve() {
        while (!stop_) {
            pollfd fds[2] = {{tcp_, POLLIN, 0}, {udp_, POLLIN, 0}};
            if (::poll(fds, 2, 100) <= 0) continue;
            if (fds[1].revents & POLLIN) {
                char buf[2048];
                (void)::recv(udp_, buf, sizeof buf, 0);
                note("(UDP datagram)");
            }
            if (fds[0].revents & POLLIN) {
                const int c = ::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) note(first_bytes(c));
            }
        }
    }
    // What the connection asks for, read until it names a host or a second has passed; then it is closed.
    static std::string first_bytes(int c) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        while (asked_host(got).empty() && std::chrono::steady_clock::now() < deadline) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        ::close(c);
        const std::string host = asked_host(got);
        return host.empty() ? "(connection that named no host)" : host;
    }
    void note(const std::string& what) {
        std::lock_guard lock(mu_);
        seen_.push_back(what);
    }

    int tcp_ = -1, udp_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::vector<std::string> seen_;
};

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// The backend of the page that the program ships.
constexpr const char* kBackendHost = "api.vantrel.app";

TEST(IdleTraffic, AMinuteIdleReachesNoHostButThePagesBackend) {
    Listener backend, own_origin, elsewhere;
    vn::test::TestHost host;
    const std::string own_host(vn::shell::kLocalOrigin.substr(vn::shell::kLocalOrigin.find("//") + 2));
    const std::string rules = std::string(",MAP ") + kBackendHost + " 127.0.0.1:" + std::to_string(backend.port()) +
                              ",MAP " + own_host + " 127.0.0.1:" + std::to_string(own_origin.port()) +
                              ",MAP * 127.0.0.1:" + std::to_string(elsewhere.port());
    ASSERT_EQ(host.start(std::nullopt, rules), "");
    ASSERT_TRUE(host.eval_until("main",
                                "!!document.getElementById('root') && "
                                "document.getElementById('root').childElementCount > 0"));

    // The minute itself is what is watched; nothing is waited for.
    vn::test::run_for(60s);
    const std::vector<std::string> idle = elsewhere.seen();
    EXPECT_TRUE(idle.empty()) << "the idle browser asked for: " << joined(idle);

    // The watch itself works: a request of the page to any other host arrives by name, one to the backend goes
    // to the backend.
    ASSERT_TRUE(host.eval("main",
                          "fetch('https://control.example/ping', { mode: 'no-cors' }).catch(function () {});"
                          "fetch('https://" +
                              std::string(kBackendHost) +
                              "/api/ping', { mode: 'no-cors' }).catch(function () {}); true"));
    EXPECT_TRUE(vn::test::run_until([&] { return elsewhere.saw("control.example"); }, 20s))
        << "seen elsewhere: " << joined(elsewhere.seen());
    EXPECT_TRUE(vn::test::run_until([&] { return backend.saw(kBackendHost); }, 20s))
        << "seen at the backend: " << joined(backend.seen());
}

}  // namespace
