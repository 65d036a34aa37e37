// Where the program keeps its files: the log folder, and the browser profile beside the log where it can be.
#pragma once

#include <filesystem>
#include <string_view>

namespace vn {

// The folder that LOCALAPPDATA names joined with the identifier; the temporary folder itself when
// LOCALAPPDATA is unset or not valid UTF-8. Reads the environment on every call; creates nothing.
std::filesystem::path log_folder(std::string_view identifier);

// The user's own data folder for the program: $XDG_DATA_HOME (when it is an absolute path) or
// ~/.local/share, joined with the identifier. Empty when there is no home folder to be found.
std::filesystem::path user_data_folder(std::string_view identifier);

// The browser profile (cookies, sign-ins), "EBWebView" in the program's folder. With LOCALAPPDATA, the
// folder it names; without it, or where that folder cannot be created or written, the user's own data folder,
// never the temporary folder: that one is shared, cleaned and not named after the program. Empty when neither
// LOCALAPPDATA nor a home folder is known. May create the folders on the way to find out whether they can be
// written; reads the environment on every call.
std::filesystem::path profile_folder(std::string_view identifier);

}  // namespace vn
