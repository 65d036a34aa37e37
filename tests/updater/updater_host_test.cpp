// Updates in the real host with headless Chromium: the page checks at start, finds the update on a loopback
// HTTPS server (reached for the configured update address), installs it at once with its progress in the
// banner, and the verified installer goes to the opener before the program ends with code 0; a download
// signed with another key shows the error text instead.
#include <gtest/gtest.h>

#include "support/host.h"
#include "support/update_server.h"

namespace vn::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kUpdateHost = "updates.vantrel.app";

std::string installer_bytes() {
    std::string b = "MZ" + std::string(3070, 'x');
    for (std::size_t i = 2; i < b.size(); i += 5) b[i] = static_cast<char>(i * 13);
    return b;
}

class UpdaterHost : public ::testing::Test {
protected:
    void SetUp() override {
        // The opener records its arguments and a copy of the file it is handed; "args" appears last.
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

    // Announces version 1.0.9 at the configured update address with an installer signed by `signer`, whose
    // second half waits for the test; then starts the host, whose page checks at once.
    void start(const MinisignKey& signer) {
        server_.serve_bytes("/setup.exe", bytes_,
                            {{"hold_at", 1536}, {"release_file", server_.release_file().string()}});
        server_.route("/updates-youtube/latest.json",
                      {{"body", nlohmann::json{{"version", "1.0.9"},
                                               {"notes", "Correções"},
                                               {"pub_date", "2026-12-01T10:00:00Z"},
                                               {"platforms",
                                                {{"windows-x86_64-nsis",
                                                  {{"url", "https://" + kUpdateHost + "/setup.exe"},
                                                   {"signature", signer.sign(bytes_, "version:1.0.9")}}}}}}
                                    .dump()}});
        const std::string pubkey = key_.pubkey();
        // The configured address stays; only the key is the test's own.
        host_.adjust_context = [pubkey](shell::Context& c) { c.config.plugins["updater"]["pubkey"] = pubkey; };
        host_.updater_hooks = updater::UpdaterHooks{server_.ca_file().string(),
                                                    {server_.route_to(kUpdateHost)},
                                                    (dir_.path() / "opener.sh").string(),
                                                    dir_.path() / "tmp"};
        ASSERT_EQ(host_.start(), "");
        // Ending the program ends this loop (never run: it only records the end).
        loop_ = g_main_loop_new(nullptr, TRUE);
        host_.app().attach_loop(loop_);
    }

    std::string banner_text() {
        auto v = host_.eval("main", "(document.querySelector('.update-banner') || {}).textContent || ''");
        return v && v->is_string() ? v->get<std::string>() : "";
    }

    TempDir dir_;
    UpdateServer server_;
    MinisignKey key_;
    TestHost host_;
    GMainLoop* loop_ = nullptr;
    const std::string bytes_ = installer_bytes();
};

TEST_F(UpdaterHost, TheBannerShowsTheDownloadThenTheInstallerStartsAndTheProgramEndsWithCodeZero) {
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
    EXPECT_NE(args.find("\n/P\n/UPDATE\n/R\n/ARGS\n"), std::string::npos) << args;
    EXPECT_EQ(args.rfind((dir_.path() / "tmp").string() + "/vantrel-update-", 0), 0u) << args;
    // The page shows the finished download until the installer replaces the program.
    EXPECT_TRUE(host_.eval_until("main", "!!document.querySelector('.update-banner.is-ready')", 10s)) << banner_text();
    EXPECT_NE(banner_text().find("1.0.9"), std::string::npos);
    for (const auto& r : server_.requests())
        EXPECT_EQ(r["accept"], r["path"] == "/setup.exe" ? "application/octet-stream" : "application/json");
}

TEST_F(UpdaterHost, ADownloadSignedWithAnotherKeyShowsTheErrorAndStartsNothing) {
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

}  // namespace
}  // namespace vn::test
