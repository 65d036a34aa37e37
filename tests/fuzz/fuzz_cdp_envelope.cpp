// Messages from the browser as a page might shape them: the quick look at their id, method and session must
// never read past the text, and where it claims to have seen the whole message it must agree with a full parse.
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "webview/cdp_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const vn::webview::CdpEnvelope env = vn::webview::peek_envelope(input);
    if (!env.complete) return 0;
    const nlohmann::json full = nlohmann::json::parse(input, nullptr, false);
    if (full.is_discarded()) return 0;  // a broken text is dropped whichever way it is read
    if (!full.is_object()) std::abort();
    const auto text_of = [&](const char* key) -> std::string_view {
        auto it = full.find(key);
        return it != full.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                                   : std::string_view();
    };
    if (text_of("method") != env.method || text_of("sessionId") != env.session_id) std::abort();
    auto id = full.find("id");
    const bool has_id = id != full.end() && id->is_number_unsigned();
    if (has_id != env.id.has_value() || (has_id && id->get<uint64_t>() != *env.id)) std::abort();
    return 0;
}
