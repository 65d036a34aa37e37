/*
 * Runs page calls to the shell's plugin commands, which are looked up by group and command in a
 * fixed table. Each handler reads its arguments with the arg_ helpers and rejects the call on the
 * first one that is missing or of the wrong type. On success it answers through the call's
 * responder. Window commands find their target through window_label_arg and on_window, so a
 * missing "label" means the caller's own window. Commands not in the table are rejected by
 * run_shell_command.
 */
#include "shell/shell_commands.h"

#include <string_view>
#include <utility>

#include "base/text.h"
#include "shell/arguments.h"
#include "shell/command_router.h"
#include "shell/registry.h"

namespace vn::shell {

using nlohmann::json;

namespace {

// Builds the name used in error messages: group "window" and command "close" give
// "plugin:window|close".
std::string full_name(const ShellCall& call) { return "plugin:" + call.name.group + "|" + call.name.command; }

void answer(const ShellCall& call, const Result<void>& outcome) {
    // Turns a Result<void> into a resolve, or into a reject carrying the error's message.
    if (outcome) return call.responder.resolve();
    call.responder.reject(outcome.error().message);
}

// ---- event

void listen(const ShellCall& call) {
    auto event = arg_string(call.args, "event", full_name(call));
    if (!event) return call.responder.reject(event.error().message);
    auto handler = arg_integer(call.args, "handler", full_name(call));
    if (!handler) return call.responder.reject(handler.error().message);
    // Listeners are recorded per execution context of the caller as a set of event names, so
    // listening twice to one event records it once. The page's handler id is sent back as the
    // result.
    call.caller->listeners[call.context_id].insert(event.value());
    call.responder.resolve(handler.value());
}

void unlisten(const ShellCall& call) {
    // Only the event argument is checked for being a string before the call resolves.
    auto event = arg_string(call.args, "event", full_name(call));
    if (!event) return call.responder.reject(event.error().message);
    // Listeners are kept per event name; the page drops its own handler first.
    call.responder.resolve();
}

void emit(const ShellCall& call) {
    auto event = arg_string(call.args, "event", full_name(call));
    if (!event) return call.responder.reject(event.error().message);
    // A missing payload is sent as JSON null. emit_on_main reaches every listening local page, the
    // caller's own included.
    emit_on_main(call.app, event.value(), call.args.value("payload", json()));
    call.responder.resolve();
}

// ---- app

void app_version(const ShellCall& call) { call.responder.resolve(call.app->context.package_info.version.to_string()); }
void app_name(const ShellCall& call) { call.responder.resolve(call.app->context.package_info.name); }
void app_identifier(const ShellCall& call) { call.responder.resolve(call.app->context.config.identifier); }

// ---- window

// The window a window command acts on: the one named by "label", else the caller's own.
Result<std::string> window_label_arg(const ShellCall& call) {
    // Only a missing key falls back to the caller's window. A "label" that is present but not a
    // string fails through arg_string.
    if (!call.args.contains("label")) return call.caller->window_label();
    return arg_string(call.args, "label", full_name(call));
}

// Runs `act` on the window the command names; fails the call when the label is malformed or names none.
template <typename Act>
void on_window(const ShellCall& call, Act act) {
    auto label = window_label_arg(call);
    if (!label) return call.responder.reject(label.error().message);
    // get_webview_window gives an empty result for an unknown label, and the call is then rejected
    // with that label.
    auto target = AppHandle(call.app).get_webview_window(label.value());
    if (!target) return call.responder.reject("window not found: " + label.value());
    act(*target);
}

void get_all_windows(const ShellCall& call) { call.responder.resolve(labels(call.app, Which::windows)); }
void close_window(const ShellCall& call) {
    // Resolves or rejects with the outcome of the close request itself.
    on_window(call, [&](const WebviewHandle& w) { answer(call, w.close()); });
}
void focus_window(const ShellCall& call) {
    on_window(call, [&](const WebviewHandle& w) { answer(call, w.set_focus()); });
}
void window_title(const ShellCall& call) {
    on_window(call, [&](const WebviewHandle& w) { call.responder.resolve(w.title()); });
}
void window_is_visible(const ShellCall& call) {
    on_window(call, [&](const WebviewHandle&) { call.responder.resolve(true); });
}
void window_scale_factor(const ShellCall& call) {
    on_window(call, [&](const WebviewHandle&) { call.responder.resolve(1.0); });
}
void window_inner_size(const ShellCall& call) {
    on_window(call, [&](const WebviewHandle& w) {
        // The size and position both come from the web view's bounds rectangle, width/height and
        // x/y respectively.
        Rect b = w.bounds();
        call.responder.resolve(json{{"width", b.width}, {"height", b.height}});
    });
}
void window_outer_position(const ShellCall& call) {
    on_window(call, [&](const WebviewHandle& w) {
        Rect b = w.bounds();
        call.responder.resolve(json{{"x", b.x}, {"y", b.y}});
    });
}

// ---- webview

// A window that the page opens shows a web page: never a local file, inline data, script or one of the
// browser's own pages. An address without a scheme names one of the program's own pages.
bool is_web_address(const std::string& url) {
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto scheme_char = [&](char c) { return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; };
    size_t n = 0;
    while (n < url.size() && scheme_char(url[n])) ++n;
    const bool has_scheme = n > 0 && n < url.size() && url[n] == ':' && alpha(url[0]);
    const std::string scheme = ascii_lowercase(std::string_view(url).substr(0, n));
    if (has_scheme && scheme != "http" && scheme != "https") return false;
    const std::string loaded = ascii_lowercase(resolve_page_url(url));
    return loaded.starts_with("http://") || loaded.starts_with("https://");
}

void get_all_webviews(const ShellCall& call) { call.responder.resolve(labels(call.app, Which::all)); }

void create_webview_window(const ShellCall& call) {
    const std::string full = full_name(call);
    auto options = arg_value(call.args, "options", full);
    if (!options) return call.responder.reject(options.error().message);
    const json& o = options.value();
    // Label and url are required strings inside the "options" object; any other part of the call's
    // arguments is ignored.
    auto label = arg_string(o, "label", full);
    if (!label) return call.responder.reject(label.error().message);
    auto url = arg_string(o, "url", full);
    if (!url) return call.responder.reject(url.error().message);
    WebviewWindowSettings s;
    s.label = label.value();
    s.url = url.value();
    // The other options may be left out; one that is given must have its type.
    auto given = [&](const char* key) { return o.contains(key) && !o[key].is_null(); };
    if (given("title")) {
        auto v = arg_string(o, "title", full);
        if (!v) return call.responder.reject(v.error().message);
        s.title = v.value();
    }
    // Each pair binds an option key to the settings field it fills, so one loop reads both numbers
    // and rejects on the first bad one.
    for (auto [key, field] : {std::pair{"width", &s.width}, std::pair{"height", &s.height}}) {
        if (!given(key)) continue;
        auto v = arg_number(o, key, full);
        if (!v) return call.responder.reject(v.error().message);
        *field = v.value();
    }
    for (auto [key, field] : {std::pair{"resizable", &s.resizable}, std::pair{"focus", &s.focused}}) {
        if (!given(key)) continue;
        auto v = arg_bool(o, key, full);
        if (!v) return call.responder.reject(v.error().message);
        *field = v.value();
    }
    // The address is checked only after every option has parsed, so a bad option is reported
    // before a refused address.
    if (!is_web_address(s.url))
        return call.responder.reject(full + ": only http and https addresses can be opened in a window");
    // new_window raises the size to the minimum inner size, if the settings have one.
    auto created = create_and_register(call.app, new_window(s));
    if (!created) return call.responder.reject(created.error().message);
    call.responder.resolve();
}

struct Entry {
    std::string_view group;
    std::string_view command;
    void (*run)(const ShellCall&);
};

// Looked up by a linear scan in order. "emit_to" runs the same handler as "emit".
const Entry commands[] = {
    {"event", "listen", listen},
    {"event", "unlisten", unlisten},
    {"event", "emit", emit},
    {"event", "emit_to", emit},
    {"app", "version", app_version},
    {"app", "name", app_name},
    {"app", "identifier", app_identifier},
    {"window", "get_all_windows", get_all_windows},
    {"window", "close", close_window},
    {"window", "set_focus", focus_window},
    {"window", "title", window_title},
    {"window", "is_visible", window_is_visible},
    {"window", "scale_factor", window_scale_factor},
    {"window", "inner_size", window_inner_size},
    {"window", "outer_position", window_outer_position},
    {"webview", "get_all_webviews", get_all_webviews},
    {"webview", "create_webview_window", create_webview_window},
};

}  // namespace

void run_shell_command(const ShellCall& call) {
    for (const Entry& entry : commands) {
        // The handler answers the call itself, so this returns at once.
        if (entry.group == call.name.group && entry.command == call.name.command) return entry.run(call);
    }
    // A window command reads its label before anything else, known to this shell or not.
    if (call.name.group == "window") {
        // For an unknown window command, a malformed label is rejected with the label error
        // instead of the not-available message: "window|maximize" with label 5 reports the bad
        // label.
        auto label = window_label_arg(call);
        if (!label) return call.responder.reject(label.error().message);
    }
    call.responder.reject(full_name(call) + " is not available in this shell");
}

}  // namespace vn::shell
