// Minisign signatures (Ed25519) as the update manifest carries them: the public key and the signature are
// each the standard base64 encoding of the text of a minisign file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/context.h"

namespace vn::updater {

using shell::SemVer;

// Checks that `signature_b64` signs `data` with the key `pubkey_b64`: the key ids match, the signature over
// the data (plain, or over its BLAKE2b-512 hash) holds, and so does the global signature over the signature
// and the trusted comment, which may therefore be believed. Returns the trusted comment.
Result<std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view pubkey_b64,
                                    std::string_view signature_b64);

// A trusted comment that names a version (a tab-separated part "version:<v>", leading "v" ignored) must
// name `version`; one that names none says nothing against it.
Result<void> check_signed_version(std::string_view trusted_comment, const SemVer& version);

}  // namespace vn::updater
