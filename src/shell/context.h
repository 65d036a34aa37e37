// What the shell starts from: configuration, package information, icon, page assets and capabilities.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/assets.h"
#include "shell/capabilities.h"

namespace vn::shell {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build_metadata;

    std::string to_string() const;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Strict semantic version: MAJOR.MINOR.PATCH[-pre][+build], no leading zeros in numbers.
Result<SemVer> parse_semver(std::string_view text);

// Orders by precedence; build metadata takes no part.
int compare_semver(const SemVer& a, const SemVer& b);

// The running package as the shell describes it to the updater and the page.
struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// An RGBA image: 4 bytes per pixel (red, green, blue, alpha), rows top to bottom.
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The application's configuration; fixed at build time.
struct Config {
    std::optional<std::string> product_name;
    std::string executable_name;
    std::string version;
    std::string identifier;
    std::string dev_url;
    std::filesystem::path frontend_dist;
    std::vector<std::string> bundle_icons;
    std::vector<nlohmann::json> windows;
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    // Plugin name -> its settings object.
    std::map<std::string, nlohmann::json> plugins;
};

// Everything the shell starts from; built once, before the event loop runs, then never changed.
struct Context {
    Config config;
    PackageInfo package_info;
    std::optional<Icon> default_window_icon;
    // The icon in every size the program has, for the desktop to pick from; none: the default icon alone.
    std::vector<Icon> window_icons;
    AssetProvider assets;
    // What the program's pages may call of the window shell, resolved when the program was built.
    CapabilityList capabilities;
};

}  // namespace vn::shell
