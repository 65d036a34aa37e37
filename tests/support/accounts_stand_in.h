// The fake backend and its sign-in site behind one loopback HTTPS port with a certificate of the test authority
// (tests/main/accounts_stand_in.mjs), for tests of the real host that sign in through the page.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/authority.h"
#include "support/routes.h"

namespace vn::test {

constexpr const char* kApiHost = "api.vantrel.app";
constexpr const char* kSignInHost = "signin.vantrel.test";

// The fake backend and its sign-in site behind one HTTPS port, and its proxy.
class AccountsStandIn {
public:
    explicit AccountsStandIn(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        const IssuedCertificate issued = TestAuthority::get().issue(hosts(), folder);
        GError* error = nullptr;
        const std::string script = std::string(VN_ACCOUNTS_STAND_IN);
        const std::string sign_in = std::string("https://") + kSignInHost;
        process_ = g_subprocess_new(
            static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &error,
            "node", script.c_str(), issued.key.c_str(), issued.cert.c_str(), kApiHost, sign_in.c_str(), nullptr);
        if (!process_) throw std::runtime_error(std::string("stand-in: ") + error->message);
        GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        gchar* line = g_data_input_stream_read_line(lines, nullptr, nullptr, &error);
        gchar* proxy = line ? g_data_input_stream_read_line(lines, nullptr, nullptr, &error) : nullptr;
        g_object_unref(lines);
        if (!line || !proxy) throw std::runtime_error("stand-in gave no port");
        port_ = std::stoi(line);
        proxy_port_ = std::stoi(proxy);
        g_free(line);
        g_free(proxy);
    }
    ~AccountsStandIn() {
        if (!process_) return;
        g_subprocess_force_exit(process_);
        g_subprocess_wait(process_, nullptr, nullptr);
        g_object_unref(process_);
    }
    AccountsStandIn(const AccountsStandIn&) = delete;
    AccountsStandIn& operator=(const AccountsStandIn&) = delete;

    // The API host, the sign-in host and Google's and YouTube's sign-in hosts, all answered here.
    static std::vector<std::string> hosts() {
        return {kApiHost, kSignInHost, "accounts.google.com", "www.google.com", "youtube.com", "*.youtube.com"};
    }
    Routes routes() const {
        Routes out;
        for (const auto& h : hosts()) out.push_back({h, port_, proxy_port_});
        return out;
    }
    // The routes as host-resolver rules to follow others (a leading comma).
    std::string resolver_rules() const { return "," + vn::test::resolver_rules(routes()); }
    // The page reaches the backend at a public address in use; here the stand-in's loopback port stands for it.
    std::string public_address() const {
        // Through the proxy the browser's peer is the proxy.
        return "--ip-address-space-overrides=127.0.0.1:" + std::to_string(port_) +
               "=public,127.0.0.1:" + std::to_string(proxy_port_) + "=public";
    }

private:
    GSubprocess* process_ = nullptr;
    int port_ = 0;
    int proxy_port_ = 0;
};

}  // namespace vn::test
