// DevTools event parameters and replies as they might arrive broken.
#include <cstdlib>
#include <string>
#include <string_view>

#include "quality/json_field.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto id = vn::json_string_field(input, "requestId");
    (void)vn::json_string_field(input, "body");
    // Anything but white space after a readable value makes the whole text unreadable.
    if (id && vn::json_string_field(std::string(input) + " x", "requestId")) std::abort();
    return 0;
}
