/*
 * Shows a tray icon through the StatusNotifierItem and dbusmenu D-Bus interfaces on a private
 * session-bus connection. create validates the settings, builds the shared State and opens the
 * connection asynchronously. connected registers both objects, then owns a per-icon bus name and
 * watches the tray watcher, and try_register announces the item once the name is owned and the
 * watcher is present. GLib callbacks reach State through weak_ptr boxes, so callbacks arriving
 * after the TrayIcon is gone find nothing and return. The host then reads properties and the menu
 * layout and sends clicks, which become on_icon_event and on_menu_event calls.
 */
#include "shell/tray.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <utility>

#include "base/glib_ptr.h"

namespace vn::shell {
namespace {

// Object paths where connected registers the item and its menu; the item's Menu property returns
// menu_path so the host can find the menu.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
// Limit on the watcher's answer to RegisterStatusNotifierItem; a timeout reaches register_done as
// an error and leaves registered false.
constexpr int register_timeout_ms = 5000;

// Interface descriptions for both exported objects; connected looks each interface up by name in
// this parsed text.
constexpr const char* introspection_xml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg name="parentId" type="i" direction="in"/>
   <arg name="recursionDepth" type="i" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="revision" type="u" direction="out"/>
   <arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg name="ids" type="ai" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg name="id" type="i" direction="in"/>
   <arg name="name" type="s" direction="in"/>
   <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg name="id" type="i" direction="in"/>
   <arg name="eventId" type="s" direction="in"/>
   <arg name="data" type="v" direction="in"/>
   <arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg name="events" type="a(isvu)" direction="in"/>
   <arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg name="id" type="i" direction="in"/>
   <arg name="needUpdate" type="b" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg name="ids" type="ai" direction="in"/>
   <arg name="updatesNeeded" type="ai" direction="out"/>
   <arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg name="updatedProps" type="a(ia{sv})"/>
   <arg name="removedProps" type="a(ias)"/>
  </signal>
  <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
 </interface>
</node>)xml";

GDBusNodeInfo* node_info() {
    // Parsed once and kept for the life of the process: interface infos are shared by every icon.
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection_xml, nullptr);
    return info;
}

// Numbers the icons created in this process so each gets its own bus name; being atomic, icons
// created on different threads still get different numbers.
std::atomic<unsigned> next_icon_number{1};

}  // namespace

// Everything one icon needs, shared by TrayIcon and the GLib callbacks. The TrayIcon holds the
// lasting strong reference, and callbacks lock it only for their duration, so destroying the
// TrayIcon destroys this.
struct TrayIcon::State {
    TrayIconSettings settings;
    std::string item_id;
    // The creating thread's default main context, referenced in create and released by the
    // destructor.
    GMainContext* context = nullptr;
    // Cancelled by the destructor so that the pending connection and registration calls finish.
    GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
    GObjectPtr<GDBusConnection> connection;
    // Set in connected, e.g. org.kde.StatusNotifierItem-4321-1 for process 4321's first icon; it
    // is the name sent to the watcher.
    std::string bus_name;
    // GLib ids, 0 while nothing is registered, owned or watched; the destructor undoes only the
    // nonzero ones.
    guint item_registration = 0;
    guint menu_registration = 0;
    guint own_id = 0;
    guint watch_id = 0;
    // try_register needs both name_owned and watcher_present; registered is true only after the
    // watcher accepted the latest attempt.
    bool name_owned = false;
    bool watcher_present = false;
    bool registered = false;
    // Bumped by each registration attempt and by each loss of name or watcher, so register_done
    // can tell a stale reply.
    unsigned register_generation = 0;

    ~State() {
        // Cancelling first makes pending async calls end with an error; their callbacks then find
        // the weak box expired and return.
        g_cancellable_cancel(cancellable.get());
        // Stopping the watch and the ownership frees their weak boxes through free_box.
        if (watch_id) g_bus_unwatch_name(watch_id);
        if (own_id) g_bus_unown_name(own_id);
        if (connection) {
            if (item_registration) g_dbus_connection_unregister_object(connection.get(), item_registration);
            if (menu_registration) g_dbus_connection_unregister_object(connection.get(), menu_registration);
            // Closing the private connection makes the bus drop the item, so the tray host removes the icon.
            g_dbus_connection_close(connection.get(), nullptr, nullptr, nullptr);
        }
        if (context) g_main_context_unref(context);
    }
};

