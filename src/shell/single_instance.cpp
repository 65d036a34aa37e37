#include "shell/single_instance.h"

#include <utility>

namespace vn::shell {

SingleInstance::SingleInstance(std::function<void()> on_second_start) : on_second_start_(std::move(on_second_start)) {}

SingleInstance::~SingleInstance() {
    if (app_) release();
}

InstanceClaim SingleInstance::claim(const std::string& app_id) {
    if (app_ || !g_application_id_is_valid(app_id.c_str())) return InstanceClaim::unchecked;
    app_.reset(g_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    g_signal_connect(app_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                         auto* instance = static_cast<SingleInstance*>(self);
                         if (instance->on_second_start_) instance->on_second_start_();
                     }),
                     this);
    if (!g_application_register(app_.get(), nullptr, nullptr)) {
        // A running instance that does not answer on the bus: the profile's lock decides.
        app_.reset();
        return InstanceClaim::unchecked;
    }
    GDBusConnection* bus = g_application_get_dbus_connection(app_.get());
    // GLib carries on without uniqueness when there is no session bus.
    if (!bus) return InstanceClaim::unchecked;
    // The program outlives a bus daemon that goes away (GLib's shared connection would end the process).
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    if (!g_application_get_is_remote(app_.get())) return InstanceClaim::first;
    g_application_activate(app_.get());
    // The call is sent without waiting for an answer: it must be out before this process ends.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return InstanceClaim::handed_over;
}

void SingleInstance::release() {
    if (!app_ || g_application_get_is_remote(app_.get())) return;
    GDBusConnection* bus = g_application_get_dbus_connection(app_.get());
    if (!bus) return;
    // The answer says nothing the program acts on; the call is made for its effect.
    const GVariantPtr reply(
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "ReleaseName", g_variant_new("(s)", g_application_get_application_id(app_.get())),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
}

}  // namespace vn::shell
