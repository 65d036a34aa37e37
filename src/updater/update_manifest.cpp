/*
 * Parses the JSON update manifest with nlohmann::json. After a nesting-depth check and a parse
 * that does not throw, it reads the version (leading 'v's stripped, then semver) and the optional
 * notes and pub_date; pub_date must pass a positional RFC 3339 check. url and signature come from
 * the top level, or, when a platforms object exists, from the first entry of kUpdateTargets it
 * holds. The whole parsed document is kept in raw, and every failure carries one shared prefix
 * through manifest_error.
 */
#include "updater/update_manifest.h"

#include "base/text.h"

namespace vn::updater {

using shell::parse_semver;

using nlohmann::json;

namespace {

Error manifest_error(const std::string& reason) { return make_error("the update manifest is not valid: " + reason); }

// The optional text field `key`: absent or null is none, any other type fails.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return manifest_error(std::string(key) + " is not a text");
    return std::optional<std::string>(it->get<std::string>());
}

// The required text field `key`; `prefix` names the object it sits in ("" or "platforms.<target>.").
Result<std::string> required_text(const json& object, const char* key, const std::string& prefix) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return manifest_error(prefix + key + " is missing");
    if (!it->is_string()) return manifest_error(prefix + key + " is not a text");
    return it->get<std::string>();
}

// Reads exactly `count` decimal digits starting at `at` into out. It returns false past the end or
// on a non-digit, in which case out may hold a partial value.
bool digits(std::string_view s, std::size_t at, std::size_t count, int& out) {
    if (at + count > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// `month` must be 1..12 because it indexes the table. A year divisible by 100 is a leap year only
// if 400 also divides it.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

// "vv1.2.3" becomes "1.2.3" before parse_semver.
Result<SemVer> parse_update_version(std::string_view text) {
    std::string_view rest = text;
    while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
    return parse_semver(rest);
}

// Checks a fixed layout by position: YYYY-MM-DD, 'T' or 't', hh:mm:ss. Second 60 is allowed, and
// an optional fraction needs at least one digit. The string must then end with 'Z'/'z' or with
// ±hh:mm. For "...T10:00:00.5+02:00", the fraction ends at index 21 and the offset spans 21 to 26,
// so size 27 equals at + 6.
bool is_rfc3339_date_time(std::string_view s) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
        return false;
    }
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60) {
        return false;
    }
    std::size_t at = 19;
    if (at < s.size() && s[at] == '.') {
        const std::size_t start = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        if (at == start) return false;
    }
    if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) return at + 1 == s.size();
    int offset_hour = 0, offset_minute = 0;
    if (at >= s.size() || (s[at] != '+' && s[at] != '-') || !digits(s, at + 1, 2, offset_hour) || at + 3 >= s.size() ||
        s[at + 3] != ':' || !digits(s, at + 4, 2, offset_minute)) {
        return false;
    }
    return at + 6 == s.size() && offset_hour <= 23 && offset_minute <= 59;
}

Result<UpdateManifest> parse_update_manifest(std::string_view body) {
    // Depth is checked before parsing, so deeply nested input never reaches the parser. Passing
    // false for exceptions yields a discarded value instead of a throw.
    if (!json_nests_within(body, kMaxManifestDepth)) return manifest_error("it nests too deep");
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded()) return manifest_error("it is no JSON");
    if (!j.is_object()) return manifest_error("it is no JSON object");

    UpdateManifest m;
    auto version = j.find("version");
    if (version == j.end() || !version->is_string()) return manifest_error("version is missing or not a text");
    auto parsed = parse_update_version(version->get<std::string>());
    if (!parsed) return manifest_error(parsed.error().message);
    m.version = std::move(parsed).value();

    m.notes = VN_TRY(optional_text(j, "notes"));
    m.pub_date = VN_TRY(optional_text(j, "pub_date"));
    if (m.pub_date && !is_rfc3339_date_time(*m.pub_date))
        return manifest_error("pub_date \"" + *m.pub_date + "\" is no RFC 3339 date and time");

    // With platforms absent or null, url and signature come from the top level with no prefix.
    // Otherwise the first present target in kUpdateTargets order is used, and a present target
    // that is not an object fails even if a later one would do.
    const json* source = &j;
    std::string where;
    auto platforms = j.find("platforms");
    if (platforms != j.end() && !platforms->is_null()) {
        if (!platforms->is_object()) return manifest_error("platforms is not an object");
        source = nullptr;
        for (const auto target : kUpdateTargets) {
            auto it = platforms->find(std::string(target));
            if (it == platforms->end()) continue;
            if (!it->is_object()) return manifest_error("platforms." + std::string(target) + " is not an object");
            source = &*it;
            where = "platforms." + std::string(target) + ".";
            break;
        }
        if (!source) {
            std::string targets;
            for (const auto target : kUpdateTargets) targets += (targets.empty() ? "" : ", ") + std::string(target);
            return manifest_error("platforms offers none of " + targets);
        }
    }
    m.url = VN_TRY(required_text(*source, "url", where));
    m.signature = VN_TRY(required_text(*source, "signature", where));
    // Moved in last because source may point into j and is no longer read.
    m.raw = std::move(j);
    return m;
}

}  // namespace vn::updater
