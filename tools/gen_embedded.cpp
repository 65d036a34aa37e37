// Build-time generator: turns the page's built files and the configuration of config/ into C++ sources
// that the program compiles in.
//
//   vn_gen_embedded --config <config/app.json> --root <repository> --out <folder>
//
// Writes <folder>/page_assets.cpp (the file table, Brotli-compressed, PNG images in uncompressed
// meta-blocks, and the sorted SHA-256 hashes of the scripts) and <folder>/app_config.cpp.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "brotli_store.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) fail("cannot write " + path.string());
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Bytes brotli_compress(const Bytes& data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    Bytes out(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(), data.data(),
                               &size, out.data())) {
        fail("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string sha256_hash_text(const std::uint8_t* data, std::size_t size) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, data, size);
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// The bodies of <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> scripts;
    std::string lower = html;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::size_t pos = 0;
    while ((pos = lower.find("<script", pos)) != std::string::npos) {
        const auto tag_end = lower.find('>', pos);
        if (tag_end == std::string::npos) break;
        const std::string tag = lower.substr(pos, tag_end - pos);
        const auto close = lower.find("</script", tag_end);
        if (close == std::string::npos) break;
        if (tag.find(" src") == std::string::npos) {
            std::string body = html.substr(tag_end + 1, close - tag_end - 1);
            if (!body.empty()) scripts.push_back(std::move(body));
        }
        pos = close;
    }
    return scripts;
}

// A C++ string literal for any bytes (octal escapes outside plain printable characters).
std::string literal(const std::uint8_t* data, std::size_t size, std::size_t wrap = 0) {
    std::string out = "\"";
    std::size_t line = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = data[i];
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out.push_back(static_cast<char>(c));
            line += 1;
        } else {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
            line += 4;
        }
        if (wrap != 0 && line >= wrap && i + 1 < size) {
            out += "\"\n    \"";
            line = 0;
        }
    }
    out += "\"";
    return out;
}

std::string literal(const std::string& s, std::size_t wrap = 0) {
    return literal(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), wrap);
}

std::string string_at(const nlohmann::json& j, const char* key, const std::string& where) {
    if (!j.contains(key) || !j.at(key).is_string()) fail(where + "." + key + " must be a text");
    return j.at(key).get<std::string>();
}

