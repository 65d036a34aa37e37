// The update server's manifest: the announced version, its notes and date, and the installer this build
// takes from it; read with limits, since it comes from the network.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/context.h"

namespace vn::updater {

using shell::SemVer;

// Target keys of the installers this build can use, the preferred first.
inline constexpr std::array<std::string_view, 2> kUpdateTargets = {"linux-x86_64-deb", "linux-x86_64"};

// A manifest is a few small objects; anything nested deeper is no manifest.
inline constexpr int kMaxManifestDepth = 16;

struct UpdateManifest {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // The installer of the chosen target: where to download it, and its minisign signature (base64).
    std::string url;
    std::string signature;
    nlohmann::json raw;
};

// A version text with its leading "v" characters dropped, read as a semantic version.
Result<SemVer> parse_update_version(std::string_view text);

// Whether the text is an RFC 3339 date and time ("2026-12-01T10:00:00Z", "2026-12-01T10:00:00.5+01:00").
bool is_rfc3339_date_time(std::string_view text);

// Reads a manifest body; every failure names what is wrong with it.
Result<UpdateManifest> parse_update_manifest(std::string_view body);

}  // namespace vn::updater
