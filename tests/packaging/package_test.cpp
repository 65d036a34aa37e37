// The Debian package as scripts/package builds it, checked with the tools made for it: lintian, the desktop
// entry's and the AppStream metadata's validators, the file list and the control fields.
#include <glib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Result of one run, with both output streams together so a failure message can show everything
// the tool printed.
struct Output {
    int status = -1;  // the exit status; -1 when the program could not start or was killed
    std::string out;  // standard output and standard error
};

// Runs the command synchronously, looking its first word up on PATH; status stays -1 when the
// spawn fails or the child did not exit normally.
Output run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // The argument vector must be null-terminated.
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint wait_status = 0;
    Output r;
    if (g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &wait_status,
                     nullptr)) {
        // Standard output comes first and standard error after it, so the order between the two
        // streams is not kept.
        r.out = std::string(out ? out : "") + (err ? err : "");
        if (WIFEXITED(wait_status)) r.status = WEXITSTATUS(wait_status);
    }
    g_free(out);
    g_free(err);
    return r;
}

// The one package the fixture built.
fs::path package() {
    // Every .deb is collected, so zero packages and several packages both yield an empty path,
    // which SetUp rejects.
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(VN_PACKAGE_DIR))
        if (e.path().extension() == ".deb") found.push_back(e.path());
    return found.size() == 1 ? found.front() : fs::path();
}

// parse throws on a missing or malformed file, which fails the test calling it.
nlohmann::json app_config() {
    std::ifstream in(fs::path(VN_SOURCE_DIR) / "config" / "app.json");
    return nlohmann::json::parse(in);
}

// The sizes of the icon folder's PNG images, from their headers.
std::set<int> icon_sizes() {
    std::set<int> sizes;
    for (const auto& e : fs::directory_iterator(fs::path(VN_SOURCE_DIR) / "icons-youtube")) {
        if (e.path().extension() != ".png") continue;
        std::ifstream in(e.path(), std::ios::binary);
        unsigned char header[24] = {};
        in.read(reinterpret_cast<char*>(header), sizeof header);
        // A PNG starts with an 8-byte signature, the 4-byte IHDR length and its type, so bytes 16
        // to 19 hold the big-endian width; bytes 00 00 00 30 give 48. Only the width is read, and
        // the set merges duplicates.
        sizes.insert((header[16] << 24) | (header[17] << 16) | (header[18] << 8) | header[19]);
    }
    return sizes;
}

// deb_ is fixed in SetUp; unpacked extracts the package into root_ lazily, at most once per test.
class Package : public ::testing::Test {
protected:
    void SetUp() override {
        deb_ = package();
        ASSERT_FALSE(deb_.empty()) << "no single package in " << VN_PACKAGE_DIR;
    }
    fs::path unpacked() {
        // An empty folder means not yet extracted, so a second call in the same test reuses the
        // first extraction.
        if (fs::is_empty(root_.path())) {
            EXPECT_EQ(run({"dpkg-deb", "-x", deb_.string(), root_.path().string()}).status, 0);
        }
        return root_.path();
    }
    fs::path deb_;
    vn::test::TempDir root_;
};

TEST_F(Package, IsNamedAfterTheProgramTheVersionAndTheArchitecture) {
    const auto config = app_config();
    // The output ends with a newline, e.g. "amd64\n": the file name uses only the text before it,
    // while the field comparison keeps it because dpkg-deb ends its last field line the same way.
    const std::string arch = run({"dpkg", "--print-architecture"}).out;
    const std::string name = config["executable_name"].get<std::string>() + "_" + config["version"].get<std::string>() +
                             "_" + arch.substr(0, arch.find('\n')) + ".deb";
    EXPECT_EQ(deb_.filename(), name);
    const Output fields = run({"dpkg-deb", "-f", deb_.string(), "Package", "Version", "Architecture"});
    EXPECT_EQ(fields.out, "Package: " + config["executable_name"].get<std::string>() +
                              "\nVersion: " + config["version"].get<std::string>() + "\nArchitecture: " + arch);
}

