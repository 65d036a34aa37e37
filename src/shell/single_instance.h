// One running program per desktop session: a later start asks the running one to show itself and ends.
#pragma once

#include <functional>
#include <string>

#include <gio/gio.h>

#include "base/glib_ptr.h"

namespace vn::shell {

enum class InstanceClaim {
    // This process is the program's one instance on the session bus.
    first,
    // Another instance runs and has been asked to show itself; this process should end without touching
    // anything of it.
    handed_over,
    // No session bus, or no answer on it: nothing but the browser profile's lock keeps a second instance out.
    unchecked,
};

// The program's application id on the session bus (GLib's GApplication uniqueness).
class SingleInstance {
public:
    // on_second_start runs on the main thread each time a later start asks this instance to show itself.
    explicit SingleInstance(std::function<void()> on_second_start);
    // Gives the name up.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Claims app_id; once, on the main thread, before its loop runs. Waits for the running instance's answer
    // when there is one.
    InstanceClaim claim(const std::string& app_id);

    // Gives the name up at once, so that a new process started right after (a restart) is the first
    // instance, not one that asks this ending one to show itself.
    void release();

private:
    GObjectPtr<GApplication> app_;
    std::function<void()> on_second_start_;
};

}  // namespace vn::shell
