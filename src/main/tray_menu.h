// The tray icon's menu and clicks: show the main window, or end the program.
#pragma once

#include <string>

#include "base/result.h"
#include "shell/app.h"
#include "shell/tray.h"

namespace vn {

inline constexpr const char* kTrayShowId = "tray_show";
inline constexpr const char* kTrayQuitId = "tray_quit";

// Builds the tray menu ("Mostrar <title>", "Sair") and the tray icon with the application's default
// window icon; the window shell keeps the icon until the program ends. Fails with "sem ícone padrão"
// without a default window icon, or with the window shell's error.
Result<void> build_tray(const shell::AppHandle& app, const std::string& title);

// "Mostrar" shows the main window, "Sair" ends the program with exit code 0; other ids do nothing.
void on_tray_menu_event(const shell::AppHandle& app, const std::string& id);

// A left click, on its release, shows the main window; every other icon event does nothing.
void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event);

// Brings the main window back: task-bar button on, centred on its screen, focused. Failures are ignored.
void show_main_window(const shell::AppHandle& app);

}  // namespace vn
