// The notification-area icon: a StatusNotifierItem with a com.canonical.dbusmenu menu on the session bus.
// Everything runs on the main context that was the thread default when the icon was created; events are
// delivered there, one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace vn::shell {

struct TrayImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width * height pixels, 4 bytes each, rows from the top
};

struct TrayMenuEntry {
    std::string id;
    std::string text;
    bool enabled = true;
};

enum class TrayButton { left, right, middle };
enum class TrayButtonState { pressed, released };
enum class TrayIconEventKind { click, double_click, enter, move, leave };

struct TrayIconEvent {
    TrayIconEventKind kind = TrayIconEventKind::click;
    TrayButton button = TrayButton::left;
    TrayButtonState state = TrayButtonState::released;
    int x = 0;
    int y = 0;
};

enum class MenuOnLeftClick { off, on };

struct TrayIconSettings {
    TrayImage image;
    std::string title;  // the item's name for the tray host
    std::string tooltip;
    std::vector<TrayMenuEntry> menu;
    MenuOnLeftClick menu_on_left_click = MenuOnLeftClick::on;
    std::function<void(const std::string& id)> on_menu_event;
    std::function<void(const TrayIconEvent&)> on_icon_event;
};

class TrayIcon {
public:
    // Fails only on settings it cannot show (an image whose size does not match its pixels, a menu with an
    // empty or repeated id). Without a session bus or without a tray host the icon is created all the same
    // and simply not shown; it registers itself whenever a tray host (re)appears.
    static Result<std::unique_ptr<TrayIcon>> create(TrayIconSettings settings);

    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // The well-known bus name of the item, empty while it has no bus connection.
    std::string bus_name() const;
    // True once a StatusNotifierWatcher has accepted the item.
    bool registered() const;

    struct State;

private:
    explicit TrayIcon(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// The pixels of an RGBA image as the ARGB32 bytes (network byte order) that tray hosts expect.
std::vector<uint8_t> tray_argb32(const TrayImage& image);

// A menu text for dbusmenu, where "_" marks a mnemonic: each underscore doubled so it shows as written.
std::string tray_menu_label(const std::string& text);

}  // namespace vn::shell
