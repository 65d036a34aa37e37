/*
 * Wraps nlohmann's non-throwing parse with two extra refusals, so callers test is_discarded
 * instead of catching exceptions, and reads one string member on top of it.
 */
#include "quality/json_field.h"

#include <nlohmann/json.hpp>

namespace vn {

nlohmann::json parse_json_strict(std::string_view json) {
    if (json.find('\0') != std::string_view::npos || json.starts_with("\xEF\xBB\xBF")) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    // With allow_exceptions false, a parse error returns a discarded value.
    return nlohmann::json::parse(json, nullptr, false);
}

std::optional<std::string> json_string_field(std::string_view json, std::string_view name) {
    const auto value = parse_json_strict(json);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    const auto member = value.find(name);
    if (member == value.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

}  // namespace vn
