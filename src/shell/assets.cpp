/*
 * Serves the page's embedded files from a compiled table whose spans point into the build's data.
 * resolve normalises a request path with percent_decode, tries up to four table keys through find,
 * which binary-searches the path-sorted table, and decompresses the first hit with
 * brotli_decompress, taking its MIME type from mime_type_for. get performs the same lookup for an
 * exact table path. script_hashes merges the table's global script hashes with those recorded for
 * one HTML file. Nothing is cached, so every call decompresses again.
 */
#include "shell/assets.h"

#include <algorithm>

#include <brotli/decode.h>

namespace vn::shell {

namespace {

// Returns -1 for any character that is not a hex digit; percent_decode checks for this before
// decoding.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist and be hex: "a%2Fb" becomes "a/b", while "%zz" and a trailing
        // "%4" are copied unchanged. A decoded byte may be any value, including "/".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Only the last path segment is compared, case-sensitively, and the first suffix that matches
// wins. "/js/app.mjs" gives text/javascript, while "logo.PNG" falls through to
// application/octet-stream.
std::string_view mime_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},      {".htm", "text/html"},    {".js", "text/javascript"},
        {".mjs", "text/javascript"}, {".css", "text/css"},     {".png", "image/png"},
        {".svg", "image/svg+xml"},   {".ico", "image/x-icon"}, {".json", "application/json"},
        {".woff2", "font/woff2"},    {".txt", "text/plain"},   {".webp", "image/webp"},
    };
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const auto& [ext, type] : kTypes) {
        if (ends_with(name, ext)) return type;
    }
    return "application/octet-stream";
}

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (decoder == nullptr) return make_error("brotli: out of memory");
    // The output buffer starts at the compressed size, or 64 bytes if that is larger, and doubles
    // whenever the decoder reports it is full. For 100 input bytes it grows 100, 200, 400 and so
    // on, and written is recomputed from avail_out after each pass.
    std::vector<std::uint8_t> out(std::max<std::size_t>(compressed.size(), 64));
    std::size_t avail_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    std::size_t written = 0;
    BrotliDecoderResult result;
    while (true) {
        std::size_t avail_out = out.size() - written;
        std::uint8_t* next_out = out.data() + written;
        result = BrotliDecoderDecompressStream(decoder, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        written = out.size() - avail_out;
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
        out.resize(out.size() * 2);
    }
    // The error text is fetched before the decoder is destroyed, because it comes from the
    // decoder's state.
    const char* reason = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder));
    BrotliDecoderDestroyInstance(decoder);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) {
        // When the decoder still wants input after consuming all of it, the stream ended early.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return make_error("brotli: truncated data");
        return make_error(std::string("brotli: ") + reason);
    }
    // The decoder reported success but left input unread, so there are bytes past the end of the
    // stream.
    if (avail_in != 0) return make_error("brotli: trailing data");
    out.resize(written);
    return out;
}

const AssetEntry* AssetProvider::find(std::string_view path) const {
    const auto files = assets_.files;
    // lower_bound relies on the files being sorted by path, and the equality test below rejects
    // the nearest non-matching entry.
    const auto it = std::lower_bound(files.begin(), files.end(), path,
                                     [](const AssetEntry& e, std::string_view p) { return e.path < p; });
    if (it != files.end() && it->path == path) return &*it;
    return nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetProvider::get(std::string_view path) const {
    const AssetEntry* entry = find(path);
    if (entry == nullptr) return std::nullopt;
    auto bytes = brotli_decompress(entry->data);
    // A file that fails to decompress is reported as absent, and the decoder's reason is dropped.
    if (!bytes) return std::nullopt;
    return std::move(bytes).value();
}

std::vector<std::string> AssetProvider::script_hashes(std::string_view html_path) const {
    std::vector<std::string> hashes(assets_.script_hashes.begin(), assets_.script_hashes.end());
    // Every inline-hash record whose html_path matches exactly adds its hashes after the global
    // ones.
    for (const auto& inline_hashes : assets_.inline_script_hashes) {
        if (inline_hashes.html_path == html_path) {
            hashes.insert(hashes.end(), inline_hashes.hashes.begin(), inline_hashes.hashes.end());
        }
    }
    return hashes;
}

std::optional<Asset> AssetProvider::resolve(std::string_view request_path) const {
    std::string_view raw = request_path;
    // The trailing "/" is removed before decoding, so an encoded "%2F" at the end survives as part
    // of the name.
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";

    // "/docs/" becomes "docs" and tries "/docs", "/docs.html", "/docs/index.html" and then
    // "/index.html". Because of that last entry, any unknown path is answered with the index page
    // if the table has one.
    const std::string tries[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    for (const auto& key : tries) {
        const AssetEntry* entry = find(key);
        if (entry == nullptr) continue;
        auto bytes = brotli_decompress(entry->data);
        // A hit that fails to decompress ends the search rather than moving on to the next
        // candidate.
        if (!bytes) return std::nullopt;
        return Asset{key, std::string(mime_type_for(key)), std::move(bytes).value()};
    }
    return std::nullopt;
}

}  // namespace vn::shell