namespace {

using StatePtr = std::shared_ptr<TrayIcon::State>;
using WeakBox = std::weak_ptr<TrayIcon::State>;

// Each GLib registration or call gets its own heap weak_ptr. A weak pointer keeps GLib from
// holding the State alive, and lock_box yields null once the icon is gone.
gpointer new_box(const StatePtr& state) { return new WeakBox(state); }
void free_box(gpointer p) { delete static_cast<WeakBox*>(p); }
StatePtr lock_box(gpointer p) { return static_cast<WeakBox*>(p)->lock(); }

// Builds IconPixmap: one (width, height, ARGB bytes) entry, or an empty array for a zero-sized
// image; a 16x16 image gives one entry of 1024 bytes.
GVariant* pixmap_array(const TrayImage& image) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (image.width > 0 && image.height > 0) {
        std::vector<uint8_t> argb = tray_argb32(image);
        // The variant copies the bytes, so argb may go away when this block ends.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(image.width), static_cast<gint32>(image.height),
                              bytes);
    }
    return g_variant_builder_end(&builder);
}

// Empty a(iiay) for the pixmap properties that carry no image.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Builds one TrayIconEvent per host call; without a handler the call is dropped.
void emit_icon_event(const StatePtr& state, TrayIconEventKind kind, TrayButton button, int x, int y) {
    if (!state->settings.on_icon_event) return;
    TrayIconEvent event;
    event.kind = kind;
    event.button = button;
    event.state = TrayButtonState::released;
    event.x = x;
    event.y = y;
    state->settings.on_icon_event(event);
}

// --- StatusNotifierItem ---------------------------------------------------------------------------

GVariant* item_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                            GError** error, gpointer user_data) {
    // A property getter must return a value or set an error, so a gone icon answers with an error.
    StatePtr state = lock_box(user_data);
    if (!state) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "item gone");
        return nullptr;
    }
    const std::string name = property;
    const TrayIconSettings& s = state->settings;
    // Fixed answers: the item is active and gives no themed icon names, only the pixmap built from
    // settings.image.
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(state->item_id.c_str());
    if (name == "Title") return g_variant_new_string(s.title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName")
        return g_variant_new_string("");
    if (name == "IconPixmap") return pixmap_array(s.image);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
    // The tooltip has no icon name and no pixmap, uses the settings' tooltip as its title, and has
    // an empty body.
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), s.tooltip.c_str(), "");
    // True tells the host that the item prefers showing its menu over calling Activate on a
    // primary click.
    if (name == "ItemIsMenu") return g_variant_new_boolean(s.menu_on_left_click == MenuOnLeftClick::on);
    if (name == "Menu") return g_variant_new_object_path(menu_path);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", property);
    return nullptr;
}

void item_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
    // The empty reply is sent before anything else, so the host gets an answer even when the icon
    // is gone or a handler runs long.
    StatePtr state = lock_box(user_data);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!state) return;
    const std::string name = method;
    // Scroll is acknowledged and dropped; it is the only method here whose arguments are not (ii).
    if (name == "Scroll") return;
    // Activate maps to the left button, SecondaryActivate to the middle one and ContextMenu to the
    // right one.
    gint32 x = 0, y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    // A tray host reports clicks, not presses: each of these is a released button.
    if (name == "Activate") {
        emit_icon_event(state, TrayIconEventKind::click, TrayButton::left, x, y);
    } else if (name == "SecondaryActivate") {
        emit_icon_event(state, TrayIconEventKind::click, TrayButton::middle, x, y);
    } else if (name == "ContextMenu") {
        emit_icon_event(state, TrayIconEventKind::click, TrayButton::right, x, y);
    }
}

// No property setter: every property is read-only.
const GDBusInterfaceVTable item_vtable = {item_method_call, item_get_property, nullptr, {}};

// --- com.canonical.dbusmenu ------------------------------------------------------------------------
// The root has id 0; entry i of the menu has id i + 1.

bool wanted(const std::set<std::string>& names, const char* name) { return names.empty() || names.count(name) > 0; }

// Collects the requested property names; an empty list means every property, as wanted treats it.
std::set<std::string> property_names(GVariant* array) {
    std::set<std::string> names;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const gchar* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name)) names.insert(name);
    return names;
}

