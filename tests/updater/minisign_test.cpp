// Minisign signatures made by Debian's minisign, checked by the updater: both signature kinds, and every
// way a file, a signature or its trusted comment can be wrong.
#include "updater/minisign.h"

#include <glib.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/update_server.h"

using namespace vn::shell;
using namespace vn::updater;
using vn::test::MinisignKey;

namespace {

// Views the string's characters as unsigned bytes without copying. The span borrows `s`, so each
// call here passes a string that outlives the verify_minisign call it feeds; the temporary made
// from "" lives until the end of that full expression.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Decodes with GLib and copies exactly `n` bytes, so zero bytes inside the decoded text are kept;
// GLib's buffer is freed once copied. Both layers use it: the whole signature file and its
// signature line.
std::string unbase64(const std::string& text) {
    gsize n = 0;
    guchar* raw = g_base64_decode(text.c_str(), &n);
    std::string out(reinterpret_cast<char*>(raw), n);
    g_free(raw);
    return out;
}

// The signature file's four lines, changed by `edit`, encoded again.
std::string edit_lines(const std::string& signature, const std::function<void(std::vector<std::string>&)>& edit) {
    // Holds the decoded file split at each newline. Going by the indices the cases use, entry 1 is
    // the signature line, 2 the trusted comment and 3 the global signature.
    std::vector<std::string> lines;
    const std::string text = unbase64(signature);
    std::size_t start = 0;
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        // When no newline is left, `nl - start` is huge and substr clamps it, so a last line
        // without a newline is still taken whole. A file that ends in a newline ends the loop
        // without an empty last entry.
        lines.push_back(text.substr(start, nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    edit(lines);
    std::string out;
    // Each line, the last one included, is written back with a newline after it, and then the
    // whole text is encoded again.
    for (const auto& l : lines) out += l + "\n";
    return vn::test::base64(out);
}

std::string line_of(const std::string& signature, std::size_t index) {
    std::string line;
    // Only reads: the lambda copies line `index` out, and the re-encoded text is dropped. `at`
    // throws std::out_of_range when the file has fewer lines.
    edit_lines(signature, [&](std::vector<std::string>& lines) { line = lines.at(index); });
    return line;
}

// The signature line's bytes changed by `edit`.
std::string edit_signature_line(const std::string& signature, const std::function<void(std::string&)>& edit) {
    return edit_lines(signature, [&](std::vector<std::string>& lines) {
        // The signature line is base64 of its own, so it is decoded to raw bytes, handed to `edit`
        // and encoded again in place; the other lines stay as they were.
        std::string raw = unbase64(lines[1]);
        edit(raw);
        lines[1] = vn::test::base64(raw);
    });
}

using namespace std::string_literals;
// The `s` suffix builds the string from the whole literal, including the zero byte that is its
// fourth character; a plain char pointer would end the text there.
const std::string kInstaller = "MZ\x90\x00 an installer's bytes"s;

}  // namespace

TEST(Minisign, BothSignatureKindsVerifyAndGiveTheTrustedComment) {
    MinisignKey key;
    // `legacy` chooses the signature kind in MinisignKey::sign; the trace label below names the
    // kind each pass checks.
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "plain Ed25519" : "pre-hashed BLAKE2b-512");
        const std::string sig = key.sign(kInstaller, "timestamp:1\tversion:1.0.9\tfile:setup.exe", legacy);
        auto comment = verify_minisign(bytes_of(kInstaller), key.pubkey(), sig);
        // ASSERT ends the test before value() is read from a failed result.
        ASSERT_TRUE(comment) << comment.error().message;
        EXPECT_EQ(comment.value(), "timestamp:1\tversion:1.0.9\tfile:setup.exe");
        // minisign's own comment, without a version.
        EXPECT_TRUE(verify_minisign(bytes_of(kInstaller), key.pubkey(), key.sign(kInstaller, "", legacy)));
    }
    // A zero-length file signed with the default kind verifies too, so empty input is checked like
    // any other input.
    EXPECT_TRUE(verify_minisign(bytes_of(""), key.pubkey(), key.sign("", "version:1.0.9")));
}