TEST_F(Package, LintianFindsNoError) {
    // --fail-on error makes an error tag set the exit status; the two searches also catch an "E: "
    // line at the very start or after any newline.
    const Output r = run({"lintian", "--fail-on", "error", deb_.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("\nE: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.rfind("E: ", 0), 0u) << r.out;
}

TEST_F(Package, DependsOnChromiumAndOnTheLibrariesTheProgramLinks) {
    const std::string depends = run({"dpkg-deb", "-f", deb_.string(), "Depends"}).out;
    // dpkg-shlibdeps names the libraries with the versions the program needs.
    for (const char* needed :
         {"chromium", "libc6 (>= ", "libglib2.0-0 (>= ", "libcurl4 (>= ", "libsodium23 (>= ", "libstdc++6 (>= "}) {
        // Prefixing ", " to both sides matches only at the start of an entry, the first one
        // included, so a name that only ends another package's name does not count.
        EXPECT_NE((", " + depends).find(", " + std::string(needed)), std::string::npos) << needed << " in " << depends;
    }
}

TEST_F(Package, HoldsTheProgramItsDesktopEntryMetadataAndEveryIconSizeAndNothingElse) {
    const std::string id = app_config()["identifier"];
    const std::string program = app_config()["executable_name"];
    // The exact set of regular files expected: any extra or missing file fails the comparison.
    std::set<std::string> expected = {
        "./usr/bin/" + program,
        "./usr/share/applications/" + id + ".desktop",
        "./usr/share/metainfo/app." + id + ".metainfo.xml",
        "./usr/share/icons/hicolor/scalable/apps/" + id + ".svg",
        "./usr/share/doc/" + program + "/changelog.gz",
        "./usr/share/doc/" + program + "/copyright",
    };
    for (int size : icon_sizes()) {
        const std::string s = std::to_string(size);
        expected.insert("./usr/share/icons/hicolor/" + s + "x" + s + "/apps/" + id + ".png");
    }
    // At least three sizes are required, so the per-size checks cannot pass with an empty folder.
    ASSERT_GE(icon_sizes().size(), 3u);

    std::set<std::string> files;
    std::istringstream lines(run({"dpkg-deb", "-c", deb_.string()}).out);
    for (std::string line; std::getline(lines, line);) {
        // The listing has tar's long format: the first character is the entry type, so directories
        // are skipped, and everything before "./" (permissions, owner, size, date) is dropped.
        if (line.empty() || line[0] == 'd') continue;
        files.insert(line.substr(line.find("./")));
    }
    EXPECT_EQ(files, expected);

    // Every file is the one it claims to be: the program an executable, the icons images of their size.
    const fs::path root = unpacked();
    // Only the owner's execute bit is checked.
    EXPECT_EQ(fs::status(root / "usr/bin" / program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(run({"file", "-b", (root / "usr/bin" / program).string()}).out.rfind("ELF 64-bit", 0), 0u);
    for (int size : icon_sizes()) {
        const std::string s = std::to_string(size);
        const std::string described =
            run({"file", "-b", (root / ("usr/share/icons/hicolor/" + s + "x" + s + "/apps/" + id + ".png")).string()})
                .out;
        // file describes a PNG's dimensions as "W x H", so a 48 image must read "PNG image data,
        // 48 x 48".
        EXPECT_NE(described.find("PNG image data, " + s + " x " + s), std::string::npos) << described;
    }
}

TEST_F(Package, DesktopEntryAndMetadataPassTheirValidators) {
    const std::string id = app_config()["identifier"];
    const fs::path root = unpacked();
    const fs::path desktop = root / "usr/share/applications" / (id + ".desktop");
    const Output entry = run({"desktop-file-validate", desktop.string()});
    EXPECT_EQ(entry.status, 0) << entry.out;
    // desktop-file-validate prints hints as well as errors, so empty output means not even a hint.
    EXPECT_EQ(entry.out, "") << "not even a hint";
    const Output metadata = run({"appstreamcli", "validate", "--no-net",
                                 (root / "usr/share/metainfo" / ("app." + id + ".metainfo.xml")).string()});
    EXPECT_EQ(metadata.status, 0) << metadata.out;

    // The launcher starts the program, shows its icon and owns its window.
    const std::string text = vn::test::read_text(desktop).value_or("");
    for (const std::string& line :
         {"Exec=" + app_config()["executable_name"].get<std::string>(), "Icon=" + id, "StartupWMClass=" + id,
          "Name=" + app_config()["product_name"].get<std::string>(), std::string("Type=Application")}) {
        // Wrapping both texts in newlines matches whole lines only, the first line included:
        // "Icon=x" does not match a line "Icon=xy".
        EXPECT_NE(("\n" + text).find("\n" + line + "\n"), std::string::npos) << line << " in\n" << text;
    }
    const std::string meta =
        vn::test::read_text(root / "usr/share/metainfo" / ("app." + id + ".metainfo.xml")).value_or("");
    EXPECT_NE(meta.find("<launchable type=\"desktop-id\">" + id + ".desktop</launchable>"), std::string::npos);
    EXPECT_NE(meta.find("<release version=\"" + app_config()["version"].get<std::string>() + "\""), std::string::npos);
}

}  // namespace
