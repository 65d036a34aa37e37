// Reading one file out of a ZIP archive held in memory (stored or deflated entries), with the bounds and
// checks an archive from the network needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vn::updater {

struct ZipFile {
    std::string name;  // the entry's base name: no folder part, so it cannot point outside where it is written
    std::vector<std::uint8_t> data;
};

// Whether the bytes begin like a ZIP archive (a local file header, or the end record of an empty archive).
bool looks_like_zip(std::span<const std::uint8_t> bytes);

// Extracts the first entry, in the archive's directory order, whose name `wanted` accepts; entries larger
// than `max_size` bytes, encrypted ones, other compression methods, a wrong checksum and any structure
// outside the archive's bounds fail. None when no entry is wanted.
Result<std::optional<ZipFile>> extract_first_zip_entry(std::span<const std::uint8_t> zip,
                                                       const std::function<bool(std::string_view name)>& wanted,
                                                       std::size_t max_size);

// How many entries of the archive's directory `wanted` accepts (by base name; folders left out).
Result<std::size_t> count_zip_entries(std::span<const std::uint8_t> zip,
                                      const std::function<bool(std::string_view name)>& wanted);

}  // namespace vn::updater
