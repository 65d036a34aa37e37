/*
 * Round-trips random bytes through brotli_store and brotli_decompress. The sizes cover empty
 * input, the 65536-byte boundary and larger inputs. The four-byte growth is checked only for sizes
 * 1 to 65536. Seed 42 keeps the data the same on each run.
 */
#include "brotli_store.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "shell/assets.h"

namespace vn::shell {
namespace {

TEST(BrotliStore, DataComesBackByteForByteFourBytesLonger) {
    std::mt19937 rng(42);
    for (const std::size_t size : {0u, 1u, 1000u, 65535u, 65536u, 65537u, 300000u}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> data(size);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        const auto stored = vn::tools::brotli_store(data);
        if (size > 0 && size <= 65536) {
            EXPECT_EQ(stored.size(), size + 4);
        }
        const auto back = brotli_decompress(stored);
        ASSERT_TRUE(back.ok()) << back.error().message;
        EXPECT_EQ(back.value(), data);
    }
}

}  // namespace
}  // namespace vn::shell
