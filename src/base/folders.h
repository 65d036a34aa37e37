// Where the program keeps its files: the log folder, and the browser profile beside the log where it can be.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace vn {

// The folder that LOCALAPPDATA names joined with the identifier. When LOCALAPPDATA is unset or not valid
// UTF-8, the user's own state folder: $XDG_STATE_HOME (when it is an absolute path) or ~/.local/state, joined
// with the identifier; never the temporary folder, which every user of the machine may write. Empty when
// there is no home folder to be found. Reads the environment on every call; creates nothing.
std::filesystem::path log_folder(std::string_view identifier);

// Creates the log folder with its missing parents. Those made in the user's state folder (LOCALAPPDATA
// unset) are for the user alone (0700). A failure is left to the opens that follow.
void make_log_folder(const std::filesystem::path& folder);

// Opens a file of the log folder with `flags` (O_CLOEXEC and O_NOFOLLOW added). The folder must be a real folder
// (not a symbolic link), owned by the user the program runs as and not writable by group or others; a link
// that someone planted at the file's name is neither followed nor written through. Each refusal is said once,
// in one line on standard error, per path. A path without a folder is refused. The descriptor, or -1 (errno
// set).
int open_own_file(const std::filesystem::path& path, int flags, mode_t mode = 0644);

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
