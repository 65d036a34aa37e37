#include "main/setup.h"

namespace vn {

shell::Result<void> setup_app(shell::AppHandle) { return shell::success(); }

}  // namespace vn
