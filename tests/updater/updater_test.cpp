// The updater against a loopback HTTPS server with a test CA: what a check finds, the download events, the
// signature and installer refusals in which the opener never runs, the opener's start with the verified
// file, hostile servers, and the plugin's answers to the page.
#include "updater/updater.h"

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include "support/loop.h"
#include "support/temp_dir.h"
#include "support/update_server.h"

namespace vn::updater {
namespace {

using namespace vn::shell;

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The download events as they come, from any thread.
class Events {
public:
    // Each event is appended under the mutex and waiters are woken. Events may come from the
    // download's own thread, as in ProgressIsSentWhileTheServerHoldsTheRest. The callback keeps
    // `this`, so the Events must outlive every transfer given its sink.
    DownloadEventSink sink() {
        return [this](json e) {
            std::lock_guard lock(mu_);
            events_.push_back(std::move(e));
            cv_.notify_all();
        };
    }
    std::vector<json> all() {
        // A copy taken under the lock, so callers may read it while more events arrive.
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        // Event names in arrival order, with repeats kept.
        for (const auto& e : all()) out.push_back(e["event"]);
        return out;
    }
    std::uint64_t received() {
        // Sums chunkLength over Progress events only: chunks of 1024 and 512 give 1536. Started
        // and Finished add nothing.
        std::uint64_t n = 0;
        for (const auto& e : all())
            if (e["event"] == "Progress") n += e["data"]["chunkLength"].get<std::uint64_t>();
        return n;
    }
    bool wait_for_received(std::uint64_t bytes, std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        // The sum is computed again inside the predicate, under the lock wait_for holds. Calling
        // received() instead would lock the non-recursive mutex a second time. Returns false if
        // `limit` passes first.
        return cv_.wait_for(lock, limit, [&] {
            std::uint64_t n = 0;
            for (const auto& e : events_)
                if (e["event"] == "Progress") n += e["data"]["chunkLength"].get<std::uint64_t>();
            return n >= bytes;
        });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    // Kept in arrival order, guarded by mu_ and signalled through cv_.
    std::vector<json> events_;
};

// Bytes that begin as a Debian package does.
std::string installer_bytes(std::size_t size, char fill = 'x') {
    // The header is 24 characters, so `size` must be at least 24, or the fill length wraps around.
    const std::string start = "!<arch>\ndebian-binary   ";
    std::string b = start + std::string(size - start.size(), fill);
    // Overwrites every seventh byte after the header, so the bytes vary along the file. The same
    // size and fill always give the same bytes, which the cases rely on when a second call builds
    // the expected copy.
    for (std::size_t i = start.size(); i < b.size(); i += 7) b[i] = static_cast<char>(i * 31);
    return b;
}

// Each test gets its own folder, server and signing key; settings() joins them into one updater
// configuration.
class Updater : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary root must exist before any test, since nothing_written calls fs::is_empty
        // on it, which throws for a missing path.
        fs::create_directories(temp_root());
        // The opener records its arguments and a copy of the file it is handed; "args" appears last.
        vn::test::write_text(opener(),
                             "#!/bin/sh\n"
                             "out=$(dirname \"$0\")\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out/args.partial\"\n"
                             "cp \"$1\" \"$out/received\"\n"
                             "mv \"$out/args.partial\" \"$out/args\"\n");
        // owner_all sets mode 0700, so the script can be run.
        fs::permissions(opener(), fs::perms::owner_all);
    }

    // The opener script and the files it leaves all live in the test's folder, beside the
    // temporary root.
    fs::path opener() const { return dir_.path() / "opener.sh"; }
    fs::path temp_root() const { return dir_.path() / "tmp"; }
    fs::path opener_args() const { return dir_.path() / "args"; }

    // Built fresh on each call, so a test may change its copy without touching other tests.
    UpdaterSettings settings() const {
        UpdaterSettings s;
        s.endpoints = {server_.url("/latest.json")};
        s.pubkey = key_.pubkey();
        // The running version; a check reports only versions newer than this one.
        s.current_version = parse_semver("1.0.8").value();
        // The CA file and the connect_to routing point the transfers at the test server and make
        // its test CA trusted.
        s.hooks.ca_file = server_.ca_file().string();
        s.hooks.connect_to = {server_.route_to()};
        s.hooks.opener = opener().string();
        s.hooks.temp_root = temp_root();
        // 64 KiB for a manifest and 1 << 20 = 1048576 bytes for a download, the number the
        // oversize errors quote. A 2 s stall limit keeps the hostile cases short.
        s.limits.max_manifest_bytes = 64 * 1024;
        s.limits.max_download_bytes = 1 << 20;
        s.limits.connect_timeout = 5s;
        s.limits.low_speed_time = 2s;
        return s;
    }

    // The manifest for an installer served at `path` with this signature.
    UpdateManifest manifest_for(const std::string& path, const std::string& signature,
                                const std::string& version = "1.0.9") const {
        // Only version, url and signature are set; notes and date keep their defaults.
        UpdateManifest m;
        m.version = parse_semver(version).value();
        m.url = server_.url(path);
        m.signature = signature;
        return m;
    }

    // Downloads and installs as the plugin does; the events land in `events`.
    Result<fs::path> install(const UpdateManifest& m, Events& events, const UpdaterSettings& s) {
        // A failed download returns before install_update, so nothing is verified or written for
        // it. The downloaded bytes are moved into the install.
        auto bytes = download_update(s, m, events.sink(), stop_);
        if (!bytes) return bytes.error();
        return install_update(s, m, std::move(bytes).value());
    }
    // Uses this test's default settings.
    Result<fs::path> install(const UpdateManifest& m, Events& events) { return install(m, events, settings()); }

    // True when no package folder was left under the temporary root and the opener never ran.
    bool nothing_written() const { return fs::is_empty(temp_root()) && !fs::exists(opener_args()); }