// The root, id 0, carries only children-display, which tells the host it opens a submenu; entries
// carry label, enabled and visible. The id must already pass valid_menu_id.
GVariant* entry_properties(const TrayIcon::State& state, gint32 id, const std::set<std::string>& names) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
        if (wanted(names, "children-display"))
            g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
        const TrayMenuEntry& entry = state.settings.menu[static_cast<size_t>(id - 1)];
        if (wanted(names, "label"))
            g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(tray_menu_label(entry.text).c_str()));
        if (wanted(names, "enabled"))
            g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(entry.enabled));
        if (wanted(names, "visible")) g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
}

// Ids 0 to menu.size() are valid: with three entries, 0 through 3 pass, while 4 and -1 fail.
bool valid_menu_id(const TrayIcon::State& state, gint32 id) {
    return id >= 0 && static_cast<size_t>(id) <= state.settings.menu.size();
}

// Only the root has children, so depth matters only there. Depth 0 returns the root alone; any
// other depth, including -1 for unlimited, adds every entry without children of its own.
GVariant* layout_node(const TrayIcon::State& state, gint32 id, gint32 depth, const std::set<std::string>& names) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
        for (size_t i = 0; i < state.settings.menu.size(); ++i)
            g_variant_builder_add(&children, "v", layout_node(state, static_cast<gint32>(i + 1), depth - 1, names));
    }
    return g_variant_new("(i@a{sv}@av)", id, entry_properties(state, id, names), g_variant_builder_end(&children));
}

// Runs the menu handler for a "clicked" event; false when the id names no entry.
bool menu_event(const StatePtr& state, gint32 id, const char* event_id) {
    // Events other than clicked, and any event on the root, are accepted without effect.
    if (!valid_menu_id(*state, id)) return false;
    if (id == 0 || std::string(event_id) != "clicked") return true;
    const TrayMenuEntry& entry = state->settings.menu[static_cast<size_t>(id - 1)];
    // A click on a disabled entry is ignored even if the host sends it.
    if (entry.enabled && state->settings.on_menu_event) {
        std::string menu_id = entry.id;  // the handler may end the icon's life
        state->settings.on_menu_event(menu_id);
    }
    return true;
}

void menu_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
    StatePtr state = lock_box(user_data);
    if (!state) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "menu gone");
        return;
    }
    const std::string name = method;
    if (name == "GetLayout") {
        gint32 parent = 0, depth = 0;
        GVariant* raw_names = nullptr;
        // The @as format hands over a new reference, which the GVariantPtr releases once the names
        // are copied.
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &raw_names);
        std::set<std::string> names = property_names(GVariantPtr(raw_names).get());
        // Any valid id may be the parent: an entry id yields that entry alone, with no children.
        if (!valid_menu_id(*state, parent)) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                       "unknown menu id");
            return;
        }
        // The revision is 1 in every reply.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", 1u, layout_node(*state, parent, depth, names)));
    } else if (name == "GetGroupProperties") {
        GVariant* raw_ids = nullptr;
        GVariant* raw_names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &raw_ids, &raw_names);
        GVariantPtr ids_v(raw_ids);
        std::set<std::string> names = property_names(GVariantPtr(raw_names).get());
        std::vector<gint32> ids;
        GVariantIter iter;
        g_variant_iter_init(&iter, ids_v.get());
        gint32 id = 0;
        while (g_variant_iter_next(&iter, "i", &id)) ids.push_back(id);
        // An empty id list asks for every item: with three entries, ids 0 through 3.
        if (ids.empty())
            for (size_t i = 0; i <= state->settings.menu.size(); ++i) ids.push_back(static_cast<gint32>(i));
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        // Ids outside the menu are left out of the reply instead of failing the call.
        for (gint32 each : ids)
            if (valid_menu_id(*state, each))
                g_variant_builder_add(&out, "(i@a{sv})", each, entry_properties(*state, each, names));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (name == "GetProperty") {
        gint32 id = 0;
        const gchar* prop = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &prop);
        GVariantPtr value;
        if (valid_menu_id(*state, id)) {
            // Filtering on this one name makes the lookup find it only if the item has it; the
            // root has only children-display.
            const GVariantPtr props = sink_variant(entry_properties(*state, id, {prop}));
            value.reset(g_variant_lookup_value(props.get(), prop, nullptr));
        }
        if (!value) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                       "unknown menu id or property");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@v)", g_variant_new_variant(value.get())));
    } else if (name == "Event") {
        gint32 id = 0;
        const gchar* event_id = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
        if (!valid_menu_id(*state, id)) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                       "unknown menu id");
            return;
        }
        // event_id points into the call's parameters, which the reply below frees along with the
        // invocation, so it is copied first.
        std::string event = event_id;
        // Replying before the handler runs keeps the host from waiting on it; the local StatePtr
        // keeps the state alive until the handler returns.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        menu_event(state, id, event.c_str());
    } else if (name == "EventGroup") {
        GVariant* raw_events = nullptr;
        g_variant_get(parameters, "(@a(isvu))", &raw_events);
        GVariantPtr events(raw_events);
        std::vector<std::pair<gint32, std::string>> list;
        GVariantIter iter;
        g_variant_iter_init(&iter, events.get());
        gint32 id = 0;
        const gchar* event_id = nullptr;
        while (g_variant_iter_next(&iter, "(i&svu)", &id, &event_id, nullptr, nullptr)) list.emplace_back(id, event_id);
        // Event names were copied into list, so the array they pointed into can go.
        events.reset();
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        // Invalid ids are reported as errors; menu_event returns false for them later without
        // doing anything.
        for (const auto& [each, _] : list)
            if (!valid_menu_id(*state, each)) g_variant_builder_add(&errors, "i", each);
        // The reply goes out before any handler runs, as in Event.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
        for (const auto& [each, event] : list) menu_event(state, each, event.c_str());
    } else if (name == "AboutToShow") {
        // FALSE: the host does not need to refresh the layout before showing the menu.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        GVariant* raw_ids = nullptr;
        g_variant_get(parameters, "(@ai)", &raw_ids);
        GVariantPtr ids_v(raw_ids);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        GVariantIter iter;
        g_variant_iter_init(&iter, ids_v.get());
        gint32 id = 0;
        while (g_variant_iter_next(&iter, "i", &id))
            if (!valid_menu_id(*state, id)) g_variant_builder_add(&errors, "i", id);
        // No item needs an update; only invalid ids are reported.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                      g_variant_builder_end(&errors)));
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "unknown method");
    }
}

