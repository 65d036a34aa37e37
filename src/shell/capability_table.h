// The capability list as the build resolved it (generated from config/capabilities.json).
#pragma once

#include <cstddef>

namespace vn::shell {

struct CompiledCapability {
    const char* group;
    const char* command;
    bool local_only;
    const char* window;  // the window label the entry applies to (an exact pattern)
};

struct CompiledPermissionGroup {
    const char* name;
    const char* const* commands;  // ended by nullptr
    const char* const* defaults;  // ended by nullptr
};

extern const CompiledCapability kResolvedCapabilities[];
extern const size_t kResolvedCapabilityCount;
extern const CompiledPermissionGroup kPermissionGroups[];
extern const size_t kPermissionGroupCount;

}  // namespace vn::shell
