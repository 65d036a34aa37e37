#include "webview/profile_prefs.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

namespace vn::webview {

void turn_off_translation(const std::string& user_data_dir) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(user_data_dir) / "Default";
    const fs::path file = folder / "Preferences";
    std::error_code ec;
    fs::create_directories(folder, ec);
    nlohmann::json prefs = nlohmann::json::object();
    if (fs::exists(file, ec)) {
        std::ifstream in(file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        prefs = nlohmann::json::parse(text, nullptr, false);
        if (!prefs.is_object()) return;
    }
    if (!prefs.contains("translate") || !prefs["translate"].is_object()) prefs["translate"] = nlohmann::json::object();
    if (prefs["translate"].value("enabled", true) == false) return;
    prefs["translate"]["enabled"] = false;
    // Written beside and renamed over, so that a browser reading it never sees half a file.
    const fs::path temp = folder / "Preferences.vn-new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << prefs.dump();
        if (!out) return;
    }
    fs::rename(temp, file, ec);
}

}  // namespace vn::webview
