#pragma once

#include "shell/app.h"
#include "shell/result.h"

namespace vn {

// The setup hook: runs once on the main thread when the event loop starts.
shell::Result<void> setup_app(shell::AppHandle app);

}  // namespace vn
