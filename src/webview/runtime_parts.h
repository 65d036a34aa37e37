// What the runtime's files share: reading the browser's messages without trusting their shape, and the one
// place a logical rectangle becomes the browser's window bounds. Not for use outside src/webview.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "webview/webview.h"

namespace vn::webview {

inline std::string str_field(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The field when it is an object, else an empty one.
inline const nlohmann::json& obj_field(const nlohmann::json& j, const char* key) {
    static const nlohmann::json empty = nlohmann::json::object();
    auto it = j.find(key);
    return it != j.end() && it->is_object() ? *it : empty;
}

// The field when it is an array, else an empty one.
inline const nlohmann::json& arr_field(const nlohmann::json& j, const char* key) {
    static const nlohmann::json empty = nlohmann::json::array();
    auto it = j.find(key);
    return it != j.end() && it->is_array() ? *it : empty;
}

inline std::optional<int> int_field(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    const auto v = it->get<int64_t>();
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int>(v);
}

inline bool bool_field(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

inline int whole(double v) { return static_cast<int>(std::lround(v)); }

// A child's rectangle is relative to its parent window's; the browser takes whole pixels and a size of at
// least one.
nlohmann::json browser_bounds(Rect logical, const Rect* parent);

// The program's icon as the window manager reads it, in every size it has.
std::vector<unsigned long> wm_icon(const RuntimeOptions& o);

// How long a new window may take to show up: seconds on a loaded machine. The loop turns meanwhile.
inline constexpr auto kWindowWait = std::chrono::seconds(30);
// How long a browser asked to close has to end by itself before it is ended. It writes the profile as it ends,
// which takes seconds on a loaded machine; the windows are gone meanwhile.
inline constexpr auto kGracefulClose = std::chrono::seconds(20);

}  // namespace vn::webview
