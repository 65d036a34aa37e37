// Taking one file out of ZIP archives made by Info-ZIP's zip: stored and deflated entries, directory order,
// names with folders, and archives that are damaged or lie about themselves.
#include "updater/zip_reader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/update_server.h"

using namespace vn::updater;
namespace fs = std::filesystem;

namespace {

// One file to put in an archive: its path inside the archive, which may contain folders, and its
// exact contents.
struct Entry {
    std::string name;
    std::string data;
};

// An archive of these entries, in this order, made by zip in a folder of its own.
std::string make_zip(const std::vector<Entry>& entries, bool stored = false) {
    // The entries and out.zip are all written inside this folder, so the names zip records are
    // relative to it.
    vn::test::TempDir dir;
    // sh receives the folder as $0 and everything after it as "$@", so zip runs inside the folder
    // with the archive name and entry names as its arguments. -q keeps zip quiet, and -X leaves
    // out the extra file attributes Info-ZIP would otherwise add.
    std::vector<std::string> args = {"sh", "-c", "cd \"$0\" && exec zip -q -X \"$@\"", dir.path().string()};
    // -0 stores entries uncompressed; otherwise zip deflates them.
    if (stored) args.push_back("-0");
    args.push_back("out.zip");
    for (const auto& e : entries) {
        // A name such as "bin/setup.exe" needs its folder made first; for a plain name the parent
        // is the temporary folder itself, which already exists.
        fs::create_directories((dir.path() / e.name).parent_path());
        vn::test::write_text(dir.path() / e.name, e.data);
        args.push_back(e.name);
    }
    // EXPECT rather than ASSERT, because ASSERT cannot return a value here; if zip fails, value_or
    // gives an empty string as the archive.
    EXPECT_EQ(vn::test::run_program(args), 0);
    return vn::test::read_text(dir.path() / "out.zip").value_or("");
}

// Case-sensitive suffix test; the length check rejects a bare ".exe". "setup.exe.txt" ends in
// ".txt", so it does not match.
bool installer_name(std::string_view name) {
    return name.size() > 4 && (name.substr(name.size() - 4) == ".exe" || name.substr(name.size() - 4) == ".msi");
}

// Default limit 1 << 20 = 1048576 bytes, well above kSetup's 8015.
vn::Result<std::optional<ZipFile>> extract(const std::string& zip, std::size_t max_size = 1 << 20) {
    return extract_first_zip_entry(std::span(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()),
                                   installer_name, max_size);
}

// Replaces every occurrence of `from` by `to` (the same length) in the archive's bytes.
std::string replace_all(std::string zip, const std::string& from, const std::string& to) {
    // The next search starts after the inserted text, so a `to` that contains `from` is never
    // replaced again. Keeping lengths equal keeps the archive's recorded offsets valid, and names
    // appear in both the local header and the central directory, hence every occurrence.
    for (auto at = zip.find(from); at != std::string::npos; at = zip.find(from, at + to.size()))
        zip.replace(at, from.size(), to);
    return zip;
}

// 2 + 5000 + 13 + 3000 = 8015 bytes (0x1F4F, which fits in two bytes, as the size-field rewrite
// below assumes). The trailing NULs need the std::string(count, char) form, and "the installer" is
// a marker the damage tests look for in the stored copy.
const std::string kSetup = std::string("MZ") + std::string(5000, 'x') + "the installer" + std::string(3000, '\0');

}  // namespace

// directory_order puts z.msi before a.exe: the first matching entry in the archive wins, not the
// first by name. A null data field means kSetup is expected.
TEST(ZipReader, TakesTheFirstInstallerEntryByItsBaseName) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        bool stored;
        const char* found;  // null: none
        const char* data;
    } cases[] = {
        {"deflated_in_folder", {{"readme.txt", "read me"}, {"bin/setup.exe", kSetup}}, false, "setup.exe", nullptr},
        {"stored", {{"setup.exe", kSetup}}, true, "setup.exe", nullptr},
        {"directory_order", {{"z.msi", "package"}, {"a.exe", kSetup}}, false, "z.msi", "package"},
        {"empty_entry", {{"notes.txt", "n"}, {"empty.exe", ""}}, false, "empty.exe", ""},
        {"none", {{"readme.txt", "read me"}, {"setup.exe.txt", "no"}}, false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = extract(make_zip(c.entries, c.stored));
        ASSERT_TRUE(r) << r.error().message;
        // No matching entry is still a success, with an empty optional.
        if (!c.found) {
            EXPECT_FALSE(r.value());
            continue;
        }
        ASSERT_TRUE(r.value());
        EXPECT_EQ(r.value()->name, c.found);
        const std::string data(r.value()->data.begin(), r.value()->data.end());
        EXPECT_EQ(data, c.data ? std::string(c.data) : kSetup);
    }
}

