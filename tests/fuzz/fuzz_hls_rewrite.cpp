// Hostile playlist bodies and DevTools replies: the rewrite must neither crash nor break its own rules.
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "quality/hls_rewrite.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto out = vn::rewrite_playlist_text(input);
    if (out.has_value() != (input.find(vn::kStreamInfTag) != std::string_view::npos)) std::abort();
    if (out && *out != input && (out->empty() || out->back() != '\n')) std::abort();

    // The same bytes as the base64 body of a reply, and as a reply of their own.
    const std::string reply = R"({"body":")" + vn::encode_base64(input) + R"(","base64Encoded":true})";
    const auto answer = vn::playlist_answer(reply);
    if (vn::is_valid_utf8(input) ? answer != out : answer.has_value()) std::abort();
    if (const auto decoded = vn::decode_base64_strict(vn::encode_base64(input)); !decoded || *decoded != input) {
        std::abort();
    }
    (void)vn::playlist_answer(input);
    (void)vn::decode_base64_strict(input);
    return 0;
}
