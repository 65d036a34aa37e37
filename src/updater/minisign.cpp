/*
 * Verifies minisign signatures with libsodium. verify_minisign base64-decodes the key and the
 * signature into the text of minisign files and splits them into lines. It then decodes the key
 * line and signature lines, checks their lengths and algorithm tags, and compares key ids. Next it
 * verifies the Ed25519 signature over the data, or over its BLAKE2b-512 hash, and finally the
 * global signature over signature plus trusted comment. Only then does it return the comment,
 * which check_signed_version searches for a version that must equal the expected one.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <optional>
#include <vector>

namespace vn::updater {

using shell::parse_semver;

namespace {

constexpr std::size_t kKeyIdBytes = 8;
// 2 + 8 + 32 = 42 bytes once the key line is decoded.
constexpr std::size_t kPublicKeyFileBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // "Ed", id, key
// 2 + 8 + 64 = 74 bytes once the signature line is decoded.
constexpr std::size_t kSignatureLineBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;           // kind, id, sig
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init runs once; a negative result is cached too, so every later call reports failure.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The buffer allows 3 bytes per 4 characters plus slack; 8 characters give a 9-byte buffer, of
// which at most 6 are used. Blanks and line ends are skipped. Input is refused unless the decoder
// consumed every character, so trailing text fails.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

// Splits on '\n' and drops one trailing '\r', so CRLF files read alike. A final newline adds no
// empty line, but an empty line in the middle is kept.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// The key id as minisign prints it: the eight bytes as one little-endian number in hexadecimal.
std::string key_id_text(const unsigned char* id) {
    std::string out;
    char byte[3];
    // Walks the bytes from last to first, two uppercase hex digits each, giving 16 characters that
    // read as a little-endian number.
    for (std::size_t i = kKeyIdBytes; i-- > 0;) {
        std::snprintf(byte, sizeof byte, "%02X", id[i]);
        out += byte;
    }
    return out;
}

Error signature_error(const std::string& reason) {
    return make_error("the update's signature is not valid: " + reason);
}

}  // namespace

Result<std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view pubkey_b64,
                                    std::string_view signature_b64) {
    if (!sodium_ready()) return make_error("the signature library failed to start");

    const auto key_file = base64_decode(pubkey_b64);
    if (!key_file) return make_error("the update key is not base64");
    const auto key_lines =
        lines_of(std::string_view(reinterpret_cast<const char*>(key_file->data()), key_file->size()));
    if (key_lines.size() < 2 || key_lines[0].rfind("untrusted comment:", 0) != 0)
        return make_error("the update key is no minisign public key");
    const auto key = base64_decode(key_lines[1]);
    // The decoded key must be exactly tag "Ed", 8-byte id and 32-byte key.
    if (!key || key->size() != kPublicKeyFileBytes || (*key)[0] != 'E' || (*key)[1] != 'd')
        return make_error("the update key is no minisign Ed25519 public key");

    const auto sig_file = base64_decode(signature_b64);
    if (!sig_file) return signature_error("it is not base64");
    const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(sig_file->data()), sig_file->size()));
    // Expected layout: untrusted comment, signature line, trusted comment, global signature. Lines
    // past the fourth are ignored.
    if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(kTrustedPrefix, 0) != 0)
        return signature_error("it is no minisign signature file");
    const auto sig = base64_decode(lines[1]);
    const auto global = base64_decode(lines[3]);
    if (!sig || sig->size() != kSignatureLineBytes || !global || global->size() != crypto_sign_BYTES)
        return signature_error("its signature lines have the wrong length");

    // "ED" marks a signature over the BLAKE2b-512 hash of the data and "Ed" one over the data
    // itself; any other tag is refused.
    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd')) return signature_error("it uses an unknown algorithm");
    const unsigned char* sig_id = sig->data() + 2;
    const unsigned char* key_id = key->data() + 2;
    // sodium_memcmp compares in constant time. On a mismatch, both ids are shown in minisign's hex
    // form.
    if (sodium_memcmp(sig_id, key_id, kKeyIdBytes) != 0)
        return signature_error("it was made with another key (" + key_id_text(sig_id) + ", expected " +
                               key_id_text(key_id) + ")");
    // Both pointers skip the 2-byte tag and the 8-byte key id.
    const unsigned char* public_key = key->data() + 2 + kKeyIdBytes;
    const unsigned char* signature = sig->data() + 2 + kKeyIdBytes;

    int verified = -1;
    if (prehashed) {
        // crypto_generichash_BYTES_MAX is 64, so this is an unkeyed BLAKE2b-512 hash of the data.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature, hash.data(), hash.size(), public_key);
    } else {
        verified = crypto_sign_verify_detached(signature, data.data(), data.size(), public_key);
    }
    if (verified != 0) return signature_error("the file does not match its signature");

    // The trusted comment is signed together with the signature; without this check it could be edited.
    const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
    // The signed message is the 64 raw signature bytes followed by the comment text, without its
    // "trusted comment: " prefix.
    std::vector<unsigned char> signed_comment(signature, signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), public_key) != 0)
        return signature_error("the trusted comment does not match its signature");
    return std::string(comment);
}

// Checks every tab-separated part that starts with "version:". After the 8-character prefix and
// any leading 'v's are removed, the rest must parse and equal `version`. For
// "timestamp:1\tversion:v1.2.3", "1.2.3" is compared. A comment with no such part succeeds.
Result<void> check_signed_version(std::string_view trusted_comment, const SemVer& version) {
    std::string_view rest = trusted_comment;
    while (true) {
        const auto tab = rest.find('\t');
        std::string_view part = rest.substr(0, tab);
        if (part.rfind("version:", 0) == 0) {
            part.remove_prefix(8);
            while (!part.empty() && part.front() == 'v') part.remove_prefix(1);
            auto signed_version = parse_semver(part);
            if (!signed_version || !(signed_version.value() == version))
                return make_error("the update is signed for version " + std::string(part) + ", not " +
                                  version.to_string());
        }
        if (tab == std::string_view::npos) return success();
        rest.remove_prefix(tab + 1);
    }
}

}  // namespace vn::updater