// Menu-wide properties are constants, so no state or user data is read.
GVariant* menu_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                            GError** error, gpointer) {
    const std::string name = property;
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", property);
    return nullptr;
}

const GDBusInterfaceVTable menu_vtable = {menu_method_call, menu_get_property, nullptr, {}};

// --- registration with the tray host -------------------------------------------------------------

void register_done(GObject* source, GAsyncResult* result, gpointer user_data) {
    // Takes back the box made by try_register, so it is freed on every path out.
    std::unique_ptr<std::pair<WeakBox, unsigned>> box(static_cast<std::pair<WeakBox, unsigned>*>(user_data));
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    GErrorPtr error(raw);
    StatePtr state = box->first.lock();
    // A reply to an older attempt (the watcher has gone and come back since) says nothing about now.
    if (!state || box->second != state->register_generation) return;
    // Any reply means the watcher accepted; an error, timeout or cancellation leaves registered
    // false.
    state->registered = reply != nullptr;
}

// Called by name_acquired and watcher_appeared; whichever comes second finds both flags set and
// makes the call.
void try_register(const StatePtr& state) {
    if (!state->name_owned || !state->watcher_present) return;
    unsigned generation = ++state->register_generation;
    // NO_AUTO_START keeps a missing watcher from being launched; watcher_appeared retries when one
    // appears.
    g_dbus_connection_call(state->connection.get(), watcher_name, watcher_path, watcher_name,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", state->bus_name.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, register_timeout_ms, state->cancellable.get(),
                           register_done, new std::pair<WeakBox, unsigned>(state, generation));
}

void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer user_data) {
    StatePtr state = lock_box(user_data);
    if (!state) return;
    state->watcher_present = true;
    try_register(state);
}

// Losing the watcher voids any pending attempt; a new watcher brings watcher_appeared and a fresh
// registration.
void watcher_vanished(GDBusConnection*, const gchar*, gpointer user_data) {
    StatePtr state = lock_box(user_data);
    if (!state) return;
    state->watcher_present = false;
    state->registered = false;
    ++state->register_generation;
}

void name_acquired(GDBusConnection*, const gchar*, gpointer user_data) {
    StatePtr state = lock_box(user_data);
    if (!state) return;
    state->name_owned = true;
    try_register(state);
}

// Called when the name is lost or cannot be had; a later name_acquired registers again.
void name_lost(GDBusConnection*, const gchar*, gpointer user_data) {
    StatePtr state = lock_box(user_data);
    if (!state) return;
    state->name_owned = false;
    state->registered = false;
    ++state->register_generation;
}