    vn::test::TempDir dir_;
    vn::test::UpdateServer server_;
    vn::test::MinisignKey key_;
    // Stays false in these tests, so only errors and limits end a transfer.
    std::atomic<bool> stop_{false};
};

TEST_F(Updater, CheckFindsOnlyANewerVersionForThisBuild) {
    const json entry = {{"url", "https://updates.test/setup.exe"}, {"signature", "c2ln"}};
    struct Case {
        const char* name;
        json route;
        const char* found;  // the update's version; "" none; null the check fails
        const char* url = nullptr;
    } cases[] = {
        {"v1_0_9",
         {{"body", json{{"version", "v1.0.9"},
                        {"notes", "n"},
                        {"pub_date", "2026-12-01T10:00:00Z"},
                        {"url", "https://updates.test/a.exe"},
                        {"signature", "c2ln"}}
                       .dump()}},
         "1.0.9",
         "https://updates.test/a.exe"},
        {"same",
         {{"body", json{{"version", "1.0.8"}, {"url", "https://updates.test/a.exe"}, {"signature", "c2ln"}}.dump()}},
         ""},
        {"older",
         {{"body", json{{"version", "1.0.7"}, {"url", "https://updates.test/a.exe"}, {"signature", "c2ln"}}.dump()}},
         ""},
        {"pre_release",
         {{"body",
           json{{"version", "1.0.8-rc.1"}, {"url", "https://updates.test/a.exe"}, {"signature", "c2ln"}}.dump()}},
         ""},
        {"build_metadata",
         {{"body", json{{"version", "1.0.8+b"}, {"url", "https://updates.test/a.exe"}, {"signature", "c2ln"}}.dump()}},
         ""},
        {"both_targets",
         {{"body", json{{"version", "1.0.9"},
                        {"platforms",
                         {{"linux-x86_64", {{"url", "https://updates.test/plain.deb"}, {"signature", "s"}}},
                          {"linux-x86_64-deb", {{"url", "https://updates.test/deb.deb"}, {"signature", "s"}}}}}}
                       .dump()}},
         "1.0.9",
         "https://updates.test/deb.deb"},
        {"plain_target",
         {{"body", json{{"version", "1.0.9"}, {"platforms", {{"linux-x86_64", entry}}}}.dump()}},
         "1.0.9",
         "https://updates.test/setup.exe"},
        {"windows_targets_only",
         {{"body",
           json{{"version", "1.0.9"}, {"platforms", {{"windows-x86_64-nsis", entry}, {"windows-x86_64", entry}}}}
               .dump()}},
         nullptr},
        {"other_linux_bundle_only",
         {{"body", json{{"version", "1.0.9"}, {"platforms", {{"linux-x86_64-appimage", entry}}}}.dump()}},
         nullptr},
        {"no_content", {{"status", 204}, {"body", ""}}, ""},
        {"server_error", {{"status", 500}, {"body", "{}"}}, nullptr},
        {"not_found", {{"status", 404}, {"body", json{{"version", "1.0.9"}}.dump()}}, nullptr},
        {"bad_pub_date",
         {{"body", json{{"version", "1.0.9"},
                        {"pub_date", "1 Dec 2026"},
                        {"url", "https://updates.test/a.exe"},
                        {"signature", "c2ln"}}
                       .dump()}},
         nullptr},
        {"redirected_to_http",
         {{"status", 302}, {"headers", {{"location", server_.plain_url("/latest.json")}}}},
         nullptr},
        {"redirected_to_file", {{"status", 302}, {"headers", {{"location", "file:///etc/passwd"}}}}, nullptr},
        {"huge", {{"body", std::string(200 * 1024, ' ') + "{}"}}, nullptr},
        {"huge_without_length", {{"body", std::string(200 * 1024, ' ') + "{}"}, {"length", "none"}}, nullptr},
        {"deep", {{"body", std::string(5000, '[') + std::string(5000, ']')}}, nullptr},
        {"wrong_types",
         {{"body", json{{"version", 1.09}, {"url", true}, {"signature", json::array()}}.dump()}},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.route("/latest.json", c.route);
        // Each case replaces the route at the same path and checks against 1.0.8 with fresh
        // settings. "same", "older", a pre-release of 1.0.8, "1.0.8+b" and a 204 reply find
        // nothing. An error status, a bad date, a redirect to http or file, an oversized or too
        // deep body, and wrong field types fail the check.
        auto r = check_for_update(settings(), stop_);
        if (!c.found) {
            EXPECT_FALSE(r);
            continue;
        }
        ASSERT_TRUE(r) << r.error().message;
        // An empty `found` means the check succeeded with no update.
        if (std::string(c.found).empty()) {
            EXPECT_FALSE(r.value());
            continue;
        }
        ASSERT_TRUE(r.value());
        // The version text comes without the manifest's leading v: "v1.0.9" reports "1.0.9".
        EXPECT_EQ(r.value()->version.to_string(), c.found);
        EXPECT_EQ(r.value()->url, c.url);
    }
    // The requests from every case, the redirected ones included, asked for JSON.
    for (const auto& request : server_.requests()) EXPECT_EQ(request["accept"], "application/json");
    // The plain-HTTP address that a redirect named was never requested.
    EXPECT_FALSE(server_.plain_requested());
}

TEST_F(Updater, CheckFillsInTheAddressPlaceholdersAndTriesTheNextAddressOnFailure) {
    server_.route(
        "/linux/x86_64/deb/1.0.8.json",
        {{"body", json{{"version", "1.0.9"}, {"url", "https://updates.test/a.exe"}, {"signature", "c2ln"}}.dump()}});
    auto s = settings();
    // The first address is asked first and fails, and only then is the second tried. In the
    // second, {{arch}} is written percent-encoded and is still filled in. With this build's values
    // it becomes /linux/x86_64/deb/1.0.8.json, the route set above.
    s.endpoints = {server_.url("/missing.json"),
                   server_.url("/{{target}}/%7B%7Barch%7D%7D/{{bundle_type}}/{{current_version}}.json")};
    auto r = check_for_update(s, stop_);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r.value());
    EXPECT_EQ(r.value()->url, "https://updates.test/a.exe");
    const auto requests = server_.requests();
    // Exactly two requests: the failed first address and the one that answered; nothing follows
    // the first success.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"], "/missing.json");
}

TEST_F(Updater, CheckKeepsHttpsTheHostNameAndTheTrustedCertificate) {
    server_.route(
        "/latest.json",
        {{"body", json{{"version", "1.0.9"}, {"url", "https://updates.test/a.exe"}, {"signature", "c2ln"}}.dump()}});
    ASSERT_TRUE(check_for_update(settings(), stop_));
    // The count after one good check. The refused checks below must not add a request the server
    // received.
    const std::size_t asked = server_.requests().size();

    auto plain = settings();
    plain.endpoints = {server_.plain_url("/latest.json")};
    auto untrusted = settings();
    untrusted.hooks.ca_file.clear();  // the system's store knows no test CA
    auto other_name = settings();
    // Only the host name differs from a good check, and the check must still fail.
    other_name.endpoints = {server_.url("/latest.json", "other.test")};
    other_name.hooks.connect_to = {server_.route_to("other.test")};
    auto file = settings();
    file.endpoints = {"file:///etc/passwd"};
    // Plain http, the system's CA store, another host name and a file address: each one must fail.
    for (const auto* s : {&plain, &untrusted, &other_name, &file}) {
        auto r = check_for_update(*s, stop_);
        EXPECT_FALSE(r) << s->endpoints[0];
    }
    EXPECT_EQ(server_.requests().size(), asked) << "no request may be answered after these";
}

TEST_F(Updater, CheckAndDownloadGoThroughTheProxyTheEnvironmentNames) {
    const std::string bytes = installer_bytes(5000);
    server_.serve_bytes("/setup.exe", bytes);
    server_.route("/latest.json", {{"body", json{{"version", "1.0.9"},
                                                 {"url", "https://updates.test/setup.exe"},
                                                 {"signature", key_.sign(bytes, "version:1.0.9")}}
                                                .dump()}});
    // The proxy comes only from the environment. Clearing both spellings of no_proxy leaves no
    // host exempt from it.
    vn::test::ScopedEnv proxy("https_proxy", server_.proxy_url());
    vn::test::ScopedEnv no_proxy("no_proxy", std::nullopt);
    vn::test::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    auto found = check_for_update(settings(), stop_);
    ASSERT_TRUE(found && found.value()) << found.error().message;
    Events events;
    auto started = install(*found.value(), events);
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(vn::test::poll_until([&] { return fs::exists(opener_args()); }, 20s));
    EXPECT_EQ(vn::test::read_text(dir_.path() / "received"), bytes);
    int tunnels = 0;
    // Requests that arrived through the proxy carry a "tunnel" key; one for the check and one for
    // the download make 2.
    for (const auto& r : server_.requests()) tunnels += r.contains("tunnel");
    EXPECT_EQ(tunnels, 2);
}

TEST_F(Updater, DownloadEventsFollowTheBody) {
    struct Case {
        const char* name;
        std::string body;
        json route;
        std::vector<std::string> events;
        json content_length;
    } cases[] = {
        {"with_length", installer_bytes(5000), json::object(), {"Started", "Progress", "Finished"}, 5000},
        {"without_length", installer_bytes(5000), {{"length", "none"}}, {"Started", "Progress", "Finished"}, nullptr},
        {"empty", "", json::object(), {"Finished"}, nullptr},
        {"not_found", "missing", {{"status", 404}}, {}, nullptr},
        {"server_error_without_body", "", {{"status", 503}}, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.serve_bytes("/setup.exe", c.body, c.route);
        Events events;
        auto bytes = download_update(settings(), manifest_for("/setup.exe", ""), events.sink(), stop_);
        auto names = events.names();
        // Progress comes once per chunk of the body: fold the repeats.
        names.erase(std::unique(names.begin(), names.end()), names.end());
        // An empty body sends only Finished, with no Started or Progress; a refused status sends
        // nothing at all.
        EXPECT_EQ(names, c.events);
        // Cases without a "status" are served with 200.
        const int status = c.route.value("status", 200);
        if (status != 200) {
            ASSERT_FALSE(bytes);
            // The message is exact and names the status, such as 404 or 503.
            EXPECT_EQ(bytes.error().message, "Download request failed with status: " + std::to_string(status));
            continue;
        }
        ASSERT_TRUE(bytes) << bytes.error().message;
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.body);
        // The reported chunks add up to the body's size.
        EXPECT_EQ(events.received(), bytes->size());
        if (!bytes->empty()) {
            // Started carries the announced length, or null when the server sends none.
            EXPECT_EQ(events.all().front(),
                      json({{"event", "Started"}, {"data", {{"contentLength", c.content_length}}}}));
        }
        EXPECT_EQ(events.all().back(), json({{"event", "Finished"}}));
    }
    for (const auto& request : server_.requests()) EXPECT_EQ(request["accept"], "application/octet-stream");
}

TEST_F(Updater, ProgressIsSentWhileTheServerHoldsTheRest) {
    const std::string body = installer_bytes(3072);
    server_.serve_bytes("/setup.exe", body, {{"hold_at", 1536}, {"release_file", server_.release_file().string()}});
    Events events;
    // Starts as an error so it holds a value before the thread writes it; it is read only after
    // join.
    Result<std::vector<std::uint8_t>> bytes = make_error("not run");
    std::thread download(
        [&] { bytes = download_update(settings(), manifest_for("/setup.exe", ""), events.sink(), stop_); });

    // Waits until the first 1536 bytes have been reported, the point where the server holds. 1536
    // * 100 / 3072 gives the 50 percent checked below.
    ASSERT_TRUE(events.wait_for_received(1536, 20s));
    const auto held = events.all();
    EXPECT_EQ(held.front(), json({{"event", "Started"}, {"data", {{"contentLength", 3072}}}}));
    EXPECT_EQ(events.received() * 100 / 3072, 50u);
    // Nothing says Finished while the rest is held.
    EXPECT_NE(held.back()["event"], "Finished");

    // release lets the server send the rest, and the thread then ends.
    server_.release();
    download.join();
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(events.received(), 3072u);
    const auto names = events.names();
    EXPECT_EQ(names.back(), "Finished");
    // One Started and one Finished across the pause, however many Progress events came.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Started"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Finished"), 1);
}

// An archive made by zip of these files (name, bytes), in this order.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
    vn::test::TempDir dir;
    // sh runs with the folder as $0 and the names as "$@", so zip stores the paths relative to the
    // folder and in the given order. -X leaves out extra file attributes.
    std::vector<std::string> args = {"sh", "-c", "cd \"$0\" && exec zip -q -X out.zip \"$@\"", dir.path().string()};
    for (const auto& [name, bytes] : files) {
        // Names with folders, such as dist/..., need those folders made first.
        fs::create_directories((dir.path() / name).parent_path());
        vn::test::write_text(dir.path() / name, bytes);
        args.push_back(name);
    }
    EXPECT_EQ(vn::test::run_program(args), 0);
    // Returns an empty string if no archive was written; the EXPECT above records the failed run.
    return vn::test::read_text(dir.path() / "out.zip").value_or("");
}

