// The updater plugin: asks the update server for a newer version, downloads it with progress events,
// checks its minisign signature against the configured key and hands the Debian package on; the program
// then ends. Network work runs on the task runtime; answers and events reach the page through the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/app.h"
#include "shell/context.h"
#include "updater/update_manifest.h"

namespace vn::updater {

using shell::Context;
using shell::Plugin;

// Settings of this machine rather than of the release; none of them weakens HTTPS, the host-name check or
// the signature check.
struct UpdaterHooks {
    std::string ca_file;                  // VN_UPDATER_CA_FILE: a CA bundle trusted instead of the system's
    std::vector<std::string> connect_to;  // VN_UPDATER_CONNECT_TO: "HOST:PORT:TO-HOST:TO-PORT", comma-separated
    std::string opener;                   // VN_UPDATER_OPENER: the program that is handed the package
    std::filesystem::path temp_root;      // where the package's private folder is made; empty: the system's
};

struct UpdaterLimits {
    std::size_t max_manifest_bytes = 1 << 20;
    std::size_t max_download_bytes = std::size_t{256} << 20;
    std::chrono::seconds connect_timeout{30};
    std::chrono::seconds low_speed_time{60};
    // Whole transfers, however steadily the server sends: the manifest, and the package.
    std::chrono::milliseconds manifest_deadline = std::chrono::minutes(2);
    std::chrono::milliseconds download_deadline = std::chrono::minutes(30);
    // How long the desktop's program for packages is watched for a failed start before the program ends.
    std::chrono::milliseconds handler_watch = std::chrono::seconds(10);
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    SemVer current_version;
    UpdaterHooks hooks;
    UpdaterLimits limits;
};

UpdaterHooks updater_hooks_from_environment();

// The updater's settings entry of the configuration (endpoints and public key) and the package version.
Result<UpdaterSettings> updater_settings(const Context& context, UpdaterHooks hooks, UpdaterLimits limits = {});

// Asks the endpoints in turn; none when the first that answers announces no newer version.
Result<std::optional<UpdateManifest>> check_for_update(const UpdaterSettings& settings, const std::atomic<bool>& stop);

// What the page gets for an update: {rid, version, currentVersion, date, body, rawJson}.
nlohmann::json update_answer(const UpdateManifest& update, const SemVer& current, std::uint64_t rid);

// Receives the download events {"event": "Started" | "Progress" | "Finished", "data": ...}.
using DownloadEventSink = std::function<void(nlohmann::json event)>;

// Downloads the update's installer, sending the events as it goes; the whole body, in memory.
Result<std::vector<std::uint8_t>> download_update(const UpdaterSettings& settings, const UpdateManifest& update,
                                                  const DownloadEventSink& on_event, const std::atomic<bool>& stop);

// Checks the download's signature, its key and the version its trusted comment names.
Result<void> verify_update(const UpdaterSettings& settings, const UpdateManifest& update,
                           std::span<const std::uint8_t> bytes);

// Finds the package in verified bytes and hands it to the opener, or to the desktop's program for Debian
// packages. Returns the file it was given.
Result<std::filesystem::path> hand_over_update(const UpdaterSettings& settings, std::vector<std::uint8_t> bytes);

// Both in turn: nothing unverified is ever handed over.
Result<std::filesystem::path> install_update(const UpdaterSettings& settings, const UpdateManifest& update,
                                             std::vector<std::uint8_t> bytes);

// The plugin with these hooks and limits.
Plugin updater_plugin(UpdaterHooks hooks, UpdaterLimits limits = {});

// check, download_and_install, with this machine's hooks read from the environment.
Plugin updater_plugin();

}  // namespace vn::updater
