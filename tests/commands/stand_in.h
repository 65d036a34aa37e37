// A loopback HTTPS stand-in for the channel pages' web domain, run by node for one test, with a fresh
// self-signed certificate in a temporary folder. The browser reaches it through host-resolver rules.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vn::test {

// Owns one node server process for its whole life, so both ports are ready to use as soon as the
// constructor returns, and the process ends with the object.
class StandInServer {
public:
    // Blocks until the script prints its first line. The openssl run must finish first, because
    // the script is handed the key and certificate paths; -nodes leaves the key without a
    // passphrase.
    explicit StandInServer(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        key_ = folder / "key.pem";
        cert_ = folder / "cert.pem";
        run_sync({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=stand-in",
                  "-keyout", key_.string(), "-out", cert_.string()});
        GError* error = nullptr;
        const std::string script = std::string(VN_TEST_SOURCE_DIR) + "/stand_in_server.mjs";
        process_ = g_subprocess_new(
            static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &error,
            "node", script.c_str(), key_.c_str(), cert_.c_str(), nullptr);
        if (!process_) throw std::runtime_error(std::string("stand-in: ") + error->message);
        // The first stdout line must read "<https port> <http port>", so "8443 8080" gives port_
        // 8443 and http_port_ 8080.
        GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        gchar* line = g_data_input_stream_read_line(lines, nullptr, nullptr, &error);
        g_object_unref(lines);
        if (!line) throw std::runtime_error("stand-in gave no port");
        const std::string ports = line;
        port_ = std::stoi(ports);
        // Without a space, find gives npos and npos + 1 wraps to 0, so "8443" alone sets both
        // ports to 8443; std::stoi throws on text that does not start with a number.
        http_port_ = std::stoi(ports.substr(ports.find(' ') + 1));
        g_free(line);
    }

    // Waiting after the forced exit reaps the child before the last reference is dropped.
    ~StandInServer() {
        if (process_) {
            g_subprocess_force_exit(process_);
            g_subprocess_wait(process_, nullptr, nullptr);
            g_object_unref(process_);
        }
    }

    // A copy would kill and unref the same process a second time.
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    int port() const { return port_; }
    // The same site over plain HTTP.
    int http_port() const { return http_port_; }

    // The host-resolver rules that send the domain and its subdomains here.
    std::string resolver_rules(const std::string& domain) const {
        const std::string to = " 127.0.0.1:" + std::to_string(port_);
        return "MAP " + domain + to + ",MAP *." + domain + to;
    }

private:
    // Throws if the command cannot start or exits non-zero; the argument strings stay alive for
    // the whole call, so the borrowed c_str pointers remain valid.
    static void run_sync(std::initializer_list<std::string> argv) {
        std::vector<const gchar*> args;
        for (const auto& a : argv) args.push_back(a.c_str());
        args.push_back(nullptr);
        GError* error = nullptr;
        GSubprocess* p = g_subprocess_newv(
            args.data(),
            static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
            &error);
        if (!p) throw std::runtime_error(std::string("cannot run ") + args[0] + ": " + error->message);
        bool ok = g_subprocess_wait_check(p, nullptr, &error);
        g_object_unref(p);
        if (!ok) throw std::runtime_error(std::string(args[0]) + " failed");
    }

    std::filesystem::path key_;
    std::filesystem::path cert_;
    GSubprocess* process_ = nullptr;
    int port_ = 0;
    int http_port_ = 0;
};

}  // namespace vn::test
