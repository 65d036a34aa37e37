// Reading the update server's manifest: versions, dates, the installer of this build's target, and
// manifests that are broken or hostile.
#include "updater/update_manifest.h"

#include <string>

#include <gtest/gtest.h>

using namespace vn::shell;
using namespace vn::updater;
using nlohmann::json;

namespace {

// The smallest manifest with a top-level installer, and the base of most cases. Its signature text
// is never verified here; it is only carried through to the result.
const json kTop = {{"version", "1.0.9"}, {"url", "https://u.test/top.exe"}, {"signature", "c2ln"}};

// The manifest with these fields added or replaced.
json with(json base, const json& extra) {
    // update replaces or adds top-level keys only, so a "platforms" key in `extra` replaces an
    // earlier one whole. `base` is a copy, so kTop never changes.
    base.update(extra);
    return base;
}

// One target's entry. Its url ends in `name`, so the chosen target can be read off the resulting
// url.
json entry(const std::string& name) { return {{"url", "https://u.test/" + name}, {"signature", "c2ln"}}; }

}  // namespace

TEST(UpdateManifest, ChoosesTheFirstTargetOfThisBuildElseTheTopLevelInstaller) {
    struct Case {
        const char* name;
        json manifest;
        const char* url;  // null: the manifest is refused
    } cases[] = {
        {"top_level", kTop, "https://u.test/top.exe"},
        {"deb_and_plain",
         {{"version", "1.0.9"}, {"platforms", {{"linux-x86_64", entry("plain")}, {"linux-x86_64-deb", entry("deb")}}}},
         "https://u.test/deb"},
        {"plain_only",
         {{"version", "1.0.9"},
          {"platforms", {{"linux-x86_64", entry("plain")}, {"windows-x86_64-nsis", entry("windows")}}}},
         "https://u.test/plain"},
        {"platforms_win_over_top_level", with(kTop, {{"platforms", {{"linux-x86_64", entry("plain")}}}}),
         "https://u.test/plain"},
        {"no_target_of_ours", with(kTop, {{"platforms", {{"darwin-aarch64", entry("mac")}}}}), nullptr},
        {"windows_targets_only",
         with(kTop, {{"platforms", {{"windows-x86_64-nsis", entry("nsis")}, {"windows-x86_64", entry("plain")}}}}),
         nullptr},
        {"platforms_not_object", with(kTop, {{"platforms", json::array()}}), nullptr},
        {"target_not_object", {{"version", "1.0.9"}, {"platforms", {{"linux-x86_64-deb", "x"}}}}, nullptr},
        {"target_without_signature",
         {{"version", "1.0.9"}, {"platforms", {{"linux-x86_64-deb", {{"url", "https://u.test/a"}}}}}},
         nullptr},
        {"no_url", {{"version", "1.0.9"}, {"signature", "c2ln"}}, nullptr},
        {"url_not_text", with(kTop, {{"url", 5}}), nullptr},
        {"no_signature", {{"version", "1.0.9"}, {"url", "https://u.test/a"}}, nullptr},
    };
    // In "deb_and_plain", dump writes object keys sorted, so the deb entry comes after the plain
    // one in the body and is still chosen. The choice follows a preference among this build's
    // targets, not the order of the text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The parser takes the body as text, as a server would send it.
        auto m = parse_update_manifest(c.manifest.dump());
        if (!c.url) {
            EXPECT_FALSE(m);
            // Every refusal, whatever its cause, carries this common prefix.
            EXPECT_NE(m.error().message.find("the update manifest is not valid: "), std::string::npos);
            continue;
        }
        ASSERT_TRUE(m) << m.error().message;
        EXPECT_EQ(m->url, c.url);
        EXPECT_EQ(m->signature, "c2ln");
        // raw keeps the whole parsed manifest, which is compared with the case's own JSON.
        EXPECT_EQ(m->raw, c.manifest);
    }
}

