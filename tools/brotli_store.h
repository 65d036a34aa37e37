#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vn::tools {

// A Brotli stream that holds the data in uncompressed meta-blocks: worth it for data that is compressed
// already (PNG), whose decoding is then a plain copy. For data below 64 KiB the stream is 4 bytes longer
// than the data.
inline std::vector<std::uint8_t> brotli_store(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out;
    std::uint64_t bits = 0;
    int count = 0;
    const auto put = [&](std::uint64_t value, int n) {
        bits |= value << count;
        count += n;
        while (count >= 8) {
            out.push_back(static_cast<std::uint8_t>(bits & 0xff));
            bits >>= 8;
            count -= 8;
        }
    };
    const auto flush = [&] {
        if (count > 0) out.push_back(static_cast<std::uint8_t>(bits & 0xff));
        bits = 0;
        count = 0;
    };

    put(0, 1);  // window bits 16
    constexpr std::size_t kMaxBlock = std::size_t{1} << 24;
    std::size_t offset = 0;
    while (offset < data.size()) {
        const std::size_t len = std::min(kMaxBlock, data.size() - offset);
        const std::uint64_t mlen = len - 1;
        int nibbles = 4;
        while (nibbles < 6 && (mlen >> (4 * nibbles)) != 0) ++nibbles;
        put(0, 1);                                        // ISLAST
        put(static_cast<std::uint64_t>(nibbles - 4), 2);  // MNIBBLES
        put(mlen, 4 * nibbles);                           // MLEN - 1
        put(1, 1);                                        // ISUNCOMPRESSED
        flush();
        out.insert(out.end(), data.begin() + static_cast<long>(offset), data.begin() + static_cast<long>(offset + len));
        offset += len;
    }
    put(1, 1);  // ISLAST
    put(1, 1);  // ISLASTEMPTY
    flush();
    return out;
}

}  // namespace vn::tools
