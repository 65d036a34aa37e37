// The shell's context built from this build's configuration, on a thread of its own, before the loop runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/assets.h"
#include "shell/context.h"

namespace vn {

// The configuration as the build resolved it from config/; all constant data of the program.
struct ConfigSource {
    std::string_view product_name;
    std::string_view executable_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view dev_url;
    std::string_view frontend_dist;
    std::span<const std::string_view> bundle_icons;
    const char* csp = nullptr;      // null: no content-security policy
    const char* dev_csp = nullptr;  // null: none in development either
    std::string_view plugins_json;  // object: plugin name -> settings
    std::string_view package_name;
    std::string_view package_description;
    std::string_view package_authors;
    std::span<const std::uint8_t> window_icon_png;  // empty when the build found no icon
    // Every size of the icon's folder, smallest first.
    std::span<const std::span<const std::uint8_t>> window_icons_png;
};

// This build's configuration; defined by the generated sources (library vn_embedded).
const ConfigSource& configured_app();

// Builds the context from this build's configuration. Throws when constant data does not parse.
shell::Context build_context(shell::EmbeddedAssets assets);
shell::Context build_context_from(const ConfigSource& source, shell::EmbeddedAssets assets);

// Decodes a PNG of any colour type and depth into 8-bit RGBA, rows top to bottom.
Result<shell::Icon> decode_png_rgba(std::span<const std::uint8_t> png);

inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;
inline constexpr const char* kContextThreadName = "create-context";

using ContextBuilder = std::function<shell::Context(shell::EmbeddedAssets)>;

// Where the context-building thread leaves its result.
struct ContextSlot {
    std::optional<shell::Context> context;
    std::optional<std::string> panic;  // what the build threw, when it failed
};

// What the context-building thread is started with.
struct ContextThreadClosure {
    shell::EmbeddedAssets assets;
    ContextBuilder build;
    std::shared_ptr<ContextSlot> slot;
};

// The body of the context-building thread; takes ownership of a ContextThreadClosure*.
void* context_thread_main(void* closure);

struct ContextThreadOutcome {
    std::optional<shell::Context> context;
    int start_error = 0;               // errno-style value when the thread could not be started
    std::optional<std::string> panic;  // the build failed inside the thread
};

// Runs the build on a thread of its own with an 8 MiB stack and waits for it.
ContextThreadOutcome create_context_on_thread(shell::EmbeddedAssets assets, ContextBuilder build = build_context);

// The context of a successful build. Otherwise ends the process: exit code 101 after a failed build,
// an abnormal end when the thread could not be started; either with its line on standard error.
shell::Context take_context_or_exit(ContextThreadOutcome outcome);

}  // namespace vn
