/*
 * Tests the embedded asset store of the shell: request resolution with its fallbacks, MIME types
 * by extension, percent decoding, Brotli decompression of damaged input, and the table this build
 * embeds. A local Fixture builds a small sorted table of Brotli-compressed entries, so each lookup
 * rule can be exercised on known content. The EmbeddedPage tests instead read the real table from
 * embedded_assets() and compare every entry with the file the page build wrote. They also compare
 * the script hash list the provider reports for the document.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include <brotli/encode.h>
#include <sodium.h>

#include "support/temp_dir.h"
#include "webview/cdp_connection.h"

namespace vn::shell {
namespace {

namespace fs = std::filesystem;

// Copies the characters as raw bytes, the form the provider returns, so expected bodies compare
// directly with what it serves.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Brotli-compresses with quality 5 and window parameter 22 in generic mode. The buffer starts at
// the encoder's worst-case bound, and size goes in as the capacity and comes back as the length
// actually written.
std::vector<std::uint8_t> compress(const std::string& s) {
    std::size_t size = BrotliEncoderMaxCompressedSize(s.size()) + 16;
    std::vector<std::uint8_t> out(size);
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, s.size(), reinterpret_cast<const std::uint8_t*>(s.data()), &size,
                          out.data());
    // Shrinks the buffer to the written length, so the blob holds only the compressed stream.
    out.resize(size);
    return out;
}

// True for an empty suffix and false whenever the suffix is longer than s, so substr is never
// given an out-of-range start.
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A small table of our own, to show each lookup rule apart from the page's real files.
struct Fixture {
    std::vector<std::vector<std::uint8_t>> blobs;
    std::vector<AssetEntry> entries;
    std::vector<std::string> paths;

    // Sorting the (path, content) pairs puts the entries in ascending path order, the order the
    // embedded table is checked to keep below. The literal content "<corrupt>" is swapped for
    // bytes that are not a Brotli stream, so that entry fails to decompress.
    explicit Fixture(std::vector<std::pair<std::string, std::string>> files) {
        std::sort(files.begin(), files.end());
        paths.reserve(files.size());
        blobs.reserve(files.size());
        for (auto& [path, content] : files) {
            paths.push_back(path);
            blobs.push_back(content == "<corrupt>" ? bytes_of("\xff\xff\xff not brotli") : compress(content));
        }
        // Entries are made in a second pass, once paths and blobs hold every element, and pair
        // each path with its blob by index.
        for (std::size_t i = 0; i < files.size(); ++i) entries.push_back({paths[i], blobs[i]});
    }
    // Only the entries are supplied; the other two members of EmbeddedAssets are left empty.
    AssetProvider provider() const { return AssetProvider(EmbeddedAssets{entries, {}, {}}); }
};

// Each case gives a request, the key it must resolve to, the decoded body and the MIME type.
// Together they cover exact keys, an added ".html", a directory's index.html and a dropped
// trailing slash. They also cover decoded percent escapes and a supplied leading slash. Any
// request that matches nothing, including an invalid escape like "%zz" or a leading "..", ends at
// /index.html.
TEST(AssetLookup, RulesOfTheFourTries) {
    const Fixture fx({{"/index.html", "INDEX"},
                      {"/about.html", "ABOUT"},
                      {"/docs/index.html", "DOCS"},
                      {"/a b.txt", "SPACED"},
                      {"/assets/app-1a2b3c4d.js", "JS"},
                      {"/assets/bad.css", "<corrupt>"}});
    const AssetProvider assets = fx.provider();
    struct Case {
        const char* request;
        const char* key;
        const char* body;
        const char* mime;
    };
    const Case cases[] = {
        {"/", "/index.html", "INDEX", "text/html"},
        {"", "/index.html", "INDEX", "text/html"},
        {"/index.html", "/index.html", "INDEX", "text/html"},
        {"/profile", "/index.html", "INDEX", "text/html"},
        {"/about", "/about.html", "ABOUT", "text/html"},
        {"/about/", "/about.html", "ABOUT", "text/html"},
        {"/docs", "/docs/index.html", "DOCS", "text/html"},
        {"/docs/", "/docs/index.html", "DOCS", "text/html"},
        {"/a%20b.txt", "/a b.txt", "SPACED", "text/plain"},
        {"/assets/app%2D1a2b3c4d.js", "/assets/app-1a2b3c4d.js", "JS", "text/javascript"},
        {"assets/app-1a2b3c4d.js", "/assets/app-1a2b3c4d.js", "JS", "text/javascript"},
        {"/%zz", "/index.html", "INDEX", "text/html"},
        {"/assets/missing.js", "/index.html", "INDEX", "text/html"},
        {"/../index.html", "/index.html", "INDEX", "text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const auto asset = assets.resolve(c.request);
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(asset->path, c.key);
        EXPECT_EQ(asset->bytes, bytes_of(c.body));
        EXPECT_EQ(asset->mime_type, c.mime);
    }
    // A damaged entry answers nothing rather than garbage.
    EXPECT_FALSE(assets.resolve("/assets/bad.css").has_value());
    // get takes only an exact key with its leading slash and never falls back; a damaged entry
    // yields nothing from get as well as from resolve.
    EXPECT_FALSE(assets.get("/assets/bad.css").has_value());
    EXPECT_FALSE(assets.get("about.html").has_value());
    EXPECT_EQ(assets.get("/about.html"), bytes_of("ABOUT"));
}

// The index fallback applies only when /index.html exists. With no such entry, or with a
// default-constructed provider holding no table, an unmatched request yields nothing.
TEST(AssetLookup, WithoutIndexNothingMatchesAnswersNothing) {
    const Fixture fx(std::vector<std::pair<std::string, std::string>>{{"/page.html", "P"}});
    EXPECT_FALSE(fx.provider().resolve("/other").has_value());
    EXPECT_FALSE(AssetProvider().resolve("/").has_value());
}

// Types follow the file extension; an unknown extension, or a name ending in "js" without a dot,
// gets application/octet-stream.
TEST(AssetLookup, MimeTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-boYkcfdg.js", "text/javascript"},
        {"/assets/index-DUmzjSRk.css", "text/css"},
        {"/assets/logo-youtube-CoMrhE8a.png", "image/png"},
        {"/assets/x.svg", "image/svg+xml"},
        {"/assets/data.bin", "application/octet-stream"},
        {"/assets/js", "application/octet-stream"},
    };
    for (const auto& [path, mime] : cases) EXPECT_EQ(mime_type_for(path), mime) << path;
}

// Only a '%' followed by two hex digits is decoded, in either letter case ("%2f" gives '/'). A
// lone or truncated '%', or an escape with a non-hex digit, stays as written and decoding
// continues, so "%4g%41" still decodes its second escape. A decoded '%' from "%25" is not read
// again.
TEST(AssetLookup, PercentDecoding) {
    EXPECT_EQ(percent_decode("a%20b%2fc"), "a b/c");
    EXPECT_EQ(percent_decode("%"), "%");
    EXPECT_EQ(percent_decode("%4"), "%4");
    EXPECT_EQ(percent_decode("%4g%41"), "%4gA");
    EXPECT_EQ(percent_decode("100%25"), "100%");
}

// Three kinds of damage must each report failure instead of returning partial output: a stream cut
// at half its length, one extra byte after the stream's end, and bytes that were never Brotli.
TEST(BrotliDecompress, DamagedDataFailsCleanly) {
    const auto good = compress(std::string(5000, 'x'));
    EXPECT_FALSE(brotli_decompress(std::span(good).first(good.size() / 2)).ok());
    auto trailing = good;
    trailing.push_back(0);
    EXPECT_FALSE(brotli_decompress(trailing).ok());
    EXPECT_FALSE(brotli_decompress(bytes_of("garbage garbage")).ok());
}

// The page this build embeds, checked against the files the page build wrote.
class EmbeddedPage : public ::testing::Test {
protected:
    // Members initialise in declaration order, so table exists before assets is built from it;
    // declaring them the other way round would build the provider from an uninitialised table.
    const EmbeddedAssets table = embedded_assets();
    const AssetProvider assets{table};
    // VN_WEB_DIST names the directory the page build wrote its files to, which the tests below
    // compare the table against.
    const fs::path dist = VN_WEB_DIST;
};

// The browser connection drops any message over its limit; a file of the page in base64 inside one must fit with
// room to spare, or a growing page would one day be cut off.
TEST_F(EmbeddedPage, EveryFileFitsABrowserMessageEightTimesOver) {
    for (const auto& entry : assets.entries()) {
        auto file = assets.get(entry.path);
        ASSERT_TRUE(file) << entry.path;
        // Base64 turns each started group of three bytes into four characters: a 10-byte file
        // rounds up to 4 groups, (10 + 2) / 3 * 4 = 16 characters.
        const std::size_t in_base64 = (file->size() + 2) / 3 * 4;
        // The factor of eight is the room to spare that the comment above asks for.
        EXPECT_LT(in_base64 * 8, webview::kMaxMessageBytes) << entry.path << ": " << file->size() << " bytes";
    }
}

TEST_F(EmbeddedPage, TableHoldsEveryFileOfThePageSortedAndIdentical) {
    std::vector<std::string> on_disk;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
        // Keys are built in the table's form: the path relative to dist, with forward slashes from
        // generic_string, behind a leading '/'.
        if (e.is_regular_file()) on_disk.push_back("/" + fs::relative(e.path(), dist).generic_string());
    }
    std::sort(on_disk.begin(), on_disk.end());
    std::vector<std::string> in_table;
    for (const auto& entry : assets.entries()) in_table.emplace_back(entry.path);
    // The table must already be sorted and must list exactly the regular files on disk, no more
    // and no fewer.
    EXPECT_TRUE(std::is_sorted(in_table.begin(), in_table.end()));
    EXPECT_EQ(in_table, on_disk);

    for (const auto& entry : assets.entries()) {
        SCOPED_TRACE(std::string(entry.path));
        // The leading '/' is dropped first, because joining an absolute path onto dist with
        // operator/ would replace dist instead of appending to it.
        const auto file = test::read_text(dist / std::string(entry.path).substr(1));
        ASSERT_TRUE(file.has_value());
        const auto bytes = assets.get(entry.path);
        ASSERT_TRUE(bytes.has_value());
        // The bytes get returns, after decompression, must equal the file exactly.
        EXPECT_EQ(*bytes, bytes_of(*file));
        if (ends_with(entry.path, ".png") && file->size() <= 65536) {
            EXPECT_EQ(entry.data.size(), file->size() + 4) << "images are stored, not compressed";
        }
    }
}

// A root request, an unknown route and the explicit name must all return the document byte for
// byte, as text/html.
TEST_F(EmbeddedPage, RootAndUnknownPathsAnswerTheDocumentWithItsHashedFiles) {
    const auto index = test::read_text(dist / "index.html");
    ASSERT_TRUE(index.has_value());
    for (const char* path : {"/", "/profile", "/index.html"}) {
        SCOPED_TRACE(path);
        const auto asset = assets.resolve(path);
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(asset->bytes, bytes_of(*index));
        EXPECT_EQ(asset->mime_type, "text/html");
    }
    // The document loads exactly one hashed module script and one hashed style sheet, nothing inline.
    EXPECT_NE(index->find("<html lang=\"pt-br\">"), std::string::npos);
    EXPECT_NE(index->find("<title>Vantrel</title>"), std::string::npos);
    EXPECT_NE(index->find("<div id=\"root\"></div>"), std::string::npos);
    EXPECT_EQ(index->find("<style"), std::string::npos);
    EXPECT_EQ(index->find("Content-Security-Policy"), std::string::npos);
    std::size_t scripts = 0;
    // Every "<script" occurrence is counted. p moves one past each match so the search continues,
    // and the tag text runs up to its first '>'.
    for (std::size_t p = 0; (p = index->find("<script", p)) != std::string::npos; ++p) {
        ++scripts;
        const auto tag = index->substr(p, index->find('>', p) - p);
        EXPECT_NE(tag.find("type=\"module\""), std::string::npos) << tag;
        EXPECT_NE(tag.find("crossorigin"), std::string::npos) << tag;
        EXPECT_NE(tag.find("src=\"/assets/index-"), std::string::npos) << tag;
        // The nine characters right after the tag's '>' must be the closing "</script>", which
        // leaves no room for an inline body.
        EXPECT_EQ(index->substr(index->find('>', p) + 1, 9), "</script>") << "no inline script";
    }
    EXPECT_EQ(scripts, 1u);

    // Head and body in the document's order: document type, language, character set, viewport, title,
    // the hashed module script, the hashed style sheet, the empty root.
    const std::regex document(
        "^<!doctype html>\\s*<html lang=\"pt-br\">\\s*<head>\\s*"
        "<meta charset=\"UTF-8\"\\s*/?>\\s*"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\"\\s*/?>\\s*"
        "<title>Vantrel</title>\\s*"
        "<script type=\"module\" crossorigin src=\"/assets/index-[A-Za-z0-9_-]{8}\\.js\"></script>\\s*"
        "<link rel=\"stylesheet\" crossorigin href=\"/assets/index-[A-Za-z0-9_-]{8}\\.css\"\\s*/?>\\s*"
        "</head>\\s*<body>\\s*<div id=\"root\"></div>\\s*</body>\\s*</html>\\s*$",
        std::regex::icase);
    // regex_match must cover the whole document, and icase lets the letter case of the tags differ
    // from the pattern. The hashed names allow exactly eight characters from letters, digits, '_'
    // and '-'.
    EXPECT_TRUE(std::regex_match(*index, document)) << *index;
}

