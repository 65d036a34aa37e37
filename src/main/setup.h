// The setup hook: the main window, the playback guard, the memory watch and the tray, in that order.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "quality/guard.h"
#include "shell/app.h"
#include "shell/webviews.h"

namespace vn {

// The setup hook: runs once on the main thread when the event loop starts. Opens the main window with the
// embed quality script in every frame, installs the playback guard on its web view, starts the memory
// watch thread and builds the tray icon, in that order; the first failure ends it. From then on a later start
// of the program shows the main window (show_main_window).
Result<void> setup_app(shell::AppHandle app);

// The window labelled "main" with its web view, or none (before the setup hook made it, after it closed).
std::optional<shell::WebviewHandle> main_window(const shell::AppHandle& app);

// The program's log and log folder, as the playback guard writes to them.
GuardLog guard_log();

// The title of the main window and the tray: the configuration's product name, else "Vantrel".
std::string app_title(const shell::AppHandle& app);

// The script that holds YouTube's embedded players at their lowest quality; run in every frame.
const std::string& embed_quality_script();

}  // namespace vn
