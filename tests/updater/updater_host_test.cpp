// Updates in the real host with headless Chromium: the page checks at start, finds the update on a loopback
// HTTPS server (reached for the configured update address), installs it at once with its progress in the
// banner, and the verified Debian package goes to the desktop's program for Debian packages (a stand-in
// that GIO finds in XDG folders of the test's own) before the program ends with code 0. A download signed
// with another key, or a desktop without such a program, shows the error text instead; a server that
// offers only Windows builds offers no update.
#include <gtest/gtest.h>

#include "support/host.h"
#include "support/update_server.h"

namespace vn::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kUpdateHost = "updates.vantrel.app";

std::string installer_bytes() {
    const std::string start = "!<arch>\ndebian-binary   ";
    std::string b = start + std::string(3072 - start.size(), 'x');
    for (std::size_t i = start.size(); i < b.size(); i += 5) b[i] = static_cast<char>(i * 13);
    return b;
}

class UpdaterHost : public ::testing::Test {
protected:
    void SetUp() override {
        // GIO reads these once per process (each test runs in a process of its own): only the test's folders.
        const fs::path xdg = dir_.path() / "xdg";
        for (const char* d : {"data/applications", "config", "data-dirs", "config-dirs"})
            fs::create_directories(xdg / d);
        const std::pair<const char*, std::optional<std::string>> vars[] = {
            {"XDG_DATA_HOME", (xdg / "data").string()},      {"XDG_CONFIG_HOME", (xdg / "config").string()},
            {"XDG_DATA_DIRS", (xdg / "data-dirs").string()}, {"XDG_CONFIG_DIRS", (xdg / "config-dirs").string()},
            {"XDG_CURRENT_DESKTOP", std::nullopt},
        };
        for (const auto& [name, value] : vars) env_.push_back(std::make_unique<ScopedEnv>(name, value));
        // The stand-in records its arguments and a copy of the file it is handed; "args" appears last.
        write_text(dir_.path() / "opener.sh",
                   "#!/bin/sh\n"
                   "out=$(dirname \"$0\")\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out/args.partial\"\n"
                   "cp \"$1\" \"$out/received\"\n"
                   "mv \"$out/args.partial\" \"$out/args\"\n");
        fs::permissions(dir_.path() / "opener.sh", fs::perms::owner_all);
        fs::create_directories(dir_.path() / "tmp");
    }

    void TearDown() override {
        host_.stop();
        if (loop_) g_main_loop_unref(loop_);
    }

    // Makes the stand-in the desktop's default program for Debian packages.
    void set_handler() {
        write_text(
            dir_.path() / "xdg/data/applications/vn-test-packages.desktop",
            "[Desktop Entry]\nType=Application\nName=Test packages\nExec=" + (dir_.path() / "opener.sh").string() +
                " %f\nMimeType=application/vnd.debian.binary-package;\nNoDisplay=true\n");
        write_text(dir_.path() / "xdg/config/mimeapps.list",
                   "[Default Applications]\napplication/vnd.debian.binary-package=vn-test-packages.desktop\n");
    }

    // Announces version 1.0.9 at the configured update address with a package signed by `signer` for
    // `target`, whose second half waits for the test; then starts the host, whose page checks at once.
    void start(const MinisignKey& signer, const std::string& target = "linux-x86_64-deb") {
        server_.serve_bytes("/update.deb", bytes_,
                            {{"hold_at", 1536}, {"release_file", server_.release_file().string()}});
        server_.route("/updates-youtube/latest.json",
                      {{"body", nlohmann::json{{"version", "1.0.9"},
                                               {"notes", "Correções"},
                                               {"pub_date", "2026-12-01T10:00:00Z"},
                                               {"platforms",
                                                {{target,
                                                  {{"url", "https://" + kUpdateHost + "/update.deb"},
                                                   {"signature", signer.sign(bytes_, "version:1.0.9")}}}}}}
                                    .dump()}});
        const std::string pubkey = key_.pubkey();
        // The configured address stays; only the key is the test's own.
        host_.adjust_context = [pubkey](shell::Context& c) { c.config.plugins["updater"]["pubkey"] = pubkey; };
        host_.updater_hooks =
            updater::UpdaterHooks{server_.ca_file().string(), {server_.route_to(kUpdateHost)}, "", dir_.path() / "tmp"};
        ASSERT_EQ(host_.start(), "");
        // Ending the program ends this loop (never run: it only records the end).
        loop_ = g_main_loop_new(nullptr, TRUE);
        host_.app().attach_loop(loop_);
    }

    std::string banner_text() {
        auto v = host_.eval("main", "(document.querySelector('.update-banner') || {}).textContent || ''");
        return v && v->is_string() ? v->get<std::string>() : "";
    }

    std::size_t downloads() const {
        std::size_t n = 0;
        for (const auto& r : server_.requests()) n += r["path"] == "/update.deb";
        return n;
    }

