// The updater's HTTPS requests: one GET with libcurl, HTTPS only (redirects too), with the host name
// checked, a connect time limit, a low-speed limit, a deadline for the whole transfer and a stop flag,
// reporting the final response before its body.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vn::updater {

struct TransferSettings {
    // A CA bundle to trust instead of the system's (tests); empty: the system's.
    std::string ca_file;
    // Where to connect for a host and port ("HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT", empty parts match
    // any); the URL's host name is still the one the certificate must name.
    std::vector<std::string> connect_to;
    std::chrono::seconds connect_timeout{30};
    // A transfer that moves less than one byte per second for this long fails.
    std::chrono::seconds low_speed_time{60};
    // The whole transfer, connecting included, however steadily the server sends.
    std::chrono::milliseconds deadline = std::chrono::minutes(2);
};

struct TransferHandlers {
    // Once, with the final response's status and its Content-Length (none when it states none), before any
    // of its body. An error ends the transfer with that error.
    std::function<Result<void>(long status, std::optional<std::uint64_t> content_length)> on_response;
    // Each chunk of the body as it arrives. An error ends the transfer with that error.
    std::function<Result<void>(std::span<const std::uint8_t> chunk)> on_body;
};

// A GET of `url` with the one header "Accept: <accept>". Fails on any network, TLS or protocol failure, when
// a handler fails, when the deadline passes or when `stop` is set (both checked at least once a second).
Result<void> https_get(const std::string& url, std::string_view accept, const TransferSettings& settings,
                       const std::atomic<bool>& stop, const TransferHandlers& handlers);

}  // namespace vn::updater
