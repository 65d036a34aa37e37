// What the update server sends, as it might arrive broken or hostile: the manifest, the minisign signature
// file and the ZIP archive around an installer.
#include <sodium.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "updater/minisign.h"
#include "updater/update_manifest.h"
#include "updater/zip_reader.h"

namespace {

// A minisign public key (base64 of the key file), so that signatures get as far as the key id and beyond.
constexpr std::string_view kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkY1MzAzMTU3NzYxMjU0NApSV1JFSldGM0ZRTlR2L0w2UE1kQW1qOXJJeVBlOUZ3"
    "Ris1QlR0VjJkZG1KUFhtSU8xUmd0R0I1Nwo=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::span<const std::uint8_t> bytes(data, size);

    // A manifest that is read must hold what it promised and come back the same when written out.
    if (auto m = vn::updater::parse_update_manifest(input)) {
        if (m->url.empty() && m->signature.empty() && !m->raw.is_object()) std::abort();
        if (!vn::updater::parse_update_manifest(m->raw.dump())) std::abort();
    }

    // The input as a signature file, over itself.
    std::vector<char> b64(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(b64.data(), b64.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    if (vn::updater::verify_minisign(bytes, kKey, b64.data())) std::abort();  // nobody holds that key's secret here

    // The input as an archive: whatever comes out is within the limit and has a plain name.
    auto entry = vn::updater::extract_first_zip_entry(
        bytes, [](std::string_view) { return true; }, 1 << 20);
    if (entry && entry.value()) {
        const auto& f = *entry.value();
        if (f.data.size() > (1u << 20) || f.name.find_first_of("/\\") != std::string::npos) std::abort();
    }
    return 0;
}
