// A certificate authority of the test process, made with openssl at its first use and gone with the process: it
// signs the stand-ins' certificates for the host names they serve, and the browser of a test on a display trusts
// it through the NSS database of its user, as a user's browser trusts an authority of their company.
#pragma once

#include <gio/gio.h>
#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vn::test {

// Runs a program to its end; false when it could not start or failed.
inline bool run_quietly(const std::vector<std::string>& argv) {
    std::vector<const gchar*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* p = g_subprocess_newv(
        args.data(),
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &error);
    if (!p) {
        g_clear_error(&error);
        return false;
    }
    const bool ok = g_subprocess_wait_check(p, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(p);
    return ok;
}

// A key and the certificate the authority signed for it.
struct IssuedCertificate {
    std::filesystem::path key;
    std::filesystem::path cert;
};

class TestAuthority {
public:
    // The process's one authority.
    static TestAuthority& get() {
        static TestAuthority authority;
        return authority;
    }

    // The NSS name of the authority: one per authority, so a database that outlived an earlier process keeps its
    // authority apart from this one.
    const std::string& nickname() const { return nickname_; }
    const std::filesystem::path& cert() const { return cert_; }

    // A fresh key, with a certificate for the names ("*.example.com" for every subdomain) written into `folder`
    // as key.pem and cert.pem.
    IssuedCertificate issue(const std::vector<std::string>& names, const std::filesystem::path& folder) const {
        if (names.empty()) throw std::runtime_error("a certificate for no name");
        std::filesystem::create_directories(folder);
        IssuedCertificate out{folder / "key.pem", folder / "cert.pem"};
        std::string alt = "subjectAltName=";
        for (size_t i = 0; i < names.size(); ++i) alt += (i ? ",DNS:" : "DNS:") + names[i];
        if (!run_quietly(new_certificate(
                "/CN=stand-in", {"-CA", cert_.string(), "-CAkey", key_.string(), "-addext", alt, "-addext",
                                 "basicConstraints=critical,CA:FALSE", "-addext", "extendedKeyUsage=serverAuth",
                                 "-keyout", out.key.string(), "-out", out.cert.string()})))
            throw std::runtime_error("openssl could not issue a certificate");
        return out;
    }

    // Makes the authority trusted for web sites ("C,,") in the NSS database below `home` (.pki/nssdb), which the
    // browser reads at its start: made when missing, the authority added when not there yet.
    void trust_in(const std::filesystem::path& home) const {
        const auto folder = home / ".pki" / "nssdb";
        std::filesystem::create_directories(folder);
        const std::string db = "sql:" + folder.string();
        if (!std::filesystem::exists(folder / "cert9.db") &&
            !run_quietly({"certutil", "-N", "-d", db, "--empty-password"}))
            throw std::runtime_error("certutil could not make the NSS database in " + folder.string());
        if (run_quietly({"certutil", "-L", "-d", db, "-n", nickname_})) return;
        if (!run_quietly({"certutil", "-A", "-d", db, "-n", nickname_, "-t", "C,,", "-i", cert_.string()}))
            throw std::runtime_error("certutil could not add the test authority to " + folder.string());
    }

    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

private:
    // The command that makes a fresh key and a certificate for it, with `subject` and `more` of openssl's options.
    // An elliptic-curve key: made in a fraction of an RSA key's time, at every test's start.
    static std::vector<std::string> new_certificate(const std::string& subject, std::vector<std::string> more) {
        std::vector<std::string> argv{
            "openssl", "req",   "-x509", "-newkey", "ec",   "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes",  "-days", "2",     "-subj",   subject};
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }

    TestAuthority() : key_(dir_.path() / "authority.key"), cert_(dir_.path() / "authority.pem") {
        nickname_ = "vn test authority " + std::to_string(::getpid()) + "-" + dir_.path().filename().string();
        if (!run_quietly(new_certificate("/CN=" + nickname_, {"-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                                              "keyUsage=critical,keyCertSign,cRLSign", "-keyout",
                                                              key_.string(), "-out", cert_.string()})))
            throw std::runtime_error("openssl could not make the test authority");
    }

    TempDir dir_;
    std::filesystem::path key_;
    std::filesystem::path cert_;
    std::string nickname_;
};

// The home folder whose NSS database the browser of a test may be given: HOME when it is a folder of the tests'
// own, none when it is the account's real home (or unset), whose database is the user's and no test's business.
inline std::optional<std::filesystem::path> private_home() {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::nullopt;
    const passwd* pw = ::getpwuid(::getuid());
    if (!pw || !pw->pw_dir) return std::filesystem::path(home);
    std::error_code ec;
    const auto own = std::filesystem::weakly_canonical(pw->pw_dir, ec);
    const auto given = std::filesystem::weakly_canonical(home, ec);
    if (own == given || std::string(pw->pw_dir) == home) return std::nullopt;
    return given;
}

}  // namespace vn::test
