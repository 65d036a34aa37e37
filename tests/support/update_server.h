// The loopback update server of update_server.mjs, run by node for one test, and minisign keys made with
// Debian's minisign: what the updater's tests serve and sign.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace vn::test {

// Runs a program to its end; its exit status (-1 when it could not start).
inline int run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    gint status = -1;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr, &status, &error)) {
        g_clear_error(&error);
        return -1;
    }
    return g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
}

inline std::string base64(const std::string& bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(text);
    g_free(text);
    return out;
}

// A minisign key pair without a password, in a folder of its own.
class MinisignKey {
public:
    MinisignKey() {
        if (run_program({"minisign", "-G", "-W", "-f", "-p", pub().string(), "-s", sec().string()}) != 0)
            throw std::runtime_error("minisign could not make a key");
    }

    // The public key as the configuration holds it: base64 of the public-key file.
    std::string pubkey() const { return base64(read_text(pub()).value_or("")); }

    // The signature of `bytes` as a manifest holds it: base64 of the signature file. Pre-hashed unless
    // `legacy`; minisign's own trusted comment when `trusted_comment` is empty.
    std::string sign(const std::string& bytes, const std::string& trusted_comment, bool legacy = false) const {
        const auto file = dir_.path() / "signed";
        const auto sig = dir_.path() / "signed.minisig";
        write_text(file, bytes);
        std::vector<std::string> args = {"minisign", "-S",          "-s", sec().string(),
                                         "-m",       file.string(), "-x", sig.string()};
        if (!trusted_comment.empty()) args.insert(args.end(), {"-t", trusted_comment});
        if (legacy) args.push_back("-l");
        if (run_program(args) != 0) throw std::runtime_error("minisign could not sign");
        return base64(read_text(sig).value_or(""));
    }

private:
    std::filesystem::path pub() const { return dir_.path() / "key.pub"; }
    std::filesystem::path sec() const { return dir_.path() / "key.sec"; }
    TempDir dir_;
};

class UpdateServer {
public:
    UpdateServer() {
        std::filesystem::create_directories(dir_.path() / "routes");
        GError* error = nullptr;
        const std::string script = std::string(VN_TEST_SUPPORT_DIR) + "/update_server.mjs";
        process_ = g_subprocess_new(
            static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &error,
            "node", script.c_str(), dir_.path().c_str(), nullptr);
        if (!process_) throw std::runtime_error(std::string("update server: ") + error->message);
        GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        gchar* line = g_data_input_stream_read_line(lines, nullptr, nullptr, &error);
        g_object_unref(lines);
        if (!line) throw std::runtime_error("the update server gave no port");
        const std::string ports = line;
        g_free(line);
        std::istringstream in(ports);
        in >> port_ >> http_port_ >> proxy_port_;
    }

    ~UpdateServer() {
        g_subprocess_force_exit(process_);
        g_subprocess_wait(process_, nullptr, nullptr);
        g_object_unref(process_);
    }

    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    int port() const { return port_; }
    // The same routes over plain HTTP, for addresses the updater must refuse; no request may get there.
    std::string plain_url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(http_port_) + path;
    }
    // An HTTP proxy for the updater (as https_proxy names it); it tunnels to loopback ports only.
    std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(proxy_port_); }
    bool plain_requested() const {
        for (const auto& r : requests())
            if (r.value("plain", false)) return true;
        return false;
    }
    // The test CA that signed the server's certificate.
    std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }
    // A connect-to mapping that sends `host`:443 here.
    std::string route_to(const std::string& host = "updates.test") const {
        return host + ":443:127.0.0.1:" + std::to_string(port_);
    }
    std::string url(const std::string& path, const std::string& host = "updates.test") const {
        return "https://" + host + path;
    }

    // Answers `path` as `route` says (see update_server.mjs).
    void route(const std::string& path, const nlohmann::json& route) const {
        gchar* name = g_uri_escape_string(path.c_str(), nullptr, FALSE);
        write_text(dir_.path() / "routes" / (std::string(name) + ".json"), route.dump());
        g_free(name);
    }
    // Answers `path` with these bytes; `more` adds to or overrides the route's fields.
    void serve_bytes(const std::string& path, const std::string& bytes,
                     nlohmann::json more = nlohmann::json::object()) {
        const auto file = dir_.path() / ("body-" + std::to_string(++bodies_));
        write_text(file, bytes);
        more["body_file"] = file.string();
        route(path, more);
    }
    // A file whose existence lets held answers go on.
    std::filesystem::path release_file() const { return dir_.path() / "release"; }
    void release() const { write_text(release_file(), ""); }

    // The requests so far, in order: {path, accept}.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        const std::string log = read_text(dir_.path() / "requests.log").value_or("");
        std::size_t start = 0;
        while (start < log.size()) {
            const auto nl = log.find('\n', start);
            out.push_back(nlohmann::json::parse(log.substr(start, nl - start), nullptr, false));
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        return out;
    }

private:
    TempDir dir_;
    GSubprocess* process_ = nullptr;
    int port_ = 0;
    int http_port_ = 0;
    int proxy_port_ = 0;
    int bodies_ = 0;
};

}  // namespace vn::test
