/*
 * Parses, prints and orders strict semantic versions of the form MAJOR.MINOR.PATCH[-pre][+build].
 * parse_semver first takes the build metadata after the first '+', then the pre-release after the
 * first '-' of what is left, and checks each with valid_identifiers before it reads the three
 * numbers with parse_number. compare_semver ranks two versions by their numbers and then by their
 * pre-release identifiers, and ignores build metadata. to_string writes the parts back in the
 * order parse_semver reads them.
 */
#include "shell/context.h"

#include <charconv>

namespace vn::shell {

namespace {

// Only ASCII letters, digits and the hyphen are allowed; any other byte, including non-ASCII,
// makes an identifier invalid.
bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Whether numeric identifiers may start with a zero (build metadata) or not (pre-release).
enum class LeadingZeros { allowed, forbidden };

// Dot-separated identifiers, none empty; numeric ones without leading zeros when required.
bool valid_identifiers(std::string_view s, LeadingZeros leading_zeros) {
    // An empty string, a leading or trailing dot, or two dots in a row each give an empty part and
    // fail: "rc..1" and "rc." are both rejected.
    if (s.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const auto dot = s.find('.', start);
        const auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty()) return false;
        for (char c : part) {
            if (!is_identifier_char(c)) return false;
        }
        // With leading zeros forbidden, "01" fails but "0" and "0a" pass, because only purely
        // numeric parts longer than one digit are checked.
        if (leading_zeros == LeadingZeros::forbidden && is_numeric(part) && part.size() > 1 && part[0] == '0')
            return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

bool parse_number(std::string_view s, std::uint64_t& out) {
    // "0" is accepted but "00" and "07" are not. A number too large for 64 bits makes from_chars
    // report out of range, so the parse fails instead of wrapping.
    if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return false;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && ptr == s.data() + s.size();
}

}  // namespace

std::string SemVer::to_string() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) text += "-" + pre_release;
    if (!build_metadata.empty()) text += "+" + build_metadata;
    return text;
}

Result<SemVer> parse_semver(std::string_view text) {
    const auto fail = [&] { return make_error("invalid semantic version \"" + std::string(text) + "\""); };
    SemVer v;
    std::string_view rest = text;
    // Splitting at '+' before '-' lets build metadata contain hyphens: in "1.2.3-rc.1+b-7" the
    // build is "b-7" and the pre-release is "rc.1".
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        v.build_metadata = std::string(rest.substr(plus + 1));
        if (!valid_identifiers(v.build_metadata, LeadingZeros::allowed)) return fail();
        rest = rest.substr(0, plus);
    }
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(rest.substr(dash + 1));
        if (!valid_identifiers(v.pre_release, LeadingZeros::forbidden)) return fail();
        rest = rest.substr(0, dash);
    }
    const auto d1 = rest.find('.');
    if (d1 == std::string_view::npos) return fail();
    const auto d2 = rest.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return fail();
    if (!parse_number(rest.substr(0, d1), v.major) || !parse_number(rest.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
        !parse_number(rest.substr(d2 + 1), v.patch)) {
        return fail();
    }
    return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // Once the three numbers are equal, equal pre-release strings compare as equal, including when
    // both are empty.
    if (a.pre_release == b.pre_release) return 0;
    // A version without a pre-release ranks above any with one.
    if (a.pre_release.empty()) return 1;
    if (b.pre_release.empty()) return -1;
    // Both pre-release strings are non-empty from here on, so the loop compares at least one
    // identifier.
    std::string_view x = a.pre_release;
    std::string_view y = b.pre_release;
    while (true) {
        // Once one side runs out of identifiers while all earlier ones matched, that side ranks
        // lower: "alpha" < "alpha.1".
        if (x.empty() || y.empty()) return x.empty() ? (y.empty() ? 0 : -1) : 1;
        const auto xd = x.find('.');
        const auto yd = y.find('.');
        const auto xp = x.substr(0, xd);
        const auto yp = y.substr(0, yd);
        const bool xn = is_numeric(xp);
        const bool yn = is_numeric(yp);
        if (xn && yn) {
            // Numeric identifiers without leading zeros compare by length first, so "10" > "9".
            // Equal lengths fall through to the text comparison below, which then orders them by
            // value.
            if (xp.size() != yp.size()) return xp.size() < yp.size() ? -1 : 1;
        } else if (xn != yn) {
            // A numeric identifier ranks below an alphanumeric one: "rc.1" < "rc.beta".
            return xn ? -1 : 1;
        }
        if (const int c = xp.compare(yp); c != 0) return c < 0 ? -1 : 1;
        x = xd == std::string_view::npos ? std::string_view() : x.substr(xd + 1);
        y = yd == std::string_view::npos ? std::string_view() : y.substr(yd + 1);
        if (x.empty() && y.empty()) return 0;
    }
}

}  // namespace vn::shell
