// A loopback stand-in for foreign sites over HTTPS and HTTP, run by node for one test (stand_in_server.mjs).
// The browser reaches it through host-resolver rules or, through its proxy, by a proxy script (support/routes.h).
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/authority.h"
#include "support/routes.h"
#include "support/temp_dir.h"

namespace vn::test {

class StandInServer {
public:
    // site: "channel" (the channel pages' web domain) or "probe" (a probe page on every path); see
    // stand_in_server.mjs. hosts: the names it answers ("*.example.com" for every subdomain), for a certificate
    // of the test authority; without them its certificate is one of its own, which no browser trusts.
    explicit StandInServer(const std::string& site = "channel", std::vector<std::string> hosts = {})
        : hosts_(std::move(hosts)) {
        GError* error = nullptr;
        const std::string script = std::string(VN_TEST_SUPPORT_DIR) + "/stand_in_server.mjs";
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(
            static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE));
        if (!hosts_.empty()) {
            certificate_dir_ = std::make_unique<TempDir>();
            const IssuedCertificate issued = TestAuthority::get().issue(hosts_, certificate_dir_->path());
            g_subprocess_launcher_setenv(launcher, "VN_STAND_IN_KEY", issued.key.c_str(), TRUE);
            g_subprocess_launcher_setenv(launcher, "VN_STAND_IN_CERT", issued.cert.c_str(), TRUE);
        }
        process_ = g_subprocess_launcher_spawn(launcher, &error, "node", script.c_str(), site.c_str(), nullptr);
        g_object_unref(launcher);
        if (!process_) throw std::runtime_error(std::string("stand-in: ") + error->message);
        GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        gchar* line = g_data_input_stream_read_line(lines, nullptr, nullptr, &error);
        g_object_unref(lines);
        if (!line) throw std::runtime_error("stand-in gave no port");
        // "HTTPS HTTP PROXY"
        std::istringstream ports(line);
        g_free(line);
        ports >> port_ >> http_port_ >> proxy_port_;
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
    // Its proxy: CONNECT reaches its HTTPS port, a request for a whole address its HTTP pages.
    int proxy_port() const { return proxy_port_; }

    // The host-resolver rules that send the domain and its subdomains here.
    std::string resolver_rules(const std::string& domain) const {
        return vn::test::resolver_rules(routes({domain, "*." + domain}));
    }

    // The hosts given at the start, or others, answered here.
    Routes routes() const { return routes(hosts_); }
    Routes routes(const std::vector<std::string>& hosts) const {
        Routes out;
        for (const auto& h : hosts) out.push_back({h, port_, proxy_port_});
        return out;
    }

private:
    std::vector<std::string> hosts_;
    std::unique_ptr<TempDir> certificate_dir_;
    GSubprocess* process_ = nullptr;
    int port_ = 0;
    int http_port_ = 0;
    int proxy_port_ = 0;
};

}  // namespace vn::test
