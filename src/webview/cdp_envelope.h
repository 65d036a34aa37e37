// A quick look at one DevTools message's envelope (its id, method and session) without parsing the rest, so
// that events nobody handles are dropped before a JSON tree is built for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vn::webview {

struct CdpEnvelope {
    std::optional<uint64_t> id;
    // Views into the text; empty when absent.
    std::string_view method;
    std::string_view session_id;
    // False when the text ended, or was not understood, before the whole top-level object was seen: members
    // after that point are unknown.
    bool complete = false;
};

// Reads the top-level members "id", "method" and "sessionId" of a message; skips every other value without
// building it. Stops at the first thing it does not understand (a member name or a wanted string with escapes,
// a value that is no JSON), leaving complete false; the caller then parses the message in full.
CdpEnvelope peek_envelope(std::string_view text);

}  // namespace vn::webview
