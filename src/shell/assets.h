// The page's files as the build embeds them, and how a request path of the page finds its file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vn::shell {

// One file of the page as the build embeds it: its path below the page's folder (leading "/", "/" as
// separator) and its bytes compressed with Brotli.
struct AssetEntry {
    std::string_view path;
    std::span<const std::uint8_t> data;
};

// The hashes of the inline scripts of one HTML file.
struct InlineScriptHashes {
    std::string_view html_path;
    std::span<const std::string_view> hashes;
};

// The compiled-in table: files sorted by path, script hashes sorted ascending.
struct EmbeddedAssets {
    std::span<const AssetEntry> files;
    std::span<const std::string_view> script_hashes;
    std::span<const InlineScriptHashes> inline_script_hashes;
};

// The page of this build; defined by the generated table (library vn_embedded).
EmbeddedAssets embedded_assets();

// A file answered to a request of the page.
struct Asset {
    std::string path;  // the table's key that answered
    std::string mime_type;
    std::vector<std::uint8_t> bytes;
};

class AssetProvider {
public:
    AssetProvider() = default;
    explicit AssetProvider(EmbeddedAssets assets) : assets_(assets) {}

    // The decompressed bytes of the file with exactly this table path, or none.
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;

    // Every (path, compressed bytes) pair, sorted by path.
    std::span<const AssetEntry> entries() const { return assets_.files; }

    // The script hashes followed by the inline-script hashes recorded for this HTML path.
    std::vector<std::string> script_hashes(std::string_view html_path) const;

    // Answers a request path of the page's origin: drops one trailing and one leading "/", decodes
    // percent escapes, then tries the path, path + ".html", path + "/index.html" and "index.html".
    // Decompresses on every call; nothing is cached.
    std::optional<Asset> resolve(std::string_view request_path) const;

private:
    const AssetEntry* find(std::string_view path) const;

    EmbeddedAssets assets_{};
};

// The MIME type served for a file, chosen by its extension.
std::string_view mime_type_for(std::string_view path);

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace vn::shell
