/*
 * Creates the tray icon and routes its events: build_tray wraps on_tray_menu_event and
 * on_tray_icon_event in with_app, and both lead either to show_main_window or to ending the
 * program.
 */
#include "main/tray_menu.h"

#include <memory>

#include "main/setup.h"

namespace vn {

namespace {

// The handlers keep no application alive: they find it again at each event.
template <typename Event>
std::function<void(const Event&)> with_app(const shell::AppHandle& app,
                                           void (*handler)(const shell::AppHandle&, const Event&)) {
    std::weak_ptr<shell::AppState> weak = app.state();
    return [weak, handler](const Event& event) {
        // When the application state is already gone, the event is dropped.
        if (auto state = weak.lock()) handler(shell::AppHandle(state), event);
    };
}

}  // namespace

Result<void> build_tray(const shell::AppHandle& app, const std::string& title) {
    shell::TrayIconSettings settings;
    settings.menu = {{kTrayShowId, "Mostrar " + title, true}, {kTrayQuitId, "Sair", true}};
    const auto& icon = app.context().default_window_icon;
    // Checked before anything is created, so a missing icon leaves no tray behind.
    if (!icon) return make_error("sem ícone padrão");
    settings.image = {icon->width, icon->height, icon->rgba};
    settings.title = title;
    settings.tooltip = title + " \u2014 rodando na bandeja (contando)";
    // With the menu off for a left click, that click reaches on_tray_icon_event and shows the
    // window instead.
    settings.menu_on_left_click = shell::MenuOnLeftClick::off;
    settings.on_menu_event = with_app<std::string>(app, on_tray_menu_event);
    settings.on_icon_event = with_app<shell::TrayIconEvent>(app, on_tray_icon_event);
    // VN_TRY returns the shell's error before keep_tray runs, so nothing is kept on failure.
    app.keep_tray(VN_TRY(shell::TrayIcon::create(std::move(settings))));
    return success();
}

void on_tray_menu_event(const shell::AppHandle& app, const std::string& id) {
    if (id == kTrayShowId) {
        show_main_window(app);
    } else if (id == kTrayQuitId) {
        app.exit(0);
    }
}

void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event) {
    if (event.kind == shell::TrayIconEventKind::click && event.button == shell::TrayButton::left &&
        event.state == shell::TrayButtonState::released)
        show_main_window(app);
}

void show_main_window(const shell::AppHandle& app) {
    auto window = main_window(app);
    // No main window, as before setup or after it closed, means there is nothing to show.
    if (!window) return;
    (void)window->set_skip_taskbar(false);
    (void)window->center();
    (void)window->set_focus();
}

}  // namespace vn