TEST_F(Updater, TheOpenerReceivesTheVerifiedPackage) {
    // A Debian package signed both ways, and one inside a ZIP archive among other files.
    const std::string inner = installer_bytes(20000, 'z');
    // Besides the package, the archive holds a text file that must be left aside.
    const std::string zip = zip_of({{"LEIA-ME.txt", "leia"}, {"dist/vantrel-youtube_1.0.9_amd64.deb", inner}});
    struct Case {
        const char* name;
        std::string served;
        bool legacy;
        std::string expected_file;
        std::string expected_bytes;
    } cases[] = {
        {"deb_prehashed", installer_bytes(70000), false, "update.deb", installer_bytes(70000)},
        {"deb_legacy", installer_bytes(3000, 'l'), true, "update.deb", installer_bytes(3000, 'l')},
        {"zip", zip, false, "vantrel-youtube_1.0.9_amd64.deb", inner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's args file is removed, so the poll below waits for this case's run.
        fs::remove(opener_args());
        server_.serve_bytes("/setup", c.served);
        Events events;
        // The signature covers the served bytes, which is the archive itself in the zip case. Yet
        // the opener gets the package inside it, under the package's own file name.
        auto started =
            install(manifest_for("/setup", key_.sign(c.served, "timestamp:1\tversion:1.0.9", c.legacy)), events);
        ASSERT_TRUE(started) << started.error().message;
        ASSERT_TRUE(vn::test::poll_until([&] { return fs::exists(opener_args()); }, 20s));

        // The package's path and nothing else: the package manager asks its own questions.
        EXPECT_EQ(vn::test::read_text(opener_args()), started->string() + "\n");
        EXPECT_EQ(vn::test::read_text(dir_.path() / "received"), c.expected_bytes);
        // A plain package is saved as update.deb; one taken from an archive keeps its name.
        EXPECT_EQ(started->filename(), c.expected_file);
        // A folder of its own that only this user may enter, in the temporary folder.
        EXPECT_EQ(started->parent_path().parent_path(), temp_root());
        struct stat st {};
        ASSERT_EQ(::stat(started->parent_path().c_str(), &st), 0);
        // 0777 masks the permission bits: 0700 gives the owner everything and others nothing.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST_F(Updater, RefusedInstallsNeverReachTheOpener) {
    const std::string good = installer_bytes(4000);
    vn::test::MinisignKey other_key;
    const std::string zip_without = zip_of({{"readme.txt", "no package here"}, {"setup.exe", "MZ windows"}});
    // One name ends in .deb and the other in .DEB, and both are counted, so the error reports 2.
    const std::string zip_with_two = zip_of({{"a/vantrel_1.0.9_amd64.deb", good}, {"b/vantrel_1.0.9_i386.DEB", good}});
    const std::string windows_installer = "MZ" + std::string(3000, 'w');
    // The trusted comment of a good signature, edited to another version.
    std::string edited = key_.sign(good, "version:1.0.7");
    {
        // Decodes the signature file, swaps the 13 characters of "version:1.0.7" for
        // "version:1.0.9" and encodes it again. The global signature still covers the old comment,
        // so this fails as an edited trusted comment. The unedited 1.0.7 signature verifies and is
        // refused for its version.
        gsize n = 0;
        guchar* raw = g_base64_decode(edited.c_str(), &n);
        std::string text(reinterpret_cast<char*>(raw), n);
        g_free(raw);
        text.replace(text.find("version:1.0.7"), 13, "version:1.0.9");
        edited = vn::test::base64(text);
    }
    auto missing_opener = settings();
    // A path that does not exist, so starting the opener fails after the package was verified.
    missing_opener.hooks.opener = (dir_.path() / "no-such-opener").string();
    struct Case {
        const char* name;
        std::string served;
        std::string signature;
        const char* error;
        UpdaterSettings settings;
    } cases[] = {
        {"tampered_bytes", good + "!", key_.sign(good, "version:1.0.9"), "does not match its signature", settings()},
        {"another_key", good, other_key.sign(good, "version:1.0.9"), "another key", settings()},
        {"edited_trusted_comment", good, edited, "trusted comment", settings()},
        {"signed_for_another_version", good, key_.sign(good, "version:1.0.7"), "signed for version 1.0.7, not 1.0.9",
         settings()},
        {"not_a_package", "#!/bin/sh\necho hi\n", key_.sign("#!/bin/sh\necho hi\n", "version:1.0.9"),
         "not a Debian package", settings()},
        {"windows_installer", windows_installer, key_.sign(windows_installer, "version:1.0.9"), "not a Debian package",
         settings()},
        {"archive_without_package", zip_without, key_.sign(zip_without, "version:1.0.9"), "holds no .deb package",
         settings()},
        {"archive_with_two_packages", zip_with_two, key_.sign(zip_with_two, "version:1.0.9"),
         "holds 2 .deb packages, not one", settings()},
        {"no_signature", good, "", "not valid", settings()},
        {"opener_cannot_start", good, key_.sign(good, "version:1.0.9"), "could not be started", missing_opener},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.serve_bytes("/setup.exe", c.served);
        Events events;
        // Each case brings its own settings, including the one with the missing opener.
        auto r = install(manifest_for("/setup.exe", c.signature), events, c.settings);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
        // The download itself went through; the refusal came after it.
        EXPECT_EQ(events.names().back(), "Finished");
        // Even a refusal after verification leaves no folder and no args file behind.
        EXPECT_TRUE(nothing_written());
    }
}

TEST_F(Updater, HostileDownloadsEndWithAnErrorAndNeverReachTheOpener) {
    const std::string good = installer_bytes(4000);
    const std::string signature = key_.sign(good, "version:1.0.9");
    struct Case {
        const char* name;
        std::string body;
        json route;
        const char* error;
        bool events;  // whether the body began
    } cases[] = {
        {"announces_more_than_the_limit",
         "",
         {{"length", 2 << 20}, {"hold_at", 0}},
         "larger than 1048576 bytes",
         false},
        {"sends_more_than_the_limit",
         std::string(1100000, 'M'),
         {{"length", "none"}},
         "larger than 1048576 bytes",
         true},
        {"stalls", good, {{"hold_at", 100}}, "stalled", true},
        {"never_answers", "", {{"hang", true}}, "stalled", false},
        {"redirect_to_http",
         "",
         {{"status", 302}, {"headers", {{"location", server_.plain_url("/setup.exe")}}}},
         "http",
         false},
        {"redirect_to_file", "", {{"status", 301}, {"headers", {{"location", "file:///etc/passwd"}}}}, "file", false},
        {"sends_more_than_it_announces",
         good + "EXTRA",
         {{"raw", true}, {"length", 3000}},
         "does not match its signature",
         true},
        {"unreadable_length",
         good,
         {{"raw", true}, {"headers", {{"content-length", "12x"}}}, {"length", "none"}},
         "Content-Length",
         false},
    };
    // 2 << 20 is 2097152, twice the 1048576 limit, so the announced length alone is refused before
    // any event. 1100000 bytes with no length pass the limit while streaming, after events began.
    // Holding at 100 bytes stalls under the 2 s speed limit. A raw reply of 4005 bytes announcing
    // 3000 is cut at 3000, so the signature over 4000 bytes fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.serve_bytes("/setup.exe", c.body, c.route);
        Events events;
        const auto began = std::chrono::steady_clock::now();
        auto r = install(manifest_for("/setup.exe", signature), events);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
        // events.all() is non-empty exactly when the body began.
        EXPECT_EQ(!events.all().empty(), c.events);
        EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << "ended by the low-speed limit, not by the test";
        EXPECT_TRUE(nothing_written());
    }
    // No case followed a redirect to plain HTTP.
    EXPECT_FALSE(server_.plain_requested());
    // A server that sends more than it announces: the body ends where it said.
    server_.serve_bytes("/setup.exe", good + "EXTRA", {{"raw", true}, {"length", 3000}});
    Events events;
    auto bytes = download_update(settings(), manifest_for("/setup.exe", signature), events.sink(), stop_);
    ASSERT_TRUE(bytes) << bytes.error().message;
    // The body is cut at the 3000 announced bytes, and the 1005 bytes beyond them are dropped.
    EXPECT_EQ(bytes->size(), 3000u);
    EXPECT_EQ(events.received(), 3000u);
}

TEST_F(Updater, ATricklingServerEndsAtTheWholeTransfersDeadline) {
    // The shipped defaults: two minutes for a manifest, thirty for a download.
    EXPECT_EQ(UpdaterLimits{}.manifest_deadline, 2min);
    EXPECT_EQ(UpdaterLimits{}.download_deadline, 30min);
    // One byte a second never trips the stall limit (as long here as shipped); only the deadline ends these.
    auto s = settings();
    s.limits.low_speed_time = 60s;
    // The 2 s and 3 s deadlines end the trickles long before the 302-byte manifest or the
    // 4000-byte package could arrive.
    s.limits.manifest_deadline = 2s;
    s.limits.download_deadline = 3s;
    server_.route("/latest.json", {{"body", std::string(300, ' ') + "{}"}, {"trickle_ms", 1000}});
    auto checked = check_for_update(s, stop_);
    ASSERT_FALSE(checked);
    // The message names the whole deadline in seconds.
    EXPECT_EQ(checked.error().message, "the transfer did not finish within 2 seconds");

    const std::string good = installer_bytes(4000);
    server_.serve_bytes("/setup.deb", good, {{"trickle_ms", 1000}});
    Events events;
    auto r = install(manifest_for("/setup.deb", key_.sign(good, "version:1.0.9")), events, s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the transfer did not finish within 3 seconds");
    // Progress was reported before the deadline, yet no Finished came.
    EXPECT_GT(events.received(), 0u) << "the server was sending";
    EXPECT_NE(events.names().back(), "Finished");
    EXPECT_TRUE(nothing_written());
}

TEST_F(Updater, AnHttpInstallerAddressIsRefusedBeforeAnyRequest) {
    Events events;
    auto m = manifest_for("/setup.exe", key_.sign("MZ", "version:1.0.9"));
    // Only the address changes, to plain HTTP; the signature is for bytes that are never served.
    m.url = server_.plain_url("/setup.exe");
    auto r = install(m, events);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("https"), std::string::npos) << r.error().message;
    // Refused before any request: no events and no request at the server.
    EXPECT_TRUE(events.all().empty());
    EXPECT_TRUE(server_.requests().empty());
}

// The plugin as the page calls it, in an application of its own whose loop runs in the test.
class UpdaterPlugin : public Updater {
protected:
    // ok stays empty until the responder runs, which is how answered() tells a pending call. mu
    // guards both fields against the test's reads.
    struct Answer {
        std::mutex mu;
        std::optional<bool> ok;
        json value;
    };

    // Drops the loop made in start, if the test made one.
    void TearDown() override {
        if (loop_) g_main_loop_unref(loop_);
    }

    // The same CA, routing, opener and temporary root as settings(), handed to the plugin.
    UpdaterHooks hooks() const {
        const auto s = settings();
        return s.hooks;
    }

    AppHandle start(Plugin plugin) {
        Context context;
        // The plugin's configuration names the test server and key. The app's own version, 1.0.8,
        // is the one a check compares against.
        context.config.plugins["updater"] = {{"endpoints", {server_.url("/latest.json")}}, {"pubkey", key_.pubkey()}};
        context.package_info.version = parse_semver("1.0.8").value();
        auto built = Builder().plugin(std::move(plugin)).build(std::move(context));
        EXPECT_TRUE(built);
        AppHandle app = built.value();
        // A loop that is not running yet; the tests run it themselves or through wait.
        loop_ = g_main_loop_new(nullptr, FALSE);
        app.attach_loop(loop_);
        return app;
    }

    // Calls a command of the plugin as the page's bridge hands it over; the answer arrives later.
    std::shared_ptr<Answer> call(const AppHandle& app, const std::string& command, json args = json::object()) {
        // Shared with the responder, so the Answer lives on even if the responder runs after the
        // test stopped waiting.
        auto answer = std::make_shared<Answer>();
        CommandRequest request;
        // Commands are named with the plugin's full prefix.
        request.command = "plugin:updater|" + command;
        request.args = std::move(args);
        request.window_label = "main";
        request.app = app;
        request.responder = Responder([answer](bool ok, json value) {
            std::lock_guard lock(answer->mu);
            answer->ok = ok;
            answer->value = std::move(value);
        });
        EXPECT_TRUE(dispatch_command(app, request));
        return answer;
    }

    // Static, since only the Answer's own lock is needed.
    static bool answered(const std::shared_ptr<Answer>& a) {
        std::lock_guard lock(a->mu);
        return a->ok.has_value();
    }
    std::shared_ptr<Answer> wait(std::shared_ptr<Answer> a) {
        // Waits up to 30 s. A timeout is recorded by the EXPECT and the answer is returned anyway,
        // so callers check ok.
        EXPECT_TRUE(vn::test::run_until([&] { return answered(a); }, 30s));
        return a;
    }

    // Serves a signed installer and the manifest that announces it.
    std::string serve_update(const std::string& signature_of, const vn::test::MinisignKey& key,
                             json more = json::object()) {
        // The installer is always 3072 bytes from installer_bytes, while the signature covers
        // `signature_of`, which may differ from it.
        const std::string bytes = installer_bytes(3072);
        server_.serve_bytes("/setup.exe", bytes, std::move(more));
        // Kept in manifest_ so tests can compare rawJson with it or edit it. The only target is
        // the deb one, and the version has a leading v.
        manifest_ = {
            {"version", "v1.0.9"},
            {"notes", "Correções"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms",
             {{"linux-x86_64-deb",
               {{"url", server_.url("/setup.exe")}, {"signature", key.sign(signature_of, "version:1.0.9")}}}}}};
        server_.route("/latest.json", {{"body", manifest_.dump()}});
        return bytes;
    }

    GMainLoop* loop_ = nullptr;
    // The manifest last served by serve_update.
    json manifest_;
};

TEST_F(UpdaterPlugin, AnswersTheCheckThenInstallsOnceAndEndsTheProgramWithCodeZero) {
    const std::string bytes = installer_bytes(3072);
    serve_update(bytes, key_, {{"hold_at", 1536}, {"release_file", server_.release_file().string()}});
    AppHandle app = start(updater_plugin(hooks(), settings().limits));

    auto check = wait(call(app, "check"));
    ASSERT_EQ(check->ok, true) << check->value;
    ASSERT_TRUE(check->value["rid"].is_number_unsigned());
    const json rid = check->value["rid"];
    // The answer gives the version without its v, the running version, pub_date as date, notes as
    // body and the whole manifest as rawJson. rid is an unsigned handle for the install calls.
    EXPECT_EQ(check->value, json({{"rid", rid},
                                  {"version", "1.0.9"},
                                  {"currentVersion", "1.0.8"},
                                  {"date", "2026-12-01T10:00:00Z"},
                                  {"body", "Correções"},
                                  {"rawJson", manifest_}}));

    // A handle 100 past the real one is unknown, and the message names it.
    auto unknown =
        wait(call(app, "download_and_install", {{"rid", rid.get<int>() + 100}, {"channel", "updater-download-9-1"}}));
    EXPECT_EQ(unknown->ok, false);
    EXPECT_EQ(unknown->value, "no update is known by the handle " + std::to_string(rid.get<int>() + 100));

    // Not waited for: the download is held at 1536 bytes.
    auto install = call(app, "download_and_install", {{"rid", rid}, {"channel", "updater-download-1-1"}});
    // Two requests, the manifest and the held download, show that the first install is under way
    // before the second call.
    ASSERT_TRUE(vn::test::poll_until([&] { return server_.requests().size() == 2; }, 20s));
    // A second install while one is running is refused at once.
    auto second = wait(call(app, "download_and_install", {{"rid", rid}, {"channel", "updater-download-1-2"}}));
    EXPECT_EQ(second->ok, false);
    EXPECT_EQ(second->value, "an update is being installed already");

    // Only the program's end stops this loop; the time limit is the test's own.
    server_.release();
    struct Limit {
        GMainLoop* loop;
        bool reached = false;
    } limit{loop_};
    // After 30 s the callback marks the limit as reached and quits the loop; otherwise only the
    // program's end stops this loop.
    const guint source = g_timeout_add_seconds(
        30,
        [](gpointer data) -> gboolean {
            auto* l = static_cast<Limit*>(data);
            l->reached = true;
            g_main_loop_quit(l->loop);
            return G_SOURCE_REMOVE;
        },
        &limit);
    g_main_loop_run(loop_);
    // A source that has not fired is removed, because its data points at `limit`, which ends with
    // this test.
    if (!limit.reached) g_source_remove(source);
    const bool timed_out = limit.reached;
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(app.exit_code(), 0);
    EXPECT_FALSE(answered(install)) << "the program ends from within the call";
    // The opener still runs after the loop has stopped.
    ASSERT_TRUE(vn::test::poll_until([&] { return fs::exists(opener_args()); }, 20s));
    EXPECT_EQ(vn::test::read_text(dir_.path() / "received"), bytes);
}

TEST_F(UpdaterPlugin, AFailedInstallAnswersWithItsErrorAndTheNextMayStart) {
    vn::test::MinisignKey other;
    serve_update(installer_bytes(3072), other);
    AppHandle app = start(updater_plugin(hooks(), settings().limits));
    auto check = wait(call(app, "check"));
    ASSERT_EQ(check->ok, true) << check->value;
    // A failed install frees the slot, so the second attempt is judged like the first and not
    // refused as already running.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto install = wait(call(app, "download_and_install", {{"rid", check->value["rid"]}, {"channel", "c"}}));
        EXPECT_EQ(install->ok, false);
        EXPECT_NE(install->value.get<std::string>().find("another key"), std::string::npos) << install->value;
    }
    EXPECT_FALSE(fs::exists(opener_args()));
    // Refusals leave no package folder behind.
    EXPECT_TRUE(fs::is_empty(temp_root()));

    struct Case {
        json args;
        const char* error;
    } cases[] = {
        {{{"channel", "c"}},
         "invalid args `rid` for command `plugin:updater|download_and_install`: missing required key rid"},
        {{{"rid", "1"}, {"channel", "c"}},
         "invalid args `rid` for command `plugin:updater|download_and_install`: invalid type: string, expected an integer"},
        {{{"rid", check->value["rid"]}},
         "invalid args `channel` for command `plugin:updater|download_and_install`: missing required key channel"},
        {{{"rid", -1}, {"channel", "c"}}, "no update is known by the handle -1"},
    };
    // Argument errors name the key and the command. A rid of -1 has the right type and is refused
    // as an unknown handle.
    for (const auto& c : cases) {
        auto r = wait(call(app, "download_and_install", c.args));
        EXPECT_EQ(r->ok, false);
        EXPECT_EQ(r->value, c.error);
    }
    // A check that finds nothing answers null.
    server_.route("/latest.json", {{"status", 204}, {"body", ""}});
    // A 204 reply makes the check answer null instead of an update.
    auto none = wait(call(app, "check"));
    EXPECT_EQ(none->ok, true);
    EXPECT_EQ(none->value, nullptr);
}

