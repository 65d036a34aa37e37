#include "main/commands.h"

namespace vn {

bool invoke_handler(shell::CommandRequest&) { return false; }

}  // namespace vn
