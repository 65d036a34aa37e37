// The build-time generator run on small pages of our own.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// One generator run: the exit status (-1 when it did not exit normally), its stderr, and the two
// generated sources, each empty when not written.
struct Generated {
    int status;
    std::string errors;
    std::string assets;
    std::string config;
};

// Every case starts from the project's real config, so only the spoiled key differs.
nlohmann::json good_config() {
    std::ifstream in(VN_APP_CONFIG);
    return nlohmann::json::parse(in);
}

// Lays out config/app.json and a page folder below a temporary repository and runs the generator.
Generated generate(const vn::test::TempDir& repo, const nlohmann::json& config) {
    fs::create_directories(repo.path() / "config");
    vn::test::write_text(repo.path() / "config" / "app.json", config.dump(2));
    const fs::path out = repo.path() / "out";
    // Paths are single-quoted for the shell, and stderr goes to errors.txt so tests can search the
    // messages.
    const std::string command = std::string(VN_GENERATOR) + " --config '" + (repo.path() / "config/app.json").string() +
                                "' --root '" + repo.path().string() + "' --out '" + out.string() + "' 2>'" +
                                (repo.path() / "errors.txt").string() + "'";
    const int status = std::system(command.c_str());
    return Generated{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                     vn::test::read_text(repo.path() / "errors.txt").value_or(""),
                     vn::test::read_text(out / "page_assets.cpp").value_or(""),
                     vn::test::read_text(out / "app_config.cpp").value_or("")};
}

// The script's hash in Content-Security-Policy form: the SHA-256 digest in standard base64, with
// the sha256- prefix, in single quotes.
std::string hash_of(const std::string& text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // The encoded length counts the terminating NUL, so b64 can be read as a C string.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

TEST(Generator, HashesEveryScriptSortedAndInlineScriptsPerDocument) {
    // sodium_init returns 0, or 1 if already set up, and -1 on failure.
    ASSERT_GE(sodium_init(), 0);
    vn::test::TempDir repo;
    const fs::path dist = repo.path() / "web" / "dist";
    fs::create_directories(dist / "assets" / "nested");
    // There are three scripts at two depths; the CSS file beside them must not be hashed.
    const std::string scripts[] = {"export const a = 1;\n", "console.log('b');\n", "self.onmessage = () => {};\n"};
    vn::test::write_text(dist / "assets" / "a-11111111.js", scripts[0]);
    vn::test::write_text(dist / "assets" / "b-22222222.js", scripts[1]);
    vn::test::write_text(dist / "assets" / "nested" / "worker-33333333.js", scripts[2]);
    vn::test::write_text(dist / "assets" / "style-44444444.css", "body{}");
    vn::test::write_text(dist / "index.html",
                         "<html><script type=\"module\" src=\"/assets/a-11111111.js\"></script></html>");
    // inline.html has one inline script; the upper-case SCRIPT tag has a src attribute, so it is
    // not inline.
    vn::test::write_text(dist / "inline.html",
                         "<html><script>let x = 1;</script><SCRIPT src=\"/x.js\"></SCRIPT></html>");

    auto config = good_config();
    // The path is taken relative to the config folder, so config/../web/dist is the repository's
    // web/dist.
    config["build"]["frontend_dist"] = "../web/dist";
    const Generated run = generate(repo, config);
    ASSERT_EQ(run.status, 0) << run.errors;
    // The exit status is 0, yet stderr still warns that the window icon is missing.
    EXPECT_NE(run.errors.find("window icon"), std::string::npos) << "a missing icon is only a warning";

    // Script hashes: one per .js file at any depth, ascending.
    std::vector<std::string> expected;
    for (const auto& s : scripts) expected.push_back(hash_of(s));
    std::sort(expected.begin(), expected.end());
    const auto begin = run.assets.find("kScriptHashes[] = {");
    ASSERT_NE(begin, std::string::npos);
    // The block runs to the first "};" after the array start. The regex collects each quoted hash,
    // so the comparison checks both the count and the ascending order.
    const std::string block = run.assets.substr(begin, run.assets.find("};", begin) - begin);
    std::vector<std::string> listed;
    const std::regex quoted("\"('sha256-[^']+')\"");
    for (std::sregex_iterator it(block.begin(), block.end(), quoted), end; it != end; ++it) listed.push_back((*it)[1]);
    EXPECT_EQ(listed, expected);

    // inline.html maps to its table kInline0; the hash covers the script body only, without the
    // tags.
    EXPECT_NE(run.assets.find("{\"/inline.html\", kInline0}"), std::string::npos);
    EXPECT_NE(run.assets.find(hash_of("let x = 1;")), std::string::npos);
    // The nested worker is listed by its path from dist, starting with a slash.
    EXPECT_NE(run.assets.find("\"/assets/nested/worker-33333333.js\""), std::string::npos);
    EXPECT_NE(run.config.find("\"vantrel.youtube\""), std::string::npos);
}

TEST(Generator, RefusesBrokenInput) {
    struct Case {
        const char* name;
        void (*spoil)(nlohmann::json&);
        bool with_page;
        const char* message;
    };
    // Each case spoils one part of the input. The generator must then exit nonzero and name the
    // problem in stderr.
    const Case cases[] = {
        {"no_page", [](nlohmann::json&) {}, false, "does not exist"},
        {"pubkey_not_base64", [](nlohmann::json& c) { c["plugins"]["updater"]["pubkey"] = "***"; }, true, "pubkey"},
        {"pubkey_not_minisign", [](nlohmann::json& c) { c["plugins"]["updater"]["pubkey"] = "aGVsbG8gd29ybGQ="; }, true,
         "pubkey"},
        {"endpoint_not_https",
         [](nlohmann::json& c) { c["plugins"]["updater"]["endpoints"] = {"http://example.invalid/latest.json"}; }, true,
         "https"},
        {"updater_test_setting",
         [](nlohmann::json& c) { c["plugins"]["updater"]["dangerousAcceptInvalidCerts"] = true; }, true,
         "plugins.updater.dangerousAcceptInvalidCerts is not a known setting"},
        {"updater_opener", [](nlohmann::json& c) { c["plugins"]["updater"]["opener"] = "/bin/sh"; }, true,
         "plugins.updater.opener"},
        {"identifier_with_slash", [](nlohmann::json& c) { c["identifier"] = "../escape"; }, true, "identifier"},
        {"version_not_text", [](nlohmann::json& c) { c["version"] = 108; }, true, "version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh repository for each case, so files from one case never reach the next.
        vn::test::TempDir repo;
        // Every case except no_page gets a page, so the run gets past the page check and reaches
        // the spoiled setting.
        if (c.with_page) {
            fs::create_directories(repo.path() / "web" / "dist");
            vn::test::write_text(repo.path() / "web" / "dist" / "index.html", "<html></html>");
        }
        auto config = good_config();
        c.spoil(config);
        const Generated run = generate(repo, config);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    }
}

}  // namespace