TEST_F(UpdaterPlugin, TransfersEndWhenTheProgramStops) {
    serve_update(installer_bytes(3072), key_, {{"hold_at", 10}});  // held for good
    auto limits = settings().limits;
    limits.low_speed_time = 600s;  // only the stop can end this transfer
    Plugin plugin = updater_plugin(hooks(), limits);
    AppHandle app = start(plugin);
    auto check = wait(call(app, "check"));
    ASSERT_EQ(check->ok, true) << check->value;
    auto install = call(app, "download_and_install", {{"rid", check->value["rid"]}, {"channel", "c"}});
    // The manifest and the held download have both been requested.
    ASSERT_TRUE(vn::test::poll_until([&] { return server_.requests().size() == 2; }, 20s));

    // stop returns only after the transfer has ended, so the answer is there without running the
    // loop.
    plugin.stop();
    ASSERT_TRUE(answered(install)) << "the stop waits for the transfer to end";
    EXPECT_EQ(install->value, "the transfer was stopped because the program is ending");
    // Once stopped, the plugin refuses new checks.
    auto late = wait(call(app, "check"));
    EXPECT_EQ(late->ok, false);
    EXPECT_EQ(late->value, "the program is ending");
    EXPECT_FALSE(fs::exists(opener_args()));
}

