/*
 * Dispatches page commands by name to handlers that read their arguments from the request's JSON,
 * act on the main window or on live-view web views, and answer through the request's responder. A
 * handler rejects with the reader's message at its first bad argument, in the order it reads them.
 * Live views are found by the label live_view_label derives from a slug, so every command given
 * the same slug reaches the same view.
 */
#include "main/commands.h"

#include <string>
#include <vector>

#include "main/live_view.h"
#include "main/log.h"
#include "main/setup.h"
#include "main/site_data.h"
#include "shell/arguments.h"

namespace vn {

namespace {

using nlohmann::json;

constexpr auto kDetail = shell::ValueDetail::type_and_value;

Result<std::string> read_text(const json& value) { return shell::read_string(value, kDetail); }

Result<double> read_f64(const json& value) { return shell::read_number(value, kDetail, "f64"); }

Result<LiveRect> read_live_rect(const json& value) {
    // A wrong-length array is reported before the type check, with its count: four elements give
    // "invalid length 4, expected struct LiveRect with 5 elements".
    if (value.is_array() && value.size() != 5)
        return make_error("invalid length " + std::to_string(value.size()) +
                          ", expected struct LiveRect with 5 elements");
    // Anything that is neither an array nor an object, such as a number or a string, fails here.
    if (!value.is_array() && !value.is_object()) return shell::invalid_type(value, "struct LiveRect", kDetail);
    // Fields are read in order, so the first one missing or malformed is the one reported.
    static constexpr const char* names[5] = {"slug", "x", "y", "w", "h"};
    // Returns a pointer into value, so value must outlive the read; an array is indexed by
    // position, which the length check above keeps in range, and an object is searched by the
    // matching name.
    auto field = [&](size_t i) -> Result<const json*> {
        if (value.is_array()) return &value[i];
        const json* found = shell::find_arg(value, names[i]);
        if (!found) return make_error(std::string("missing field `") + names[i] + "`");
        return found;
    };
    LiveRect rect;
    const json* slug = VN_TRY(field(0));
    rect.slug = VN_TRY(read_text(*slug));
    // Pointers to the four numeric fields let one loop fill x, y, w and h from positions 1 to 4 of
    // names.
    double* numbers[4] = {&rect.x, &rect.y, &rect.w, &rect.h};
    for (size_t i = 0; i < 4; ++i) {
        const json* number = VN_TRY(field(i + 1));
        *numbers[i] = VN_TRY(read_f64(*number));
    }
    return rect;
}

// The program's commands read their arguments with these (failures show the value too).
Result<std::string> text_arg(const shell::CommandRequest& request, const char* key) {
    return shell::read_arg(request.args, key, request.command, read_text);
}

Result<bool> bool_arg(const shell::CommandRequest& request, const char* key) {
    return shell::read_arg(request.args, key, request.command,
                           [](const json& value) { return shell::read_bool(value, kDetail); });
}

Result<std::vector<std::string>> texts_arg(const shell::CommandRequest& request, const char* key) {
    return shell::read_arg(request.args, key, request.command,
                           [](const json& value) { return shell::read_strings(value, kDetail); });
}

// The web view that made the call.
std::optional<shell::WebviewHandle> invoking_webview(const shell::CommandRequest& request) {
    // A request that carries its web view uses it; otherwise the view is looked up by the window
    // label, which may find none.
    if (request.webview) return request.webview;
    return request.app.get_webview(request.window_label);
}

// Turns a Result<void> into the single answer, handing the failure text to the page on error.
void answer(const shell::CommandRequest& request, const Result<void>& outcome) {
    if (outcome) {
        request.responder.resolve();
    } else {
        request.responder.reject(outcome.error().message);
    }
}

void clear_cache(shell::CommandRequest& request) {
    auto view = invoking_webview(request);
    // The reject call returns void, so return answers and leaves the handler in one statement.
    if (!view) return request.responder.reject(kWebviewNotFound);
    answer(request, view->with_webview(clear_cache_closure));
}

void clear_site_data(shell::CommandRequest& request) {
    auto origins = texts_arg(request, "origins");
    if (!origins) return request.responder.reject(origins.error().message);
    auto view = invoking_webview(request);
    if (!view) return request.responder.reject(kWebviewNotFound);
    // The origins are moved into the closure's own capture, so the closure does not refer to this
    // function's locals.
    answer(request, view->with_webview([origins = std::move(origins).value()](webview::PlatformWebView platform) {
        clear_site_data_closure(origins, platform);
    }));
}

void client_log(shell::CommandRequest& request) {
    const auto msg = text_arg(request, "msg");
    if (!msg) return request.responder.reject(msg.error().message);
    // The page's text gets a prefix that sets it apart from the host's own log lines.
    log_line("[front] " + msg.value());
    request.responder.resolve();
}

void hide_to_tray(shell::CommandRequest& request) {
    auto window = main_window(request.app);
    if (!window) return request.responder.reject(kNoMainWindow);
    // Without a tray host nothing would bring a window back from off screen: it goes to the task bar instead.
    const shell::TrayIcon* tray = request.app.tray();
    if (!tray || !tray->registered()) {
        (void)window->set_skip_taskbar(false);
        return answer(request, window->minimize());
    }
    (void)window->set_skip_taskbar(true);
    // Off screen but shown: the page and its live views keep running.
    answer(request, window->set_position({-32000, -32000}));
}

void open_live_view_command(shell::CommandRequest& request) {
    // The request is captured by value so the spawned task can read its arguments and answer after
    // this function has returned.
    request.app.spawn([request]() {
        const auto slug = text_arg(request, "slug");
        if (!slug) return request.responder.reject(slug.error().message);
        const auto url = text_arg(request, "url");
        if (!url) return request.responder.reject(url.error().message);
        const auto muted = bool_arg(request, "muted");
        if (!muted) return request.responder.reject(muted.error().message);
        answer(request, open_live_view(request.app, slug.value(), url.value(), muted.value()));
    });
}

void set_live_view_rects(shell::CommandRequest& request) {
    // read_live_rects is all or nothing, so one bad rectangle rejects the whole batch and no view
    // moves.
    const auto rects = shell::read_arg(request.args, "rects", request.command, read_live_rects);
    if (!rects) return request.responder.reject(rects.error().message);
    // The moves are not waited for; answering first keeps the page's frame from queueing behind them.
    request.responder.resolve();
    for (const LiveRect& rect : rects.value()) {
        auto view = request.app.get_webview(live_view_label(rect.slug));
        // Slugs with no open view are skipped without error, and a failed move is ignored.
        if (!view) continue;
        (void)view->set_bounds(clamp_live_rect(rect));
    }
}

void close_live_view(shell::CommandRequest& request) {
    const auto slug = text_arg(request, "slug");
    if (!slug) return request.responder.reject(slug.error().message);
    const std::string label = live_view_label(slug.value());
    auto view = request.app.get_webview(label);
    // Closing a slug that has no view succeeds, so repeated closes from the page do not fail.
    if (!view) return request.responder.resolve();
    auto closed = view->close();
    if (!closed) return request.responder.reject(closed.error().message);
    log_line("[live-view] fechada " + label);
    request.responder.resolve();
}

void live_view_set_muted(shell::CommandRequest& request) {
    const auto slug = text_arg(request, "slug");
    if (!slug) return request.responder.reject(slug.error().message);
    const auto muted = bool_arg(request, "muted");
    if (!muted) return request.responder.reject(muted.error().message);
    auto view = request.app.get_webview(live_view_label(slug.value()));
    // Unlike closing, changing the mute of a missing view is a failure.
    if (!view) return request.responder.reject(kWebviewMissing);
    // Answered once the browser holds the new state for the channel page's later loads too: a reload or a
    // navigation right after the answer must not start from the state before.
    auto handed = view->with_webview([responder = request.responder, m = muted.value()](webview::PlatformWebView p) {
        // The answer comes from set_live_view_muted's report through the copied responder, not
        // from the hand-over itself.
        set_live_view_muted(p, m, [responder](const Result<void>& outcome) {
            if (outcome) return responder.resolve();
            responder.reject(outcome.error().message);
        });
    });
    // Only a failed hand-over answers here; a successful one leaves the answer to the callback
    // above.
    if (!handed) request.responder.reject(handed.error().message);
}

void reload_live_view(shell::CommandRequest& request) {
    const auto slug = text_arg(request, "slug");
    if (!slug) return request.responder.reject(slug.error().message);
    auto view = request.app.get_webview(live_view_label(slug.value()));
    if (!view) return request.responder.reject(kWebviewMissing);
    answer(request, view->reload());
}

// Closes each web view whose label starts with the live-view prefix, ignoring close failures, and
// always resolves.
void close_all_live_views(shell::CommandRequest& request) {
    for (const shell::WebviewHandle& view : request.app.webviews())
        if (view.label().starts_with(kLiveViewPrefix)) (void)view.close();
    request.responder.resolve();
}

using Command = void (*)(shell::CommandRequest&);

// Pairs a command name with its handler; the table is searched in order and the first match runs.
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

Result<std::vector<LiveRect>> read_live_rects(const json& value) {
    // A non-array fails before anything is read; an empty array gives an empty list.
    if (!value.is_array()) return shell::invalid_type(value, "a sequence", kDetail);
    std::vector<LiveRect> rects;
    rects.reserve(value.size());
    // VN_TRY returns the first element's failure from this function, and the rectangles already
    // read are dropped.
    for (const auto& element : value) rects.push_back(VN_TRY(read_live_rect(element)));
    return rects;
}

// The matching handler answers the request itself; the return value only says whether the name was
// known.
bool invoke_handler(shell::CommandRequest& request) {
    for (const Entry& entry : commands) {
        if (request.command != entry.name) continue;
        entry.run(request);
        return true;
    }
    return false;
}

}  // namespace vn