TEST(UpdateManifest, VersionsDropLeadingVsAndOrderAsSemanticVersions) {
    const SemVer current = parse_semver("1.0.8").value();
    struct Case {
        const char* version;
        int against_current;  // sign of the comparison; 2: refused
    } cases[] = {
        {"v1.0.9", 1},  {"1.0.9", 1},  {"vv1.0.9", 1},     {"1.0.8", 0},      {"v1.0.8", 0},
        {"1.0.8+b", 0}, {"1.0.7", -1}, {"1.0.8-rc.1", -1}, {"1.0.9-rc.1", 1}, {"2.0.0", 1},
        {"0.9.99", -1}, {"1.0", 2},    {"1.0.8.1", 2},     {"V1.0.9", 2},     {"01.0.9", 2},
        {"", 2},        {"v", 2},      {"1.0.9-", 2},      {" 1.0.9", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        auto m = parse_update_manifest(with(kTop, {{"version", c.version}}).dump());
        // 2 marks a refused version. The cases show one or more lowercase leading v dropped. An
        // upper-case V, a leading zero, two or four parts, an empty text, a lone v, a trailing
        // hyphen and a leading space are all refused.
        if (c.against_current == 2) {
            EXPECT_FALSE(m);
            continue;
        }
        ASSERT_TRUE(m) << m.error().message;
        const int cmp = compare_semver(m->version, current);
        // Folds any comparison result to its sign: a result of 7 gives 1 - 0 = 1, and one of -3
        // gives 0 - 1 = -1. Build metadata compares equal, so "1.0.8+b" gives 0.
        EXPECT_EQ((cmp > 0) - (cmp < 0), c.against_current);
    }
    // Pre-releases among themselves, as semantic versions order them.
    const char* ascending[] = {"1.0.9-alpha", "1.0.9-alpha.1", "1.0.9-alpha.beta", "1.0.9-beta.2", "1.0.9-beta.11",
                               "1.0.9-rc.1",  "1.0.9"};
    // Compares each neighbouring pair, which makes 6 checks for the 7 versions.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i)
        EXPECT_LT(
            compare_semver(parse_update_version(ascending[i]).value(), parse_update_version(ascending[i + 1]).value()),
            0)
            << ascending[i];
}

TEST(UpdateManifest, NotesAndDatesAreOptionalButMustBeRightWhenGiven) {
    struct Case {
        const char* name;
        json extra;
        bool ok;
    } cases[] = {
        {"none", json::object(), true},
        {"null_notes_and_date", {{"notes", nullptr}, {"pub_date", nullptr}}, true},
        {"notes", {{"notes", "Correções"}}, true},
        {"notes_not_text", {{"notes", {"a"}}}, false},
        {"utc", {{"pub_date", "2026-12-01T10:00:00Z"}}, true},
        {"fraction_and_offset", {{"pub_date", "2026-12-01T10:00:00.123-03:00"}}, true},
        {"lower_case", {{"pub_date", "2026-12-01t10:00:00z"}}, true},
        {"leap_day", {{"pub_date", "2028-02-29T00:00:00Z"}}, true},
        {"no_leap_day", {{"pub_date", "2026-02-29T00:00:00Z"}}, false},
        {"date_only", {{"pub_date", "2026-12-01"}}, false},
        {"no_zone", {{"pub_date", "2026-12-01T10:00:00"}}, false},
        {"month_13", {{"pub_date", "2026-13-01T10:00:00Z"}}, false},
        {"hour_24", {{"pub_date", "2026-12-01T24:00:00Z"}}, false},
        {"empty_fraction", {{"pub_date", "2026-12-01T10:00:00.Z"}}, false},
        {"offset_without_colon", {{"pub_date", "2026-12-01T10:00:00+0100"}}, false},
        {"trailing", {{"pub_date", "2026-12-01T10:00:00Zx"}}, false},
        {"words", {{"pub_date", "yesterday"}}, false},
        {"date_not_text", {{"pub_date", 1764583200}}, false},
    };
    // Dates must be full RFC 3339 times with a zone. 2028-02-29 passes because 2028 is a leap
    // year, while 2026-02-29 does not exist.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = parse_update_manifest(with(kTop, c.extra).dump());
        // The text after << is built only when the check fails.
        EXPECT_EQ(m.ok(), c.ok) << m.error().message;
        // Null notes are accepted too, so the notes are read only when the case gave them as text.
        if (m && c.extra.contains("notes") && c.extra["notes"].is_string()) {
            EXPECT_EQ(*m->notes, "Correções");
        }
    }
}

TEST(UpdateManifest, HostileBodiesAreRefusedWithoutHarm) {
    // Depth d gives d openings of {"a":, then 1 and d closing braces; nested(2) is {"a":{"a":1}}.
    auto nested = [](std::size_t depth) {
        std::string s;
        for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
        return s + "1" + std::string(depth, '}');
    };
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"empty", ""},
        {"not_json", "<html>503</html>"},
        {"array", "[1,2]"},
        {"text", "\"1.0.9\""},
        {"version_number", R"({"version":109,"url":"https://u.test/a","signature":"s"})"},
        {"version_missing", R"({"url":"https://u.test/a","signature":"s"})"},
        {"deep_object", nested(100000)},
        {"deep_array", std::string(100000, '[') + std::string(100000, ']')},
        {"deep_inside_notes_field",
         json(kTop).dump().substr(0, json(kTop).dump().size() - 1) + ",\"x\":" + nested(17) + "}"},
        {"truncated", json(kTop).dump().substr(0, 20)},
    };
    // Each body must be refused: empty, not JSON, not an object, a version that is not text, a
    // missing version, text cut after 20 characters, or nesting far too deep.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse_update_manifest(c.body));
    }
    // Brackets inside texts are no nesting.
    EXPECT_TRUE(parse_update_manifest(with(kTop, {{"notes", std::string(1000, '[')}}).dump()));
    // A key "x" holding 15 nested objects, which makes 16 levels counting the manifest itself, is
    // accepted. The "deep_inside_notes_field" case above puts 17 under "x", which makes 18 levels,
    // and is refused.
    EXPECT_TRUE(parse_update_manifest(with(kTop, {{"x", json::parse(nested(15))}}).dump()));
}
