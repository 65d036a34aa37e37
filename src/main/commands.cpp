#include "main/commands.h"

#include <string>
#include <vector>

#include "main/live_view.h"
#include "main/log.h"
#include "main/setup.h"
#include "main/site_data.h"
#include "shell/bridge.h"

namespace vn {

namespace {

using nlohmann::json;

// The window shell's own text for a web view that is gone.
constexpr const char* kWebviewNotFound = "webview not found";

// A malformed argument: its key and the reader's reason.
struct ArgumentError {
    std::string key;
    std::string reason;
};

// A JSON value described the way the reader's reasons name it.
std::string describe(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean `" + value.dump() + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case json::value_t::string: return "string " + value.dump();
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

[[noreturn]] void invalid_type(const json& value, std::string_view expected) {
    throw ArgumentReason{"invalid type: " + describe(value) + ", expected " + std::string(expected)};
}

std::string read_text(const json& value) {
    if (!value.is_string()) invalid_type(value, "a string");
    return value.get<std::string>();
}

double read_number(const json& value) {
    if (!value.is_number()) invalid_type(value, "f64");
    return value.get<double>();
}

LiveRect read_live_rect(const json& value) {
    LiveRect rect;
    if (value.is_array()) {
        if (value.size() != 5)
            throw ArgumentReason{"invalid length " + std::to_string(value.size()) +
                                 ", expected struct LiveRect with 5 elements"};
        rect.slug = read_text(value[0]);
        rect.x = read_number(value[1]);
        rect.y = read_number(value[2]);
        rect.w = read_number(value[3]);
        rect.h = read_number(value[4]);
        return rect;
    }
    if (!value.is_object()) invalid_type(value, "struct LiveRect");
    auto field = [&](const char* name) -> const json& {
        auto it = value.find(name);
        if (it == value.end()) throw ArgumentReason{std::string("missing field `") + name + "`"};
        return *it;
    };
    rect.slug = read_text(field("slug"));
    rect.x = read_number(field("x"));
    rect.y = read_number(field("y"));
    rect.w = read_number(field("w"));
    rect.h = read_number(field("h"));
    return rect;
}

const json& arg(const json& args, const char* key) {
    if (args.is_object()) {
        auto it = args.find(key);  // exact: a key written with another case is missing
        if (it != args.end()) return *it;
    }
    throw ArgumentError{key, std::string("missing required key ") + key};
}

// Reads one argument with a reader of JSON values, naming the key when the value is malformed.
template <typename Reader>
auto read_arg(const json& args, const char* key, Reader reader) {
    const json& value = arg(args, key);
    try {
        return reader(value);
    } catch (const ArgumentReason& reason) {
        throw ArgumentError{key, reason.text};
    }
}

std::string text_arg(const json& args, const char* key) { return read_arg(args, key, read_text); }

bool bool_arg(const json& args, const char* key) {
    return read_arg(args, key, [](const json& value) {
        if (!value.is_boolean()) invalid_type(value, "a boolean");
        return value.get<bool>();
    });
}

std::vector<std::string> texts_arg(const json& args, const char* key) {
    return read_arg(args, key, [](const json& value) {
        if (!value.is_array()) invalid_type(value, "a sequence");
        std::vector<std::string> out;
        out.reserve(value.size());
        for (const json& element : value) out.push_back(read_text(element));
        return out;
    });
}

std::vector<LiveRect> rects_arg(const json& args, const char* key) { return read_arg(args, key, read_live_rects); }

// The web view that made the call.
std::optional<shell::Webview> invoking_webview(const shell::CommandRequest& request) {
    if (request.webview) return request.webview;
    return request.app.get_webview(request.window_label);
}

void answer(const shell::CommandRequest& request, const shell::Result<void>& outcome) {
    if (outcome) {
        request.responder.resolve();
    } else {
        request.responder.reject(outcome.error().message);
    }
}

void clear_cache(shell::CommandRequest& request) {
    auto view = invoking_webview(request);
    if (!view) return request.responder.reject(kWebviewNotFound);
    answer(request, view->with_webview(clear_cache_closure));
}

void clear_site_data(shell::CommandRequest& request) {
    auto origins = texts_arg(request.args, "origins");
    auto view = invoking_webview(request);
    if (!view) return request.responder.reject(kWebviewNotFound);
    answer(request, view->with_webview([origins = std::move(origins)](webview::PlatformWebView platform) {
        clear_site_data_closure(origins, platform);
    }));
}

void client_log(shell::CommandRequest& request) {
    const std::string msg = text_arg(request.args, "msg");
    log_line("[front] " + msg);
    request.responder.resolve();
}

void hide_to_tray(shell::CommandRequest& request) {
    auto window = main_window(request.app);
    if (!window) return request.responder.reject(kNoMainWindow);
    (void)window->set_skip_taskbar(true);
    // Off screen but shown: the page and its live views keep running.
    answer(request, window->set_position({-32000, -32000}));
}

void open_live_view_command(shell::CommandRequest& request) {
    request.app.spawn([request]() {
        try {
            const std::string slug = text_arg(request.args, "slug");
            const std::string url = text_arg(request.args, "url");
            const bool muted = bool_arg(request.args, "muted");
            answer(request, open_live_view(request.app, slug, url, muted));
        } catch (const ArgumentError& error) {
            request.responder.reject(shell::invalid_args_text(error.key, request.command, error.reason));
        }
    });
}

void set_live_view_rects(shell::CommandRequest& request) {
    const std::vector<LiveRect> rects = rects_arg(request.args, "rects");
    for (const LiveRect& rect : rects) {
        auto view = request.app.get_webview(live_view_label(rect.slug));
        if (!view) continue;
        const LiveBounds b = clamp_live_rect(rect);
        (void)view->set_bounds({b.x, b.y, b.w, b.h});
    }
    request.responder.resolve();
}

void close_live_view(shell::CommandRequest& request) {
    const std::string label = live_view_label(text_arg(request.args, "slug"));
    auto view = request.app.get_webview(label);
    if (!view) return request.responder.resolve();
    auto closed = view->close();
    if (!closed) return request.responder.reject(closed.error().message);
    log_line("[live-view] fechada " + label);
    request.responder.resolve();
}

void live_view_set_muted(shell::CommandRequest& request) {
    const std::string label = live_view_label(text_arg(request.args, "slug"));
    const bool muted = bool_arg(request.args, "muted");
    auto view = request.app.get_webview(label);
    if (!view) return request.responder.reject(kWebviewMissing);
    // Later loads of the channel page keep this state too; should the view be gone, the eval says so.
    (void)view->with_webview([muted](webview::PlatformWebView platform) { keep_mute_on_load(platform, muted); });
    answer(request, view->eval(mute_script(muted)));
}

void reload_live_view(shell::CommandRequest& request) {
    auto view = request.app.get_webview(live_view_label(text_arg(request.args, "slug")));
    if (!view) return request.responder.reject(kWebviewMissing);
    answer(request, view->reload());
}

void close_all_live_views(shell::CommandRequest& request) {
    for (const shell::Webview& view : request.app.webviews())
        if (view.label().starts_with(kLiveViewPrefix)) (void)view.close();
    request.responder.resolve();
}

using Command = void (*)(shell::CommandRequest&);

struct Entry {
    std::string_view name;
    Command run;
};

// The commands in the order their names are compared.
const Entry commands[] = {
    {"clear_cache", clear_cache},
    {"clear_site_data", clear_site_data},
    {"client_log", client_log},
    {"hide_to_tray", hide_to_tray},
    {"open_live_view", open_live_view_command},
    {"set_live_view_rects", set_live_view_rects},
    {"close_live_view", close_live_view},
    {"live_view_set_muted", live_view_set_muted},
    {"reload_live_view", reload_live_view},
    {"close_all_live_views", close_all_live_views},
};

}  // namespace

std::vector<LiveRect> read_live_rects(const json& value) {
    if (!value.is_array()) invalid_type(value, "a sequence");
    std::vector<LiveRect> rects;
    rects.reserve(value.size());
    for (const auto& element : value) rects.push_back(read_live_rect(element));
    return rects;
}

bool invoke_handler(shell::CommandRequest& request) {
    for (const Entry& entry : commands) {
        if (request.command != entry.name) continue;
        try {
            entry.run(request);
        } catch (const ArgumentError& error) {
            request.responder.reject(shell::invalid_args_text(error.key, entry.name, error.reason));
        }
        return true;
    }
    return false;
}

}  // namespace vn