TEST(Minisign, RefusesWhatDoesNotMatchTheKeyTheFileOrTheComment) {
    MinisignKey key;
    MinisignKey other;
    // Most edit cases start from `good`, so each of their signatures differs from a valid one in a
    // single place.
    const std::string good = key.sign(kInstaller, "version:1.0.9");
    const std::string good_legacy = key.sign(kInstaller, "version:1.0.9", true);
    struct Case {
        const char* name;
        std::string data;
        std::string pubkey;
        std::string signature;
        const char* error;
    } cases[] = {
        {"tampered_bytes", "MZ\x90\x00 an installer's bytez"s, key.pubkey(), good, "does not match its signature"},
        {"tampered_bytes_legacy", kInstaller + "x", key.pubkey(), good_legacy, "does not match its signature"},
        {"another_key", kInstaller, key.pubkey(), other.sign(kInstaller, "version:1.0.9"), "another key"},
        {"checked_with_another_key", kInstaller, other.pubkey(), good, "another key"},
        {"edited_trusted_comment", kInstaller, key.pubkey(),
         edit_lines(good, [](auto& l) { l[2] = "trusted comment: version:1.0.7"; }), "trusted comment"},
        {"global_signature_of_another_file", kInstaller, key.pubkey(),
         edit_lines(good, [&](auto& l) { l[3] = line_of(key.sign("other", "version:1.0.9"), 3); }), "trusted comment"},
        {"signature_of_other_bytes_same_key", kInstaller, key.pubkey(), key.sign("other bytes", "version:1.0.9"),
         "does not match"},
        {"plain_kind_claimed_for_prehashed", kInstaller, key.pubkey(),
         edit_signature_line(good, [](std::string& raw) { raw[1] = 'd'; }), "not valid"},
        {"unknown_algorithm", kInstaller, key.pubkey(),
         edit_signature_line(good, [](std::string& raw) { raw[1] = 'X'; }), "unknown algorithm"},
        {"key_id_changed", kInstaller, key.pubkey(), edit_signature_line(good, [](std::string& raw) { raw[2] ^= 1; }),
         "another key"},
        {"no_trusted_comment_line", kInstaller, key.pubkey(),
         edit_lines(good, [](auto& l) { l[2] = "comment: version:1.0.9"; }), "no minisign signature file"},
        {"short_signature", kInstaller, key.pubkey(),
         edit_signature_line(good, [](std::string& raw) { raw.pop_back(); }), "wrong length"},
        {"signature_not_base64", kInstaller, key.pubkey(), "***", "not base64"},
        {"signature_empty", kInstaller, key.pubkey(), "", "not valid"},
        {"key_not_base64", kInstaller, "%%%", good, "key"},
        {"key_of_another_kind", kInstaller,
         vn::test::base64("untrusted comment: x\n" + vn::test::base64("Ee" + std::string(40, 'k')) + "\n"), good,
         "key"},
    };
    // Each case must be refused, and its message must contain the case's fragment; find lets the
    // message carry more detail around it. An ASSERT_FALSE failure ends the whole test, so a case
    // that wrongly verifies also skips every case after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = verify_minisign(bytes_of(c.data), c.pubkey, c.signature);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    }
}

TEST(Minisign, TheSignedVersionMustBeTheAnnouncedOne) {
    // The cases show what passes: a leading v, and a comment with no version tag at all. Another
    // version, a pre-release, an empty or non-numeric value, or a trailing space is refused.
    const SemVer announced = parse_semver("1.0.9").value();
    struct Case {
        const char* comment;
        bool ok;
    } cases[] = {
        {"version:1.0.9", true},
        {"version:v1.0.9", true},
        {"timestamp:1765500000\tversion:1.0.9\tfile:vantrel-setup.exe", true},
        {"timestamp:1765500000\tfile:vantrel-setup.exe\thashed", true},
        {"", true},
        {"version:1.0.7", false},
        {"file:a\tversion:1.0.8", false},
        {"version:1.0.9-rc.1", false},
        {"version:", false},
        {"version:latest", false},
        {"version:1.0.9 ", false},
    };
    for (const auto& c : cases) {
        // Only the trusted comment's text is checked here; no signature is involved.
        auto r = check_signed_version(c.comment, announced);
        EXPECT_EQ(r.ok(), c.ok) << c.comment;
        // Every refusal names the announced version in its message.
        if (!c.ok) {
            EXPECT_NE(r.error().message.find("not 1.0.9"), std::string::npos) << r.error().message;
        }
    }
}
