// A private session bus for tests: a stand-in tray host (a StatusNotifierWatcher) and calls that keep the
// main context running while they wait, since the item answers on this thread.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/loop.h"

namespace vn::test {

// The reply of one call: value holds the reply tuple and stays null when the call failed, with
// error then holding the GError's message; the destructor drops the reference that
// g_dbus_connection_call_finish handed over.
struct CallResult {
    GVariant* value = nullptr;  // owned
    std::string error;
    ~CallResult() {
        if (value) g_variant_unref(value);
    }
};

// An asynchronous call that iterates the main context meanwhile, since the item answers on this thread.
inline std::unique_ptr<CallResult> call(GDBusConnection* conn, const std::string& dest, const char* path,
                                        const char* iface, const char* method, GVariant* params) {
    // The flag and ctx live on this frame and the callback writes through them, so the wait below
    // has to last until the callback has run.
    auto out = std::make_unique<CallResult>();
    bool done = false;
    struct Ctx {
        CallResult* out;
        bool* done;
    } ctx{out.get(), &done};
    // A floating params is consumed by the call, so callers can pass a fresh g_variant_new(...)
    // without unreffing it.
    g_dbus_connection_call(
        conn, dest.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* c = static_cast<Ctx*>(data);
            GError* err = nullptr;
            // On failure this stays null and err carries the reason, so a failed call has an empty
            // value and a non-empty error.
            c->out->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
            if (err) {
                c->out->error = err->message;
                g_error_free(err);
            }
            *c->done = true;
        },
        &ctx);
    // The 25 s wait outlasts the call's own 20000 ms timeout, so a silent peer comes back as a
    // timeout error text in the result.
    EXPECT_TRUE(run_until([&] { return done; }, std::chrono::seconds(25)));
    return out;
}

// The stand-in tray host: owns the watcher name and records every registered item.
class FakeWatcher {
public:
    // The object is registered before the name is owned, so a client that sees the watcher name
    // already finds the object behind it.
    explicit FakeWatcher(GDBusConnection* conn) : conn_(conn) {
        static const char* xml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <property name="ProtocolVersion" type="i" access="read"/>
      <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    </interface></node>)xml";
        info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               GDBusMethodInvocation* inv, gpointer self) {
                // The interface has one method, so every method call is taken as
                // RegisterStatusNotifierItem; "(&s)" borrows the string from params, and push_back
                // copies it into items.
                const gchar* service = nullptr;
                g_variant_get(params, "(&s)", &service);
                static_cast<FakeWatcher*>(self)->items.push_back(service);
                g_dbus_method_invocation_return_value(inv, nullptr);
            },
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**,
               gpointer self) -> GVariant* {
                std::string p = prop;
                // Fixed answers: a host is always registered and the protocol version is 0; any
                // other property gets the item list.
                if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
                if (p == "ProtocolVersion") return g_variant_new_int32(0);
                std::vector<const char*> names;
                for (auto& s : static_cast<FakeWatcher*>(self)->items) names.push_back(s.c_str());
                // The items in registration order, duplicates included; no items gives an empty
                // array.
                return g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
            },
            nullptr,
            {}};
        // The XML above holds one interface, so interfaces[0] is the watcher's.
        reg_ = g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this,
                                                 nullptr, nullptr);
        own_ = g_bus_own_name_on_connection(
            conn_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeWatcher*>(self)->owned = true; },
            nullptr, this, nullptr);
        // The name-acquired callback runs on the main context, so the context has to be iterated
        // for owned to turn true.
        EXPECT_TRUE(run_until([&] { return owned; }));
    }
    ~FakeWatcher() {
        g_bus_unown_name(own_);
        g_dbus_connection_unregister_object(conn_, reg_);
        g_dbus_node_info_unref(info_);
        // Let the bus see the name go before the next test starts.
        g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
    }
    std::vector<std::string> items;
    bool owned = false;

private:
    GDBusConnection* conn_;
    GDBusNodeInfo* info_;
    guint reg_ = 0;
    guint own_ = 0;
};

// A private session bus of Debian's dbus-daemon, started once per test suite.
inline GTestDBus* private_bus_up() {
    // g_test_dbus_up also points DBUS_SESSION_BUS_ADDRESS at the private bus, which is the address
    // new_connection later reads.
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    return bus;
}

// The pointer is taken by reference and nulled, so a second call does nothing.
inline void private_bus_down(GTestDBus*& bus) {
    if (bus == nullptr) return;
    g_test_dbus_down(bus);
    g_object_unref(bus);
    bus = nullptr;
}

// A connection of its own rather than the shared session singleton; the message-bus flag makes it
// say Hello, so it gets a unique name and can own names. The caller owns it.
inline GDBusConnection* new_connection() {
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    EXPECT_NE(address, nullptr);
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    g_free(address);
    EXPECT_NE(conn, nullptr) << (err ? err->message : "");
    return conn;
}

}  // namespace vn::test
