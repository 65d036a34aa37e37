// What the updater does with a verified download: finds the Debian package in it, writes it to a private
// temporary folder and hands it to the desktop's program for Debian packages (or to the opener a setting
// names), which installs it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vn::updater {

// The content type under which desktops register their program that installs Debian packages.
inline constexpr std::string_view kDebianPackageType = "application/vnd.debian.binary-package";

struct Installer {
    std::string file_name;
    std::vector<std::uint8_t> bytes;
};

// A Debian package ("!<arch>\ndebian-binary"), or a ZIP archive that holds exactly one ".deb" entry (by base
// name, at most `max_size` bytes); anything else, an archive with none or with more than one, is refused.
Result<Installer> installer_from_download(std::vector<std::uint8_t> bytes, std::size_t max_size);

// Writes the package into a new folder only this user may enter, below `temp_root`, and starts `opener`
// detached with the file's path; with no opener, the desktop's default program for Debian packages (GIO)
// with the file, watched for `watch`: ending with a failure within it fails the start. Returns the written
// file. When the opener cannot start, nothing is left behind; when the desktop has no such program or it
// fails to start, the package stays and the error names its folder, so that the member can install it by
// hand.
Result<std::filesystem::path> start_installer(const Installer& installer, const std::string& opener,
                                              const std::filesystem::path& temp_root, std::chrono::milliseconds watch);

}  // namespace vn::updater
