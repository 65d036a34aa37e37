// Whatever a `last-restart` file may hold.
#include <cstdlib>
#include <string>
#include <string_view>

#include "quality/recovery.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto value = vn::parse_last_restart(input);
    if (value) {
        // What the guard writes reads back as the same number.
        if (vn::parse_last_restart(std::to_string(*value)) != value) std::abort();
        (void)vn::restart_elapsed(*value / 2, value);
    }
    return 0;
}
