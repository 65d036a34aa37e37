/*
 * Tests the two functions that edit the JSON settings file "Default/Preferences" under a profile
 * directory: turn_off_translation and turn_off_browser_offers. Each case starts from a fresh
 * TempDir, optionally writes a starting file with write, calls the function with the directory's
 * path as a string, then reads the file back with read. Settings are compared as parsed JSON, so
 * key order and spacing in the rewritten file do not matter. Text that is not a JSON object must
 * stay byte for byte, and no "Preferences.vn-new" file may be left beside it.
 */
#include "webview/profile_prefs.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace {

using nlohmann::json;

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string, which
// then fails any JSON comparison.
std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates the "Default" directory before writing, since an ofstream does not create directories;
// binary mode keeps the text byte for byte for the exact comparison below.
void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

}  // namespace

// Each case's after-state holds "translate" as an object with "enabled" false: created when
// absent, replacing a non-object value, keeping sibling keys.
TEST(ProfilePrefs, TranslationIsTurnedOffAndEverythingElseKept) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // none: no file yet
        std::string after;                  // the file's settings afterwards, as JSON
    } cases[] = {
        {"new profile", std::nullopt, R"({"translate":{"enabled":false}})"},
        {"settings of its own kept", R"({"browser":{"x":1},"translate":{"blocked_languages":["pt"]}})",
         R"({"browser":{"x":1},"translate":{"blocked_languages":["pt"],"enabled":false}})"},
        {"turned on again by someone", R"({"translate":{"enabled":true}})", R"({"translate":{"enabled":false}})"},
        {"translate of an odd type", R"({"translate":7})", R"({"translate":{"enabled":false}})"},
    };
    for (const Case& c : cases) {
        vn::test::TempDir dir;
        const auto file = dir.path() / "Default" / "Preferences";
        if (c.before) write(file, *c.before);
        vn::webview::turn_off_translation(dir.path().string());
        // With exceptions off, a missing or unparseable result becomes a discarded value that
        // fails this comparison instead of throwing out of the loop.
        EXPECT_EQ(json::parse(read(file), nullptr, false), json::parse(c.after)) << c.what;
    }
}

TEST(ProfilePrefs, AFileThatIsNoSettingsIsLeftAlone) {
    // Covers invalid JSON, valid JSON that is an array rather than an object, and an empty file.
    for (const std::string text : {"not json {", "[1,2]", ""}) {
        vn::test::TempDir dir;
        const auto file = dir.path() / "Default" / "Preferences";
        write(file, text);
        vn::webview::turn_off_translation(dir.path().string());
        EXPECT_EQ(read(file), text);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "Default" / "Preferences.vn-new"));
    }
}

// Expected: exit_type "Crashed" becomes "Normal", exited_cleanly becomes true, autofill profile
// and credit-card offers and both credential settings become false (missing keys added), while
// "name" and "last_version_deduped" keep their values.
TEST(ProfilePrefs, BrowserOffersAreTurnedOffAndAKilledRunCountsAsEndedCleanly) {
    vn::test::TempDir dir;
    const auto file = dir.path() / "Default" / "Preferences";
    // As the browser leaves its file when it is killed, with settings of its own beside.
    write(file, R"({"profile":{"exit_type":"Crashed","exited_cleanly":false,"name":"Own"},)"
                R"("autofill":{"profile_enabled":true,"last_version_deduped":156},"credentials_enable_service":true})");
    vn::webview::turn_off_browser_offers(dir.path().string());
    EXPECT_EQ(
        json::parse(read(file), nullptr, false),
        json::parse(R"({"profile":{"exit_type":"Normal","exited_cleanly":true,"name":"Own"},)"
                    R"("autofill":{"profile_enabled":false,"credit_card_enabled":false,"last_version_deduped":156},)"
                    R"("credentials_enable_service":false,"credentials_enable_autosignin":false})"));
    // Nothing to change: the file is not written again.
    const auto written = std::filesystem::last_write_time(file);
    // Back-dates the file by an hour, so a second rewrite would move its time to now and fail the
    // next check.
    std::filesystem::last_write_time(file, written - std::chrono::hours(1));
    vn::webview::turn_off_browser_offers(dir.path().string());
    EXPECT_EQ(std::filesystem::last_write_time(file), written - std::chrono::hours(1));
}
