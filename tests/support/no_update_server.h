// Tests and benchmarks never reach the real update server: the updater of the program, or of a host in the
// test's own process, is sent to a closed loopback port, so every check fails at once and silently.
#pragma once

#include <cstdlib>
#include <string>

namespace vn::test {

inline constexpr const char* kUpdateRouteVariable = "VN_UPDATER_CONNECT_TO";
inline constexpr const char* kClosedUpdateRoute = "::127.0.0.1:1";

// The entry for a program's environment.
inline std::string no_update_server_env() { return std::string(kUpdateRouteVariable) + "=" + kClosedUpdateRoute; }

// For a host built in this process; its updater reads the variable when it is made.
inline void keep_updates_off_the_network() { ::setenv(kUpdateRouteVariable, kClosedUpdateRoute, 1); }

}  // namespace vn::test
