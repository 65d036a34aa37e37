// The program's own page commands: the handler the window shell calls, and the readers of their arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "main/live_view.h"
#include "shell/app.h"

namespace vn {

// The page command handler: answers the program's own ten page commands; returns false for any other
// name, which the window shell then answers with its command-not-found failure.
bool invoke_handler(shell::CommandRequest& request);

// Reads a list of LiveRect, each an object with slug, x, y, w, h (other keys ignored) or an array of
// exactly those five. The whole list or nothing: the first malformed element fails it with the reason.
Result<std::vector<LiveRect>> read_live_rects(const nlohmann::json& value);

}  // namespace vn