// The desktop's program for Debian packages, as GIO finds it: a desktop file and mimeapps.list in XDG
// folders of the test's own, and no other folder. GLib reads those variables once per process; each test
// runs in a process of its own.
class DesktopHandler : public UpdaterPlugin {
protected:
    void SetUp() override {
        // The base SetUp runs first and makes the temporary root and the opener script that
        // set_handler may name.
        UpdaterPlugin::SetUp();
        const fs::path xdg = dir_.path() / "xdg";
        for (const char* d : {"data/applications", "config", "data-dirs", "config-dirs"})
            fs::create_directories(xdg / d);
        const std::pair<const char*, std::optional<std::string>> vars[] = {
            {"XDG_DATA_HOME", (xdg / "data").string()},      {"XDG_CONFIG_HOME", (xdg / "config").string()},
            {"XDG_DATA_DIRS", (xdg / "data-dirs").string()}, {"XDG_CONFIG_DIRS", (xdg / "config-dirs").string()},
            {"XDG_CURRENT_DESKTOP", std::nullopt},
        };
        // The ScopedEnv objects live in env_ for as long as the test.
        for (const auto& [name, value] : vars) env_.push_back(std::make_unique<vn::test::ScopedEnv>(name, value));
        applications_ = xdg / "data" / "applications";
        mimeapps_ = xdg / "config" / "mimeapps.list";
    }

