/*
 * Routes calls from a page's binding and carries answers and events back to one execution context.
 * on_binding accepts only the main-frame default context on the local origin, parses the message,
 * and wraps the reply in a Responder bound to that context. route_command sends "plugin:" names
 * through the capability check, then to a plugin via dispatch_command or to run_shell_command; the
 * program's own commands are served only to the main window. emit_on_main delivers an event to
 * each context that listens for it and prunes listeners whose document is gone.
 */
#include "shell/command_router.h"

#include "base/main_thread.h"
#include "shell/bridge.h"
#include "shell/capabilities.h"
#include "shell/registry.h"
#include "shell/shell_commands.h"

namespace vn::shell {

using nlohmann::json;

namespace {

void answer(std::weak_ptr<WebviewEntry> weak, int context_id, uint64_t id, bool ok, const json& payload) {
    // The entry is held weakly, so a pending answer does not keep a closed web view alive. An
    // answer whose view has since closed is dropped.
    auto deliver = [weak, context_id, args = json::array({id, ok, payload})] {
        auto e = weak.lock();
        if (e && e->view && !e->view->is_closed())
            e->view->call_in_context(context_id, std::string(kReplyFunction), args);
    };
    // The web view is driven from the main thread only, so an answer produced elsewhere is posted
    // there.
    if (is_main_thread()) {
        deliver();
    } else {
        post(deliver);
    }
}

void route_command(const std::shared_ptr<AppState>& app, const std::shared_ptr<WebviewEntry>& entry, int context_id,
                   CommandRequest& request) {
    // Copies: a handler may take the request's parts for later.
    const std::string command = request.command;
    const std::string window_label = request.window_label;
    const Responder responder = request.responder;
    if (auto shell_name = split_shell_command(command)) {
        // A child web view is never the main window's page, whatever it shows.
        auto allowed =
            app->context.capabilities.check(shell_name->group, shell_name->command,
                                            CallerContext{true, entry->is_window ? window_label : entry->label});
        if (!allowed) return responder.reject(allowed.error().message);
        // A group named after a plugin goes to the plugin dispatcher; any other allowed group is
        // one of the shell's own.
        bool is_plugin = false;
        for (const auto& p : app->plugins)
            if (p.name == shell_name->group) is_plugin = true;
        if (is_plugin) {
            // The call is rejected only when nothing took it and no answer was sent, so a handler
            // that has already answered is never contradicted.
            if (!dispatch_command(AppHandle(app), request) && !responder.answered())
                responder.reject(command + " is not available in this shell");
            return;
        }
        return run_shell_command(ShellCall{app, entry, context_id, *shell_name, request.args, responder});
    }
    // The program's own commands serve the main window's page only.
    if (window_label != kMainWindowLabel || !entry->is_window)
        return responder.reject("command " + command + " not allowed on window \"" + window_label + "\"");
    if (!dispatch_command(AppHandle(app), request) && !responder.answered())
        responder.reject("command " + command + " not found");
}

}  // namespace

// The page's address ended up elsewhere (a link, a redirect): it is no longer one of the program's pages.
bool is_own_page_context(const WebviewEntry& entry, const webview::ExecutionContextInfo& ctx) {
    // Calls from child frames, from other execution contexts, or after the main frame has
    // navigated away from the local origin all fail this test.
    return entry.view && ctx.is_default && ctx.frame_id == entry.view->main_frame_id() && ctx.origin == kLocalOrigin;
}

void on_binding(const std::weak_ptr<AppState>& weak_app, const std::shared_ptr<webview::ShellWebView>& view,
                const webview::ExecutionContextInfo& ctx, const std::string& payload) {
    auto app = weak_app.lock();
    if (!app) return;
    auto entry = entry_of(app, view.get());
    // A call from an unknown view or from a context that is not the program's own is ignored with
    // no answer.
    if (!entry || !is_own_page_context(*entry, ctx)) return;
    auto msg = parse_bridge_message(payload);
    if (!msg) {
        // An answer needs the call's id; a message without one is dropped.
        json j = parse_page_json(payload);
        // Even a malformed message is answered when it carries a valid id, so the page's pending
        // promise is settled.
        if (j.is_object() && j.contains("id") && j["id"].is_number_unsigned() && j["id"].get<uint64_t>() != 0)
            answer(entry, ctx.id, j["id"].get<uint64_t>(), false, msg.error().message);
        return;
    }
    const uint64_t id = msg.value().id;
    std::weak_ptr<WebviewEntry> weak_entry = entry;
    int context_id = ctx.id;
    Responder responder(
        [weak_entry, context_id, id](bool ok, json reply) { answer(weak_entry, context_id, id, ok, reply); });
    const std::string& command = msg.value().command;
    CommandRequest request;
    request.command = command;
    request.args = msg.value().args;
    // A child web view reports its parent's label here, while route_command checks capabilities
    // against the child's own label.
    request.window_label = entry->window_label();
    request.webview = WebviewHandle(app, entry);
    request.app = AppHandle(app);
    request.responder = responder;

    // A handler that throws on odd arguments fails its call, never the host.
    try {
        route_command(app, entry, context_id, request);
    } catch (const std::exception& e) {
        responder.reject(std::string("command ") + command + " failed: " + e.what());
    } catch (...) {
        responder.reject("command " + command + " failed");
    }
}

void emit_on_main(const std::shared_ptr<AppState>& app, const std::string& event, const json& payload) {
    std::vector<std::shared_ptr<WebviewEntry>> entries;
    {
        std::lock_guard lock(app->webviews->mu);
        entries = app->webviews->entries;
    }
    // The script is built once and reused for every listening context.
    std::string script = event_script(event, payload);
    for (auto& e : entries) {
        if (!e->view || e->view->is_closed()) continue;
        for (auto it = e->listeners.begin(); it != e->listeners.end();) {
            auto ctx = e->view->context(it->first);
            // A listener of a document that is gone goes with it.
            if (!ctx || !is_own_page_context(*e, *ctx)) {
                it = e->listeners.erase(it);
                continue;
            }
            // Only contexts whose set contains this event run the script; the others are kept but
            // skipped.
            if (it->second.count(event)) e->view->evaluate_in_context(it->first, script);
            ++it;
        }
    }
}

}  // namespace vn::shell
