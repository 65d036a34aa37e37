// The fake backend and its sign-in site behind one loopback HTTPS port with a fresh self-signed certificate
// (tests/main/accounts_stand_in.mjs), for tests of the real host that sign in through the page.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vn::test {

constexpr const char* kApiHost = "api.vantrel.app";
constexpr const char* kSignInHost = "signin.vantrel.test";

// The fake backend and its sign-in site behind one HTTPS port with a fresh self-signed certificate.
class AccountsStandIn {
public:
    explicit AccountsStandIn(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        const auto key = folder / "key.pem";
        const auto cert = folder / "cert.pem";
        GError* error = nullptr;
        GSubprocess* openssl = g_subprocess_new(
            static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
            &error, "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-days", "2", "-subj", "/CN=stand-in", "-keyout", key.c_str(), "-out", cert.c_str(), nullptr);
        if (!openssl || !g_subprocess_wait_check(openssl, nullptr, &error)) throw std::runtime_error("openssl failed");
        g_object_unref(openssl);
        const std::string script = std::string(VN_ACCOUNTS_STAND_IN);
        const std::string sign_in = std::string("https://") + kSignInHost;
        process_ = g_subprocess_new(
            static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &error,
            "node", script.c_str(), key.c_str(), cert.c_str(), kApiHost, sign_in.c_str(), nullptr);
        if (!process_) throw std::runtime_error(std::string("stand-in: ") + error->message);
        GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        gchar* line = g_data_input_stream_read_line(lines, nullptr, nullptr, &error);
        g_object_unref(lines);
        if (!line) throw std::runtime_error("stand-in gave no port");
        port_ = std::stoi(line);
        g_free(line);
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
    std::string resolver_rules() const {
        const std::string to = " 127.0.0.1:" + std::to_string(port_);
        std::string rules;
        for (const char* h :
             {kApiHost, kSignInHost, "accounts.google.com", "www.google.com", "youtube.com", "*.youtube.com"})
            rules += ",MAP " + std::string(h) + to;
        return rules;
    }
    // The page reaches the backend at a public address in use; here the stand-in's loopback port stands for it.
    std::string public_address() const {
        return "--ip-address-space-overrides=127.0.0.1:" + std::to_string(port_) + "=public";
    }

private:
    GSubprocess* process_ = nullptr;
    int port_ = 0;
};

}  // namespace vn::test