    // Makes `exec` the default program for Debian packages.
    void set_handler(const std::string& exec) {
        // %f hands the program the package's path as one argument, as the args file then shows.
        // mimeapps.list makes this entry the default program for the Debian package type.
        vn::test::write_text(applications_ / "vn-test-packages.desktop",
                             "[Desktop Entry]\nType=Application\nName=Test packages\nExec=" + exec +
                                 " %f\nMimeType=application/vnd.debian.binary-package;\nNoDisplay=true\n");
        vn::test::write_text(
            mimeapps_, "[Default Applications]\napplication/vnd.debian.binary-package=vn-test-packages.desktop\n");
    }

    UpdaterHooks desktop_hooks() const {
        auto h = hooks();
        // With no opener set, the updater looks for the desktop's program for Debian packages.
        h.opener.clear();
        return h;
    }
    UpdaterSettings desktop_settings() const {
        auto s = settings();
        s.hooks = desktop_hooks();
        return s;
    }

    std::size_t downloads() const {
        std::size_t n = 0;
        // Counts requests for /setup.exe, the path serve_update uses.
        for (const auto& r : server_.requests()) n += r["path"] == "/setup.exe";
        return n;
    }

    std::vector<std::unique_ptr<vn::test::ScopedEnv>> env_;
    fs::path applications_;
    fs::path mimeapps_;
};

