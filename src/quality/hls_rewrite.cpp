/*
 * Turns a "Fetch.getResponseBody" reply into the answer for a paused HLS response.
 * response_body_text pulls out the body and decodes base64 strictly. rewrite_playlist_text folds
 * CRLF, splits the text with parse_master_playlist and keeps only the chosen variant. The
 * parameter builders then write the texts that continue the request or fulfil it with the playlist
 * base64-encoded again. No state is kept between calls.
 */
#include "quality/hls_rewrite.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "base/text.h"
#include "quality/json_field.h"

namespace vn {

std::string encode_base64(std::string_view bytes) {
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    // sodium_base64_encoded_len counts the terminating NUL, so 3 input bytes give a buffer of 5:
    // four characters plus the NUL cut off below.
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      variant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::optional<std::string> decode_base64_strict(std::string_view text) {
    // With no characters to ignore and no end pointer, libsodium refuses white space, missing or extra
    // padding, trailing characters and non-zero unused bits.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    // A non-zero result means libsodium refused the text, and `len` is then never read.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    // The buffer was sized above any possible output: "QUJD" gets 6 bytes of room, and `len` trims
    // it to the 3 actually written.
    out.resize(len);
    return out;
}

std::int64_t variant_bandwidth(std::string_view line) {
    constexpr std::string_view key = "BANDWIDTH=";
    const size_t at = line.find(key);
    if (at == std::string_view::npos) return 0;
    constexpr std::uint64_t max = std::numeric_limits<std::int64_t>::max();
    std::uint64_t value = 0;
    bool any = false;
    // Digits are read only directly after the key, so "BANDWIDTH=x" stops at once and gives 0
    // through `any`.
    for (size_t i = at + key.size(); i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        any = true;
        const unsigned digit = static_cast<unsigned>(line[i] - '0');
        // The overflow test comes before multiplying. With value 922337203685477580 the digit 7
        // still fits and gives exactly the maximum. The digit 8 fails, since (max - 8) / 10 is
        // 922337203685477579, and the whole number then gives 0.
        if (value > (max - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return any ? static_cast<std::int64_t>(value) : 0;
}

namespace {

std::string fold_crlf(std::string_view body) {
    std::string text;
    text.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        // Only a CR directly before an LF is dropped; a lone CR stays in the text.
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
        text.push_back(body[i]);
    }
    return text;
}

// A text ending in LF yields a final empty line, so "a\nb\n" splits into "a", "b" and "".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (;;) {
        const size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
}

}  // namespace

ParsedPlaylist parse_master_playlist(std::string_view text) {
    ParsedPlaylist out;
    const std::vector<std::string_view> lines = split_lines(text);
    for (size_t i = 0; i < lines.size();) {
        const std::string_view line = lines[i];
        if (!line.starts_with(kStreamInfTag)) {
            out.other_lines.push_back(line);
            i += 1;
            continue;
        }
        HlsVariant v;
        v.line = std::string(line);
        // The line after a variant tag is taken as its URI whatever it holds, and both lines are
        // consumed. A tag on the last line gets an empty URI.
        if (i + 1 < lines.size()) v.uri = std::string(lines[i + 1]);
        v.bandwidth = variant_bandwidth(line);
        // A variant counts as video only when it names a resolution and does not mention
        // "audio_only".
        v.has_video =
            line.find("RESOLUTION=") != std::string_view::npos && line.find("audio_only") == std::string_view::npos;
        out.variants.push_back(std::move(v));
        i += 2;
    }
    return out;
}

std::optional<std::string> rewrite_playlist_text(std::string_view body) {
    // This is a plain search of the raw body before any copy is made, so the tag anywhere counts,
    // even in the middle of a line.
    if (body.find(kStreamInfTag) == std::string_view::npos) return std::nullopt;
    // `text` owns the bytes that parsed.other_lines point into, so it must outlive `parsed`.
    const std::string text = fold_crlf(body);
    const ParsedPlaylist parsed = parse_master_playlist(text);
    // The tag occurs, but no line begins with it: the original body goes back with its CRLFs
    // intact.
    if (parsed.variants.empty()) return std::string(body);

    // The first of a stable sort by (no video, bandwidth) is the minimum with the earliest position on ties.
    const auto chosen =
        std::min_element(parsed.variants.begin(), parsed.variants.end(), [](const HlsVariant& a, const HlsVariant& b) {
            // Video ranks before no video, then lower bandwidth wins. Among {audio 100, video
            // 5000, video 1500} the choice is video 1500.
            if (a.has_video != b.has_video) return a.has_video;
            return a.bandwidth < b.bandwidth;
        });
    std::string out;
    out.reserve(text.size());
    // All non-variant lines come first, in their order, and the chosen variant with its URI comes
    // last. The other variants and their URIs are left out.
    for (std::string_view line : parsed.other_lines) {
        out.append(line);
        out.push_back('\n');
    }
    out.append(chosen->line);
    out.push_back('\n');
    out.append(chosen->uri);
    out.push_back('\n');
    return out;
}

std::string response_body_text(std::string_view reply_json) {
    const auto reply = parse_json_strict(reply_json);
    // Any malformed reply gives the empty text. rewrite_playlist_text turns that into nothing, and
    // the request goes on unchanged.
    if (reply.is_discarded() || !reply.is_object()) return {};
    const auto body = reply.find("body");
    if (body == reply.end() || !body->is_string()) return {};
    const auto encoded = reply.find("base64Encoded");
    // A missing or non-boolean base64Encoded is treated as a plain-text body.
    if (encoded == reply.end() || !encoded->is_boolean() || !encoded->get<bool>()) {
        return body->get<std::string>();
    }
    std::optional<std::string> bytes = decode_base64_strict(body->get_ref<const std::string&>());
    // A decoded body must also be valid UTF-8, or it is handled like a missing body.
    if (!bytes || !is_valid_utf8(*bytes)) return {};
    return std::move(*bytes);
}

std::optional<std::string> playlist_answer(std::string_view reply_json) {
    return rewrite_playlist_text(response_body_text(reply_json));
}

namespace {

// The request id comes from the browser: escaped as a JSON string, so that no quote or backslash in it can
// end the string and add members of its own. The ids the browser gives stay as they are.
std::string quoted_request_id(std::string_view request_id) {
    // dump with ensure_ascii off keeps non-ASCII characters as they are. Invalid UTF-8 is replaced
    // with U+FFFD instead of throwing.
    return nlohmann::json(std::string(request_id)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string request_id_params(std::string_view request_id) {
    std::string out = R"({"requestId":)";
    out.append(quoted_request_id(request_id));
    out.append("}");
    return out;
}

std::string fulfill_request_params(std::string_view request_id, std::string_view playlist) {
    std::string out = R"({"requestId":)";
    out.append(quoted_request_id(request_id));
    out.append(
        R"(,"responseCode":200,"responseHeaders":[{"name":"Content-Type","value":"application/vnd.apple.mpegurl"},)"
        R"({"name":"Access-Control-Allow-Origin","value":"*"},{"name":"Cache-Control","value":"no-cache"}],"body":")");
    // Fetch.fulfillRequest takes the body as base64, so the playlist text is encoded here.
    out.append(encode_base64(playlist));
    out.append(R"("})");
    return out;
}

}  // namespace vn