TEST_F(EmbeddedPage, EveryFileIsServedWithTheTypeOfItsKind) {
    std::size_t kinds_seen = 0;
    for (const auto& entry : assets.entries()) {
        SCOPED_TRACE(std::string(entry.path));
        // Percent-escaping every "-" must still find the file.
        std::string escaped;
        // For "/assets/index-ab.js" the request becomes "/assets/index%2Dab.js", which resolve
        // must decode back to the entry's own key.
        for (char c : entry.path) escaped += c == '-' ? std::string("%2D") : std::string(1, c);
        const auto asset = assets.resolve(escaped);
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(asset->path, entry.path);
        const std::pair<const char*, const char*> kinds[] = {
            {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"}, {".png", "image/png"}};
        for (const auto& [ext, mime] : kinds) {
            if (ends_with(entry.path, ext)) {
                EXPECT_EQ(asset->mime_type, mime);
                ++kinds_seen;
            }
        }
    }
    // kinds_seen counts files whose extension is in the table, not distinct kinds, so it shows
    // that at least three files were typed.
    EXPECT_GE(kinds_seen, 3u);
}

TEST_F(EmbeddedPage, EveryServedScriptHashesToAnEntryOfTheSortedList) {
    // libsodium must be initialised before hashing; sodium_init returns a negative value only on
    // failure.
    ASSERT_GE(sodium_init(), 0);
    std::vector<std::string> list(table.script_hashes.begin(), table.script_hashes.end());
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    // In a sorted list, no two equal neighbours means no duplicates at all.
    EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
    std::size_t scripts = 0;
    for (const auto& entry : assets.entries()) {
        if (!ends_with(entry.path, ".js")) continue;
        ++scripts;
        const auto served = assets.resolve(entry.path);
        ASSERT_TRUE(served.has_value());
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, served->bytes.data(), served->bytes.size());
        char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
        sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
        // Each script is hashed as served, after decompression, and written in the quoted
        // 'sha256-...' form the list holds.
        const std::string hash = "'sha256-" + std::string(b64) + "'";
        // A SHA-256 digest is 32 bytes, which base64 writes as 44 characters. Adding "'sha256-" (8
        // characters) and the closing quote (1) makes 53.
        EXPECT_EQ(hash.size(), 53u);
        EXPECT_NE(std::find(list.begin(), list.end(), hash), list.end()) << entry.path;
    }
    EXPECT_GE(scripts, 1u);
    // With the list free of duplicates and every script's hash in it, equal sizes mean the list
    // holds one hash per script and nothing else.
    EXPECT_EQ(list.size(), scripts);
    // The hashes reported for the document must be that same sorted list, and no inline script
    // hashes exist.
    EXPECT_EQ(assets.script_hashes("/index.html"), list);
    EXPECT_TRUE(table.inline_script_hashes.empty());
}

}  // namespace
}  // namespace vn::shell