// The updater key: base64 of a minisign public-key file (comment line, then the key line).
void check_public_key(const std::string& pubkey) {
    std::vector<unsigned char> text(pubkey.size());
    std::size_t len = 0;
    if (sodium_base642bin(text.data(), text.size(), pubkey.c_str(), pubkey.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        fail("plugins.updater.pubkey is not base64");
    }
    const std::string file(text.begin(), text.begin() + static_cast<long>(len));
    const auto newline = file.find('\n');
    if (newline == std::string::npos || file.rfind("untrusted comment:", 0) != 0) {
        fail("plugins.updater.pubkey is not a minisign public-key file");
    }
    std::string key_line = file.substr(newline + 1);
    while (!key_line.empty() && (key_line.back() == '\n' || key_line.back() == '\r')) key_line.pop_back();
    unsigned char key[64];
    std::size_t key_len = 0;
    if (sodium_base642bin(key, sizeof key, key_line.c_str(), key_line.size(), nullptr, &key_len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        key_len != 42 || key[0] != 'E' || key[1] != 'd') {
        fail("plugins.updater.pubkey does not hold an Ed25519 minisign key");
    }
}

std::string generate_page_assets(const fs::path& dist) {
    if (!fs::is_directory(dist)) fail("page folder " + dist.string() + " does not exist (run npm run build)");
    std::map<std::string, fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        files.emplace("/" + fs::relative(entry.path(), dist).generic_string(), entry.path());
    }
    if (files.find("/index.html") == files.end()) fail("the page has no index.html");

    std::ostringstream data;
    std::ostringstream table;
    std::set<std::string> script_hashes;
    std::map<std::string, std::set<std::string>> inline_hashes;
    std::size_t index = 0;
    for (const auto& [key, path] : files) {
        const Bytes raw = read_file(path);
        if (ends_with(key, ".js")) script_hashes.insert(sha256_hash_text(raw.data(), raw.size()));
        if (ends_with(key, ".html")) {
            for (const auto& script : inline_scripts(std::string(raw.begin(), raw.end()))) {
                inline_hashes[key].insert(
                    sha256_hash_text(reinterpret_cast<const std::uint8_t*>(script.data()), script.size()));
            }
        }
        // Images are compressed already; storing them keeps decoding a plain copy.
        const Bytes packed = ends_with(key, ".png") ? vn::tools::brotli_store(raw) : brotli_compress(raw);
        data << "const char f" << index << "[] =\n    " << literal(packed.data(), packed.size(), 96) << ";\n";
        table << "    {" << literal(key) << ", {reinterpret_cast<const std::uint8_t*>(f" << index << "), "
              << packed.size() << "}},\n";
        ++index;
    }

    std::ostringstream out;
    out << "// Generated by tools/gen_embedded.cpp from the page's built files. Do not edit.\n"
        << "#include <cstdint>\n#include <string_view>\n\n#include \"shell/assets.h\"\n\n"
        << "namespace {\n\n"
        << data.str() << "\nconst vn::shell::AssetEntry kFiles[] = {\n"
        << table.str() << "};\n\n";
    if (!script_hashes.empty()) {
        out << "const std::string_view kScriptHashes[] = {\n";
        for (const auto& h : script_hashes) out << "    " << literal(h) << ",\n";
        out << "};\n\n";
    }
    std::size_t n = 0;
    for (const auto& [html, hashes] : inline_hashes) {
        out << "const std::string_view kInline" << n++ << "[] = {\n";
        for (const auto& h : hashes) out << "    " << literal(h) << ",\n";
        out << "};\n\n";
    }
    if (!inline_hashes.empty()) {
        out << "const vn::shell::InlineScriptHashes kInlineHashes[] = {\n";
        n = 0;
        for (const auto& [html, hashes] : inline_hashes)
            out << "    {" << literal(html) << ", kInline" << n++ << "},\n";
        out << "};\n\n";
    }
    out << "}  // namespace\n\n"
        << "vn::shell::EmbeddedAssets vn::shell::embedded_assets() {\n"
        << "    return {kFiles, " << (script_hashes.empty() ? "{}" : "kScriptHashes") << ", "
        << (inline_hashes.empty() ? "{}" : "kInlineHashes") << "};\n}\n";
    return out.str();
}

std::string generate_app_config(const nlohmann::json& config, const fs::path& config_dir, const fs::path& root,
                                fs::path& dist) {
    const std::string product_name = string_at(config, "product_name", "config");
    const std::string executable_name = string_at(config, "executable_name", "config");
    const std::string version = string_at(config, "version", "config");
    const std::string identifier = string_at(config, "identifier", "config");
    if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." || identifier == "..") {
        fail("config.identifier must name one folder");
    }
    const auto& build = config.at("build");
    const std::string dev_url = string_at(build, "dev_url", "config.build");
    const std::string frontend_dist = string_at(build, "frontend_dist", "config.build");
    dist = (config_dir / frontend_dist).lexically_normal();

    std::vector<std::string> icons;
    for (const auto& icon : config.at("bundle").at("icons")) icons.push_back(icon.get<std::string>());

    const auto& security = config.at("security");
    const auto optional_text = [&](const char* key) -> std::string {
        if (!security.contains(key) || security.at(key).is_null()) return "nullptr";
        return literal(security.at(key).get<std::string>());
    };

    const auto& plugins = config.at("plugins");
    if (!plugins.is_object()) fail("config.plugins must be an object");
    if (plugins.contains("updater")) {
        const auto& updater = plugins.at("updater");
        if (!updater.is_object()) fail("plugins.updater must be an object");
        // Only what the release needs: a setting for tests or a relaxation must never ship.
        for (const auto& [key, value] : updater.items()) {
            if (key != "endpoints" && key != "pubkey") fail("plugins.updater." + key + " is not a known setting");
        }
        const auto& endpoints = updater.at("endpoints");
        if (!endpoints.is_array() || endpoints.empty()) fail("plugins.updater.endpoints must list addresses");
        for (const auto& e : endpoints) {
            if (!e.is_string() || e.get<std::string>().rfind("https://", 0) != 0) {
                fail("plugins.updater.endpoints must be https addresses");
            }
        }
        check_public_key(string_at(updater, "pubkey", "plugins.updater"));
    }

    const auto& package = config.at("package");

    // Bundle paths are relative to the repository; a missing window icon leaves the program without one.
    Bytes icon_png;
    const fs::path icon_path = root / string_at(config, "window_icon", "config");
    if (fs::is_regular_file(icon_path)) {
        icon_png = read_file(icon_path);
    } else {
        std::cerr << "warning: window icon " << icon_path << " not found; the program will have none\n";
    }

    // The window carries every size of the icon's folder (the files named <n>x<n>.png), smallest first, so the
    // desktop picks the one it draws at instead of scaling one.
    std::map<int, Bytes> sized_icons;
    if (fs::is_directory(icon_path.parent_path())) {
        for (const auto& entry : fs::directory_iterator(icon_path.parent_path())) {
            const std::string name = entry.path().filename().string();
            const auto x = name.find('x');
            if (!entry.is_regular_file() || x == std::string::npos || x == 0 || !name.ends_with(".png")) continue;
            const std::string width = name.substr(0, x), height = name.substr(x + 1, name.size() - x - 5);
            if (width != height || width.size() > 4 ||
                !std::all_of(width.begin(), width.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            sized_icons[std::stoi(width)] = read_file(entry.path());
        }
    }

    std::ostringstream out;
    out << "// Generated by tools/gen_embedded.cpp from config/app.json. Do not edit.\n"
        << "#include <cstdint>\n#include <string_view>\n\n#include \"main/context.h\"\n\n"
        << "namespace {\n\n"
        << "const std::string_view kBundleIcons[] = {\n";
    for (const auto& icon : icons) out << "    " << literal(icon) << ",\n";
    if (icons.empty()) out << "    \"\",\n";
    out << "};\n\n";
    out << "const char kWindowIcon[] =\n    " << literal(icon_png.data(), icon_png.size(), 96) << ";\n\n";
    for (const auto& [size, png] : sized_icons)
        out << "const char kWindowIcon" << size << "[] =\n    " << literal(png.data(), png.size(), 96) << ";\n\n";
    out << "const std::span<const std::uint8_t> kWindowIcons[] = {\n";
    for (const auto& [size, png] : sized_icons)
        out << "    {reinterpret_cast<const std::uint8_t*>(kWindowIcon" << size << "), " << png.size() << "},\n";
    if (sized_icons.empty()) out << "    {},\n";
    out << "};\n\n";
    out << "}  // namespace\n\n"
        << "const vn::ConfigSource& vn::configured_app() {\n"
        << "    static const vn::ConfigSource source{\n"
        << "        " << literal(product_name) << ",\n"
        << "        " << literal(executable_name) << ",\n"
        << "        " << literal(version) << ",\n"
        << "        " << literal(identifier) << ",\n"
        << "        " << literal(dev_url) << ",\n"
        << "        " << literal(frontend_dist) << ",\n"
        << "        std::span<const std::string_view>(kBundleIcons, " << icons.size() << "),\n"
        << "        " << optional_text("csp") << ",\n"
        << "        " << optional_text("dev_csp") << ",\n"
        << "        " << literal(plugins.dump(), 96) << ",\n"
        << "        " << literal(string_at(package, "name", "config.package")) << ",\n"
        << "        " << literal(string_at(package, "description", "config.package")) << ",\n"
        << "        " << literal(string_at(package, "authors", "config.package")) << ",\n"
        << "        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kWindowIcon), "
        << icon_png.size() << "),\n"
        << "        std::span<const std::span<const std::uint8_t>>(kWindowIcons, " << sized_icons.size() << "),\n"
        << "    };\n"
        << "    return source;\n}\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        fs::path config_path, root, out;
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string flag = argv[i];
            if (flag == "--config") config_path = argv[i + 1];
            else if (flag == "--root") root = argv[i + 1];
            else if (flag == "--out") out = argv[i + 1];
            else fail("unknown option " + flag);
        }
        if (config_path.empty() || root.empty() || out.empty()) {
            fail("usage: vn_gen_embedded --config <app.json> --root <repository> --out <folder>");
        }
        if (sodium_init() < 0) fail("libsodium failed to start");
        std::ifstream in(config_path);
        if (!in) fail("cannot read " + config_path.string());
        const auto config = nlohmann::json::parse(in);
        fs::create_directories(out);
        fs::path dist;
        const std::string app_config = generate_app_config(config, config_path.parent_path(), root, dist);
        const std::string page_assets = generate_page_assets(dist);
        write_file(out / "app_config.cpp", app_config);
        write_file(out / "page_assets.cpp", page_assets);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "vn_gen_embedded: " << e.what() << "\n";
        return 1;
    }
}