    TempDir dir_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    UpdateServer server_;
    MinisignKey key_;
    TestHost host_;
    GMainLoop* loop_ = nullptr;
    const std::string bytes_ = installer_bytes();
};

TEST_F(UpdaterHost, TheBannerShowsTheDownloadThenThePackageGoesToTheDesktopsInstallerAndTheProgramEndsWithCodeZero) {
    set_handler();
    start(key_);
    ASSERT_TRUE(host_.eval_until("main",
                                 "(() => { const b = document.querySelector('.update-banner');"
                                 " return !!b && b.querySelector('.muted.small')?.textContent === '50%'"
                                 " && b.querySelector('.bar-fill')?.style.width === '50%'"
                                 " && b.textContent.includes('1.0.9'); })()",
                                 30s))
        << banner_text();
    EXPECT_TRUE(g_main_loop_is_running(loop_)) << "nothing ends while the download waits";

    server_.release();
    ASSERT_TRUE(run_until([&] { return !g_main_loop_is_running(loop_); }, 30s)) << banner_text();
    EXPECT_EQ(host_.app().exit_code(), 0);
    ASSERT_TRUE(poll_until([&] { return fs::exists(dir_.path() / "args"); }, 20s));
    EXPECT_EQ(read_text(dir_.path() / "received"), bytes_);
    const std::string args = read_text(dir_.path() / "args").value_or("");
    EXPECT_EQ(args.rfind((dir_.path() / "tmp").string() + "/vantrel-update-", 0), 0u) << args;
    EXPECT_TRUE(args.ends_with("/update.deb\n")) << args;
    // The page shows the finished download until the installer replaces the program.
    EXPECT_TRUE(host_.eval_until("main", "!!document.querySelector('.update-banner.is-ready')", 10s)) << banner_text();
    EXPECT_NE(banner_text().find("1.0.9"), std::string::npos);
    for (const auto& r : server_.requests())
        EXPECT_EQ(r["accept"], r["path"] == "/update.deb" ? "application/octet-stream" : "application/json");
}

TEST_F(UpdaterHost, ADownloadSignedWithAnotherKeyShowsTheErrorAndStartsNothing) {
    set_handler();
    MinisignKey other;
    start(other);
    server_.release();
    ASSERT_TRUE(host_.eval_until("main",
                                 "!!document.querySelector('.update-banner .muted.small')"
                                 " && !document.querySelector('.update-banner .bar')",
                                 30s))
        << banner_text();
    const std::string text = banner_text();
    EXPECT_TRUE(text.rfind("Não foi possível atualizar: ", 0) == 0 || text.rfind("Could not update: ", 0) == 0) << text;
    EXPECT_NE(text.find("another key"), std::string::npos) << text;
    EXPECT_TRUE(g_main_loop_is_running(loop_));
    EXPECT_FALSE(fs::exists(dir_.path() / "args"));
    EXPECT_TRUE(fs::is_empty(dir_.path() / "tmp"));
}

TEST_F(UpdaterHost, WithoutAProgramForDebianPackagesTheBannerNamesThePackagesFolder) {
    start(key_);
    server_.release();
    ASSERT_TRUE(host_.eval_until("main",
                                 "!!document.querySelector('.update-banner .muted.small')"
                                 " && !document.querySelector('.update-banner .bar')",
                                 30s))
        << banner_text();
    const std::string text = banner_text();
    const std::string said = "no program on this desktop installs Debian packages; the verified package is in ";
    const auto at = text.find(said);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_TRUE(text.rfind("Não foi possível atualizar: ", 0) == 0 || text.rfind("Could not update: ", 0) == 0) << text;
    const fs::path folder = text.substr(at + said.size());
    EXPECT_EQ(folder.parent_path(), dir_.path() / "tmp");
    EXPECT_EQ(read_text(folder / "update.deb"), bytes_);
    EXPECT_TRUE(g_main_loop_is_running(loop_));
    EXPECT_EQ(downloads(), 1u);
}

TEST_F(UpdaterHost, AServerThatOffersOnlyWindowsBuildsOffersNoUpdate) {
    set_handler();
    start(key_, "windows-x86_64-nsis");
    server_.release();
    // The page's own check has been answered once the manifest was asked for and a check of the test's gets
    // the same answer; a banner would be up by then.
    ASSERT_TRUE(run_until([&] { return !server_.requests().empty(); }, 30s));
    auto v = host_.eval("main",
                        "window.__VANTREL__.invoke('plugin:updater|check', {})"
                        ".then(u => 'found ' + JSON.stringify(u), e => 'refused ' + String(e))");
    ASSERT_TRUE(v && v->is_string());
    EXPECT_EQ(v->get<std::string>().rfind("refused ", 0), 0u) << *v;
    EXPECT_NE(v->get<std::string>().find("linux-x86_64-deb"), std::string::npos) << *v;
    EXPECT_EQ(banner_text(), "");
    EXPECT_EQ(downloads(), 0u);
    EXPECT_TRUE(g_main_loop_is_running(loop_));
}

}  // namespace
}  // namespace vn::test