void connected(GObject*, GAsyncResult* result, gpointer user_data) {
    // Takes back the box made in create, so it is freed on every path out.
    std::unique_ptr<WeakBox> box(static_cast<WeakBox*>(user_data));
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_finish(result, &raw));
    GErrorPtr error(raw);
    StatePtr state = box->lock();
    if (!state || !connection) return;  // no session bus: the program runs on without an icon
    GDBusConnection* conn = connection.get();
    // Both objects share the one parsed node description.
    GDBusNodeInfo* info = node_info();
    state->item_registration = g_dbus_connection_register_object(
        conn, item_path, g_dbus_node_info_lookup_interface(info, "org.kde.StatusNotifierItem"), &item_vtable,
        new_box(state), free_box, nullptr);
    state->menu_registration = g_dbus_connection_register_object(
        conn, menu_path, g_dbus_node_info_lookup_interface(info, "com.canonical.dbusmenu"), &menu_vtable,
        new_box(state), free_box, nullptr);
    // Stored before the check below, so that on failure the destructor still unregisters whichever
    // object did register and closes the connection.
    state->connection = std::move(connection);
    if (!state->item_registration || !state->menu_registration) return;
    // The process id and the per-process counter together keep names distinct across icons and
    // processes.
    state->bus_name =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(next_icon_number.fetch_add(1));
    // The name is requested only after both objects exist, so a host that resolves the name finds
    // them.
    state->own_id = g_bus_own_name_on_connection(conn, state->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                 name_acquired, name_lost, new_box(state), free_box);
    state->watch_id = g_bus_watch_name_on_connection(conn, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     watcher_appeared, watcher_vanished, new_box(state), free_box);
}

}  // namespace

// Reorders each pixel from RGBA to ARGB bytes: 10, 20, 30, 255 becomes 255, 10, 20, 30.
std::vector<uint8_t> tray_argb32(const TrayImage& image) {
    std::vector<uint8_t> out(image.rgba.size());
    // The bound keeps reads inside the buffer; bytes of a trailing partial pixel stay zero.
    for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        out[i] = image.rgba[i + 3];
        out[i + 1] = image.rgba[i];
        out[i + 2] = image.rgba[i + 1];
        out[i + 3] = image.rgba[i + 2];
    }
    return out;
}

// Doubles each underscore, because a single underscore in a dbusmenu label marks an access key:
// "a_b" becomes "a__b" and shows as a_b.
std::string tray_menu_label(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

TrayIcon::TrayIcon(std::shared_ptr<State> state) : state_(std::move(state)) {}

TrayIcon::~TrayIcon() = default;

// Empty until the name has been acquired, and again after it is lost.
std::string TrayIcon::bus_name() const { return state_->name_owned ? state_->bus_name : std::string(); }

// False while connecting, after a refused attempt, and after the watcher or the name is lost.
bool TrayIcon::registered() const { return state_->registered; }

// Validates the settings, then returns at once; the icon appears later, once the async callbacks
// run on the calling thread's default context.
Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TrayIconSettings settings) {
    const TrayImage& image = settings.image;
    // A 16x16 image needs exactly 1024 rgba bytes; any other size, or a zero side, is rejected.
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
        return make_error("ícone da bandeja inválido");
    std::set<std::string> ids;
    for (const TrayMenuEntry& entry : settings.menu) {
        // Empty or repeated ids are rejected because menu events report an entry by its id.
        if (entry.id.empty() || !ids.insert(entry.id).second)
            return make_error("id de menu inválido ou repetido: \"" + entry.id + "\"");
    }

    auto state = std::make_shared<State>();
    state->settings = std::move(settings);
    const char* prgname = g_get_prgname();
    // Falls back to a fixed id when GLib has no program name.
    state->item_id = prgname && *prgname ? prgname : "vantrel";
    state->context = g_main_context_ref_thread_default();

    GError* raw = nullptr;
    // Without a session address nothing is connected: create still succeeds, and the icon never
    // shows.
    const GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    const GErrorPtr error(raw);
    if (address) {
        // A private connection: the icon's objects and name go away with it, and nothing else shares it.
        g_dbus_connection_new_for_address(
            address.get(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, state->cancellable.get(), connected, new_box(state));
    }
    return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(state)));
}

}  // namespace vn::shell
