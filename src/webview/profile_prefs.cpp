#include "webview/profile_prefs.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

namespace vn::webview {

namespace {

// Sets the given settings in the profile (a merge: what the patch does not name is kept), writing the file only
// when something changes.
void merge_settings(const std::string& user_data_dir, const nlohmann::json& patch) {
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
    const nlohmann::json before = prefs;
    prefs.merge_patch(patch);
    if (prefs == before) return;
    // Written beside and renamed over, so that a browser reading it never sees half a file.
    const fs::path temp = folder / "Preferences.vn-new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << prefs.dump();
        if (!out) return;
    }
    fs::rename(temp, file, ec);
}

}  // namespace

void turn_off_translation(const std::string& user_data_dir) {
    merge_settings(user_data_dir, {{"translate", {{"enabled", false}}}});
}

void turn_off_browser_offers(const std::string& user_data_dir) {
    merge_settings(user_data_dir, {
                                      // No offer to save or fill in a password after a sign-in.
                                      {"credentials_enable_service", false},
                                      {"credentials_enable_autosignin", false},
                                      // No offer to save addresses or cards a form was filled in with.
                                      {"autofill", {{"profile_enabled", false}, {"credit_card_enabled", false}}},
                                      // The last run counts as ended cleanly, whatever ended it: the program
                                      // starts over with its own page, never with an offer to restore pages.
                                      {"profile", {{"exit_type", "Normal"}, {"exited_cleanly", true}}},
                                  });
}

}  // namespace vn::webview
