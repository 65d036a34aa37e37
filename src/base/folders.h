// Where the program keeps its files: the log folder and the browser profile inside it, one rule for both.
#pragma once

#include <filesystem>
#include <string_view>

namespace vn {

// The folder that LOCALAPPDATA names joined with the identifier; the temporary folder itself when
// LOCALAPPDATA is unset or not valid UTF-8. Reads the environment on every call; creates nothing.
std::filesystem::path log_folder(std::string_view identifier);

// The browser profile: "EBWebView" in the log folder, so that cookies and sign-ins survive restarts.
std::filesystem::path profile_folder(std::string_view identifier);

}  // namespace vn