TEST_F(DesktopHandler, TheDefaultProgramForDebianPackagesGetsTheVerifiedPackage) {
    set_handler(opener().string());
    const std::string bytes = installer_bytes(9000);
    server_.serve_bytes("/setup.deb", bytes);
    Events events;
    auto started = install(manifest_for("/setup.deb", key_.sign(bytes, "version:1.0.9")), events, desktop_settings());
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(vn::test::poll_until([&] { return fs::exists(opener_args()); }, 20s));
    // Found through the desktop file, the script gets the package's path and nothing else.
    EXPECT_EQ(vn::test::read_text(opener_args()), started->string() + "\n");
    EXPECT_EQ(vn::test::read_text(dir_.path() / "received"), bytes);
    EXPECT_EQ(started->parent_path().parent_path(), temp_root());
}

TEST_F(DesktopHandler, OneThatCannotStartSaysSoAndLeavesThePackageForTheMember) {
    // Found and executable, but its interpreter is missing: the start itself fails.
    const fs::path broken = dir_.path() / "broken-installer";
    // The script exists and is executable, but its interpreter does not exist.
    vn::test::write_text(broken, "#!/nonexistent/interpreter\n");
    fs::permissions(broken, fs::perms::owner_all);
    set_handler(broken.string());
    const std::string bytes = installer_bytes(9000);
    server_.serve_bytes("/setup.deb", bytes);
    Events events;
    auto r = install(manifest_for("/setup.deb", key_.sign(bytes, "version:1.0.9")), events, desktop_settings());
    ASSERT_FALSE(r);
    // The error names the desktop entry's Name, "Test packages".
    EXPECT_NE(r.error().message.find("Test packages ended with status "), std::string::npos) << r.error().message;
    const std::string folder_said = "the verified package is in ";
    const auto at = r.error().message.find(folder_said);
    ASSERT_NE(at, std::string::npos) << r.error().message;
    const fs::path folder = r.error().message.substr(at + folder_said.size());
    EXPECT_EQ(folder.parent_path(), temp_root());
    // The verified package stays in its folder as update.deb for the user to install.
    EXPECT_EQ(vn::test::read_text(folder / "update.deb"), bytes);
    EXPECT_FALSE(fs::exists(opener_args()));
}

