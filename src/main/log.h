// The program's log: the stored identifier, the log folder it names and the one log file lines go to.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vn {

// The log folder's name until the identifier is stored.
inline constexpr std::string_view kDefaultAppIdentifier = "vantrel.desktop";

// Stores the process-wide application identifier once; later calls are ignored. Returns whether this
// call stored it.
bool store_app_identifier(std::string identifier);

// The stored identifier, or none before it is stored.
std::optional<std::string> app_identifier();

// The log folder of the stored identifier (see log_folder in base/folders.h).
std::filesystem::path log_dir();

// The browser profile folder of the stored identifier (see profile_folder in base/folders.h).
std::filesystem::path profile_dir();

// Appends the message and a line feed to mem-watch.log in the log folder, creating what is missing.
// Never fails its caller: whatever goes wrong, the line is dropped silently.
void log_line(std::string_view message);

}  // namespace vn
