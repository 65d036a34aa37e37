// What the updater does with a verified download: tells the installer's kind from its first bytes, writes
// it to a private temporary folder and hands it to the opener program with the installer's arguments. No
// Windows installer can run here, so the opener (a setting) takes its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace vn::updater {

enum class InstallerKind { nsis, msi };

struct Installer {
    InstallerKind kind = InstallerKind::nsis;
    std::string file_name;
    std::vector<std::uint8_t> bytes;
};

// A ZIP archive gives its first ".exe" or ".msi" entry (by base name, at most `max_size` bytes); "MZ" is an
// NSIS installer; the compound-file signature an MSI package; anything else is no installer.
Result<Installer> installer_from_download(std::vector<std::uint8_t> bytes, std::size_t max_size);

// The installer's arguments after its path: passive update mode that starts the program again with
// `program_args` when it is done.
std::vector<std::string> installer_arguments(InstallerKind kind, const std::filesystem::path& file,
                                             const std::vector<std::string>& program_args);

// Writes the installer into a new folder only this user may enter, below `temp_root`, and starts
// `opener` detached with the file's path and the installer's arguments. Nothing is left behind when the
// start fails. Returns the written file.
Result<std::filesystem::path> start_installer(const Installer& installer, const std::string& opener,
                                              const std::filesystem::path& temp_root,
                                              const std::vector<std::string>& program_args);

// This process's own command-line arguments, its path left out.
std::vector<std::string> own_program_arguments();

}  // namespace vn::updater
