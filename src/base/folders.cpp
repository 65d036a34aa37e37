#include "base/folders.h"

#include <cstdlib>
#include <system_error>

#include "base/text.h"

namespace vn {

std::filesystem::path log_folder(std::string_view identifier) {
    const char* local = std::getenv("LOCALAPPDATA");
    if (local != nullptr && is_valid_utf8(local)) return std::filesystem::path(local) / identifier;
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) return std::filesystem::path("/tmp");
    return temp;
}

std::filesystem::path profile_folder(std::string_view identifier) { return log_folder(identifier) / "EBWebView"; }

}  // namespace vn
