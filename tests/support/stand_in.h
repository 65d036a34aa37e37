// A loopback stand-in for foreign sites over HTTPS and HTTP, run by node for one test (stand_in_server.mjs).
// The browser reaches it through host-resolver rules.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <stdexcept>
#include <string>

namespace vn::test {

class StandInServer {
public:
    // site: "channel" (the channel pages' web domain) or "probe" (a probe page on every path); see
    // stand_in_server.mjs.
    explicit StandInServer(const std::string& site = "channel") {
        GError* error = nullptr;
        const std::string script = std::string(VN_TEST_SUPPORT_DIR) + "/stand_in_server.mjs";
        process_ = g_subprocess_new(
            static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &error,
            "node", script.c_str(), site.c_str(), nullptr);
        if (!process_) throw std::runtime_error(std::string("stand-in: ") + error->message);
        GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        gchar* line = g_data_input_stream_read_line(lines, nullptr, nullptr, &error);
        g_object_unref(lines);
        if (!line) throw std::runtime_error("stand-in gave no port");
        const std::string ports = line;
        g_free(line);
        port_ = std::stoi(ports);
        http_port_ = std::stoi(ports.substr(ports.find(' ') + 1));
    }

    ~StandInServer() {
        if (process_) {
            g_subprocess_force_exit(process_);
            g_subprocess_wait(process_, nullptr, nullptr);
            g_object_unref(process_);
        }
    }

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
    GSubprocess* process_ = nullptr;
    int port_ = 0;
    int http_port_ = 0;
};

}  // namespace vn::test