TEST(ZipReader, AnEntryNamedOutsideItsFolderIsWrittenByItsBaseNameOnly) {
    // zip refuses to store "../" itself: the names are changed in the finished archive (same length).
    const std::string zip = replace_all(make_zip({{"aa/bb/evil.exe", kSetup}}), "aa/bb/evil.exe", "../../evil.exe");
    // Without this check a failed rewrite would let the test pass on the ordinary name.
    ASSERT_NE(zip.find("../../evil.exe"), std::string::npos);
    auto r = extract(zip);
    ASSERT_TRUE(r && r.value()) << r.error().message;
    // Only the part after the last separator is kept, so the "../" steps go.
    EXPECT_EQ(r.value()->name, "evil.exe");
    // Backslashes are treated as separators too.
    auto backslashes = extract(replace_all(zip, "../../evil.exe", "..\\..\\evil.exe"));
    ASSERT_TRUE(backslashes && backslashes.value());
    EXPECT_EQ(backslashes.value()->name, "evil.exe");
}

TEST(ZipReader, DamagedOrLyingArchivesFailWithoutReadingOutOfBounds) {
    const std::string deflated = make_zip({{"setup.exe", kSetup}});
    const std::string stored = make_zip({{"setup.exe", kSetup}}, true);
    // The marker can only be found in the stored archive; in the deflated one it is compressed.
    const auto data_at = stored.find("the installer");
    std::string flipped = stored;
    // Flipping one bit leaves every size intact but no longer matches the stored CRC-32.
    flipped[data_at] ^= 1;
    std::string broken_stream = deflated;
    // These 40 bytes lie past the 30-byte fixed local header, in the entry's start, while the
    // central directory at the end stays intact.
    for (std::size_t i = 40; i < 80; ++i) broken_stream[i] = '\xff';
    struct Case {
        const char* name;
        std::string zip;
        std::size_t max_size;
        const char* error;
    } cases[] = {
        {"larger_than_allowed", deflated, kSetup.size() - 1, "larger than"},
        {"checksum", flipped, 1 << 20, "checksum"},
        {"broken_deflate_stream", broken_stream, 1 << 20, "damaged"},
        {"truncated_to_half", deflated.substr(0, deflated.size() / 2), 1 << 20, "end record"},
        {"without_end", deflated.substr(0, deflated.size() - 10), 1 << 20, "end record"},
        {"only_a_header", "PK\x03\x04", 1 << 20, "too short"},
        {"garbage_after_signature", std::string("PK\x03\x04") + std::string(100, '\x7f'), 1 << 20, "end record"},
        {"encrypted",
         replace_all(stored, std::string("\x0a\x00\x00\x00\x00\x00", 6), std::string("\x0a\x00\x01\x00\x00\x00", 6)),
         1 << 20, "encrypted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = extract(c.zip, c.max_size);
        // Every case must fail, and its message must contain the given fragment.
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    }
    // An entry that claims fewer bytes than it holds.
    std::string lying = deflated;
    // Little-endian 4-byte form of 8015: 0x4F, 0x1F, 0, 0. The smaller one is 7915: 0xEB, 0x1E. In
    // a deflated archive only the uncompressed-size fields carry 8015, so those fields are what
    // gets rewritten.
    const std::string size_field = {static_cast<char>(kSetup.size() & 0xff), static_cast<char>(kSetup.size() >> 8), 0,
                                    0};
    const std::string smaller = {static_cast<char>((kSetup.size() - 100) & 0xff),
                                 static_cast<char>((kSetup.size() - 100) >> 8), 0, 0};
    lying = replace_all(lying, size_field, smaller);
    auto r = extract(lying);
    ASSERT_FALSE(r);
    // Inflating yields more bytes than the rewritten size allows.
    EXPECT_NE(r.error().message.find("larger than it states"), std::string::npos) << r.error().message;
}