TEST_F(DesktopHandler, WithoutOneAPlainMessageNamesTheFolderAndTheUpdateIsNotDownloadedAgain) {
    const std::string bytes = serve_update(installer_bytes(3072), key_);
    AppHandle app = start(updater_plugin(desktop_hooks(), settings().limits));
    std::string first_error;
    // Two checks and two installs with no program set: the second gets the same folder in the same
    // message, from the package kept by the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto check = wait(call(app, "check"));
        ASSERT_EQ(check->ok, true) << check->value;
        auto install = wait(call(app, "download_and_install", {{"rid", check->value["rid"]}, {"channel", "c"}}));
        ASSERT_EQ(install->ok, false);
        const std::string error = install->value.get<std::string>();
        const std::string start = "no program on this desktop installs Debian packages; the verified package is in ";
        ASSERT_EQ(error.rfind(start, 0), 0u) << error;
        const fs::path folder = error.substr(start.size());
        EXPECT_EQ(folder.parent_path(), temp_root());
        EXPECT_EQ(vn::test::read_text(folder / "update.deb"), bytes);
        if (attempt == 0) first_error = error;
        EXPECT_EQ(error, first_error) << "the same package, the same message";
        // Only one download in all.
        EXPECT_EQ(downloads(), 1u) << "a failed install is not downloaded again";
    }
    // A single folder under the temporary root.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp_root()), fs::directory_iterator()), 1);

    // A newer version is another update: it is downloaded.
    manifest_["version"] = "1.0.10";
    // A newer version with its own signed comment counts as another update, so the same bytes are
    // downloaded again, making 2 requests for /setup.exe.
    manifest_["platforms"]["linux-x86_64-deb"]["signature"] = key_.sign(bytes, "version:1.0.10");
    server_.route("/latest.json", {{"body", manifest_.dump()}});
    auto check = wait(call(app, "check"));
    ASSERT_EQ(check->ok, true) << check->value;
    auto install = wait(call(app, "download_and_install", {{"rid", check->value["rid"]}, {"channel", "c"}}));
    EXPECT_EQ(install->ok, false);
    EXPECT_EQ(downloads(), 2u);
}

}  // namespace
}  // namespace vn::updater
