/*
 * Reads a DevTools message's top-level object member by member with a cursor, taking "id" as an
 * unsigned integer and "method" and "sessionId" as strings without escapes, and jumping over every
 * other value by its quotes and brackets without building it. peek_envelope drives the Scanner:
 * take and peek skip whitespace first, plain_string reads member names and wanted values, and
 * skip_value passes the rest. At the first surprise it returns what it has read so far, with
 * complete still false.
 */
#include "webview/cdp_envelope.h"

#include <cstring>

namespace vn::webview {

namespace {

class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    bool done() const { return i_ >= s_.size(); }
    void skip_space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool take(char c) {
        skip_space();
        if (i_ >= s_.size() || s_[i_] != c) return false;
        ++i_;
        return true;
    }
    char peek() {
        skip_space();
        return i_ < s_.size() ? s_[i_] : '\0';
    }

    // A string at the cursor; its body when it holds no escape, none otherwise (the cursor then stays put).
    std::optional<std::string_view> plain_string() {
        if (peek() != '"') return std::nullopt;
        const size_t start = i_ + 1;
        for (size_t k = start; k < s_.size(); ++k) {
            if (s_[k] == '\\') return std::nullopt;
            if (s_[k] == '"') {
                i_ = k + 1;
                return s_.substr(start, k - start);
            }
        }
        return std::nullopt;
    }

    // Skips a string at the cursor, escapes included.
    bool skip_string() {
        if (peek() != '"') return false;
        size_t k = i_ + 1;
        while (k < s_.size()) {
            const void* hit = std::memchr(s_.data() + k, '"', s_.size() - k);
            if (hit == nullptr) return false;
            const size_t q = static_cast<size_t>(static_cast<const char*>(hit) - s_.data());
            size_t backslashes = 0;
            while (q - backslashes > k && s_[q - backslashes - 1] == '\\') ++backslashes;
            k = q + 1;
            if (backslashes % 2 == 0) {
                i_ = k;
                return true;
            }
        }
        return false;
    }

    // Skips one value of any kind. Containers are skipped by their brackets, strings by their quotes.
    bool skip_value() {
        const char c = peek();
        if (c == '"') return skip_string();
        if (c == '{' || c == '[') {
            // One depth counts both bracket kinds. Strings are skipped whole, so in `{"a":"]"}`
            // the quoted `]` is never counted: depth goes 1 at `{` and back to 0 at the last `}`.
            size_t depth = 0;
            while (i_ < s_.size()) {
                const char d = s_[i_];
                if (d == '"') {
                    if (!skip_string()) return false;
                    continue;
                }
                ++i_;
                if (d == '{' || d == '[') {
                    ++depth;
                } else if (d == '}' || d == ']') {
                    if (--depth == 0) return true;
                }
            }
            return false;
        }
        // A number or a literal: up to the next separator.
        const size_t start = i_;
        while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']' && s_[i_] != ' ' && s_[i_] != '\n' &&
               s_[i_] != '\r' && s_[i_] != '\t')
            ++i_;
        return i_ > start;
    }

    std::optional<uint64_t> unsigned_number() {
        skip_space();
        uint64_t v = 0;
        const size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
            const uint64_t digit = static_cast<uint64_t>(s_[i_] - '0');
            // Stops before v*10+digit could wrap. For 18446744073709551616, v reaches
            // 1844674407370955161, which is above (UINT64_MAX-6)/10 = 1844674407370955160, so the
            // result is none.
            if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
            v = v * 10 + digit;
            ++i_;
        }
        // No digits (a sign, a string, null) or a following fraction or exponent, as in 1.5, gives
        // none. The caller then parses the message in full.
        if (i_ == start || (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E'))) return std::nullopt;
        return v;
    }

private:
    std::string_view s_;
    size_t i_ = 0;
};

}  // namespace

CdpEnvelope peek_envelope(std::string_view text) {
    CdpEnvelope env;
    Scanner sc(text);
    if (!sc.take('{')) return env;
    // An empty object is complete only when nothing but whitespace follows it.
    if (sc.take('}')) {
        env.complete = sc.peek() == '\0';
        return env;
    }
    for (;;) {
        auto key = sc.plain_string();
        if (!key || !sc.take(':')) return env;
        // A repeated member overwrites the earlier value.
        if (*key == "id") {
            env.id = sc.unsigned_number();
            if (!env.id) return env;
        } else if (*key == "method" || *key == "sessionId") {
            auto value = sc.plain_string();
            if (!value) return env;
            (*key == "method" ? env.method : env.session_id) = *value;
        } else if (!sc.skip_value()) {
            return env;
        }
        if (sc.take(',')) continue;
        if (!sc.take('}')) return env;
        // Anything after the object makes it no message.
        env.complete = sc.peek() == '\0';
        return env;
    }
}

}  // namespace vn::webview
