#pragma once

#include "shell/app.h"

namespace vn {

// The page command handler: answers the program's own page commands; returns false for any other name.
bool invoke_handler(shell::CommandRequest& request);

}  // namespace vn
