/*
 * Implements the updater plugin's two commands: check asks each configured endpoint in turn for a
 * manifest newer than the running version, and download_and_install downloads, verifies and hands
 * over a checked update. The handler and the tasks it starts share one UpdaterState through a
 * shared_ptr. Checked manifests are stored under rising handles, an installing flag allows one
 * install at a time, versions that failed hand-over are remembered, and a task count lets stop()
 * wait. Work runs through AppHandle::spawn; a check resolves with update_answer, and an install
 * either ends the program or rejects.
 */
#include "updater/updater.h"

#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "base/main_thread.h"
#include "shell/arguments.h"
#include "updater/minisign.h"
#include "updater/update_installer.h"
#include "updater/update_transfer.h"

namespace vn::updater {

using shell::AppHandle;
using shell::arg_integer;
using shell::arg_string;
using shell::CommandRequest;
using shell::compare_semver;
using shell::Responder;

using nlohmann::json;

namespace {

// Named in the argument readers' error messages.
constexpr const char* kDownloadAndInstall = "plugin:updater|download_and_install";
// Updates a page may still refer to; older handles are forgotten.
constexpr std::size_t kKeptUpdates = 16;
// How long the end of the program waits for transfers to see the stop.
constexpr std::chrono::seconds kStopWait{5};

// An unset variable gives an empty text, which downstream means the default.
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Follows TransferSettings' field order: CA file, connect routes, connect timeout, low-speed time,
// deadline.
TransferSettings transfer_settings(const UpdaterSettings& s, std::chrono::milliseconds deadline) {
    return TransferSettings{s.hooks.ca_file, s.hooks.connect_to, s.limits.connect_timeout, s.limits.low_speed_time,
                            deadline};
}

bool is_https(const std::string& url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
}

// The endpoint with its placeholders filled in, written plainly or percent-encoded; the package this build
// takes is the Debian one for Linux on x86-64.
std::string endpoint_address(std::string address, const SemVer& current) {
    const std::pair<std::string_view, std::string> values[] = {
        {"current_version", current.to_string()}, {"target", "linux"}, {"arch", "x86_64"}, {"bundle_type", "deb"}};
    for (const auto& [name, value] : values) {
        // Each name is tried as "{{name}}" and as its percent-encoded form:
        // "/{{target}}/%7B%7Barch%7D%7D" becomes "/linux/x86_64".
        for (const std::string& placeholder :
             {"{{" + std::string(name) + "}}", "%7B%7B" + std::string(name) + "%7D%7D"}) {
            // The search goes on past the inserted value, so a value that itself contains the
            // placeholder is not replaced again.
            for (auto at = address.find(placeholder); at != std::string::npos;
                 at = address.find(placeholder, at + value.size()))
                address.replace(at, placeholder.size(), value);
        }
    }
    return address;
}

// Gives none on a 204 answer or when the announced version is not newer.
Result<std::optional<UpdateManifest>> check_endpoint(const UpdaterSettings& settings, const std::string& endpoint,
                                                     const std::atomic<bool>& stop) {
    if (!is_https(endpoint)) return make_error("the update address " + endpoint + " is not an https address");
    long status = 0;
    std::string body;
    TransferHandlers handlers;
    // The status is kept for the 204 test; any non-2xx answer fails before its body is read.
    handlers.on_response = [&](long code, std::optional<std::uint64_t> length) -> Result<void> {
        status = code;
        if (code < 200 || code > 299)
            return make_error("the update server answered with status " + std::to_string(code));
        // An announced length fails early; a body with no length is held to the limit chunk by
        // chunk below.
        if (length && *length > settings.limits.max_manifest_bytes)
            return make_error("the update manifest is larger than " +
                              std::to_string(settings.limits.max_manifest_bytes) + " bytes");
        return success();
    };
    handlers.on_body = [&](std::span<const std::uint8_t> chunk) -> Result<void> {
        // Written as a subtraction so the sum cannot overflow; body.size() never exceeds the
        // limit, so nothing goes below zero.
        if (chunk.size() > settings.limits.max_manifest_bytes - body.size())
            return make_error("the update manifest is larger than " +
                              std::to_string(settings.limits.max_manifest_bytes) + " bytes");
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return success();
    };
    VN_TRY(https_get(endpoint, "application/json", transfer_settings(settings, settings.limits.manifest_deadline), stop,
                     handlers));
    // 204 No Content means no update is offered; the body is not parsed.
    if (status == 204) return std::optional<UpdateManifest>();
    UpdateManifest manifest = VN_TRY(parse_update_manifest(body));
    // An equal or older version is no update.
    if (compare_semver(manifest.version, settings.current_version) <= 0) return std::optional<UpdateManifest>();
    return std::optional<UpdateManifest>(std::move(manifest));
}

// The data key is left out when null, as for "Finished".
json download_event(const char* name, json data = nullptr) {
    json e = {{"event", name}};
    if (!data.is_null()) e["data"] = std::move(data);
    return e;
}

// What the plugin keeps between calls; shared by the handler and the tasks it starts.
struct UpdaterState {
    UpdaterHooks hooks;
    UpdaterLimits limits;
    std::mutex mu;
    std::condition_variable idle;
    // Ordered by handle, so begin() is always the oldest.
    std::map<std::uint64_t, UpdateManifest> updates;
    // Versions whose verified package could not be handed over, with the error: the same bytes would fail
    // the same way, so they are not downloaded again before the program starts anew.
    std::map<std::string, std::string> failed_hand_overs;
    // Starts at 1, so 0 is never a handle.
    std::uint64_t next_rid = 1;
    bool installing = false;
    int running = 0;
    // Atomic because transfers read it without the lock.
    std::atomic<bool> stopping{false};

    // Runs work on the task runtime, counted so that the end of the program can wait for it.
    void run(const AppHandle& app, std::function<void()> work) {
        {
            // Counted before spawning, so stop() cannot see zero while a task is about to start.
            std::lock_guard lock(mu);
            ++running;
        }
        app.spawn([this, work = std::move(work)] {
            work();
            std::lock_guard lock(mu);
            // The count drops only after the work has returned; the last task wakes stop().
            if (--running == 0) idle.notify_all();
        });
    }

    // The flag goes first so running transfers abort; the wait ends after kStopWait even if some
    // tasks still run.
    void stop() {
        stopping = true;
        std::unique_lock lock(mu);
        idle.wait_for(lock, kStopWait, [this] { return running == 0; });
    }
};

void handle_check(const std::shared_ptr<UpdaterState>& state, CommandRequest& request) {
    // Settings are read per request, so a configuration error is rejected at once, before any task
    // starts.
    auto settings = updater_settings(request.app.context(), state->hooks, state->limits);
    if (!settings) return request.responder.reject(settings.error().message);
    Responder responder = request.responder;
    // The task holds the state's shared_ptr, keeping it alive however long the check takes.
    state->run(request.app, [state, settings = std::move(settings).value(), responder] {
        auto found = check_for_update(settings, state->stopping);
        if (!found) return responder.reject(found.error().message);
        if (!found.value()) return responder.resolve(nullptr);
        std::uint64_t rid = 0;
        {
            std::lock_guard lock(state->mu);
            rid = state->next_rid++;
            // Beyond kKeptUpdates the oldest handles are dropped, so a download_and_install naming
            // one of them gets "no update is known".
            state->updates.emplace(rid, *found.value());
            while (state->updates.size() > kKeptUpdates) state->updates.erase(state->updates.begin());
        }
        responder.resolve(update_answer(*found.value(), settings.current_version, rid));
    });
}

void handle_download_and_install(const std::shared_ptr<UpdaterState>& state, CommandRequest& request) {
    auto rid = arg_integer(request.args, "rid", kDownloadAndInstall);
    if (!rid) return request.responder.reject(rid.error().message);
    auto channel = arg_string(request.args, "channel", kDownloadAndInstall);
    if (!channel) return request.responder.reject(channel.error().message);
    auto settings = updater_settings(request.app.context(), state->hooks, state->limits);
    if (!settings) return request.responder.reject(settings.error().message);
    UpdateManifest update;
    {
        std::lock_guard lock(state->mu);
        // A zero or negative handle never names an update and is treated as unknown.
        auto it = rid.value() > 0 ? state->updates.find(static_cast<std::uint64_t>(rid.value())) : state->updates.end();
        if (it == state->updates.end())
            return request.responder.reject("no update is known by the handle " + std::to_string(rid.value()));
        // Tested and set under the same lock as the lookups, so two requests cannot both start an
        // install.
        if (state->installing) return request.responder.reject("an update is being installed already");
        // Keyed by version text, so any handle for that version is refused with the stored error.
        if (auto failed = state->failed_hand_overs.find(it->second.version.to_string());
            failed != state->failed_hand_overs.end())
            return request.responder.reject(failed->second);
        state->installing = true;
        // A copy, so eviction of the handle cannot touch the update being installed.
        update = it->second;
    }
    AppHandle app = request.app;
    Responder responder = request.responder;
    state->run(app, [state, app, responder, channel = std::move(channel).value(),
                     settings = std::move(settings).value(), update = std::move(update)]() mutable {
        // Only failures after the signature check are remembered; a failed download or
        // verification may be tried again.
        bool past_verification = false;
        auto install = [&]() -> Result<void> {
            auto bytes = VN_TRY(download_update(
                settings, update, [&](json e) { app.emit(channel, std::move(e)); }, state->stopping));
            VN_TRY(verify_update(settings, update, bytes));
            past_verification = true;
            VN_TRY(hand_over_update(settings, std::move(bytes)));
            return success();
        };
        // installing stays true here, since the program is ending.
        if (auto done = install(); done) {
            // The package installer takes over from here; the page gets no answer, the program ends.
            app.exit(0);
        } else {
            {
                std::lock_guard lock(state->mu);
                state->installing = false;
                // The stored message is what later requests for this version are rejected with.
                if (past_verification) state->failed_hand_overs[update.version.to_string()] = done.error().message;
            }
            responder.reject(done.error().message);
        }
        // The last handle to go ends the application and its task runtime, which must not happen on one of
        // that runtime's own threads: this one goes back to the main thread.
        post([held = std::move(app)] {});
    });
}

}  // namespace

// temp_root is not read from the environment and stays empty, meaning the system's temporary
// folder.
UpdaterHooks updater_hooks_from_environment() {
    UpdaterHooks hooks;
    hooks.ca_file = env_text("VN_UPDATER_CA_FILE");
    hooks.opener = env_text("VN_UPDATER_OPENER");
    const std::string routes = env_text("VN_UPDATER_CONNECT_TO");
    std::size_t start = 0;
    // Splits on commas and drops empty entries: "a,,b," gives "a" and "b"; an empty variable gives
    // none.
    while (start <= routes.size() && !routes.empty()) {
        const auto comma = routes.find(',', start);
        std::string entry = routes.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!entry.empty()) hooks.connect_to.push_back(std::move(entry));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return hooks;
}

// Needs plugins.updater to be an object with a non-empty array of texts under endpoints and a text
// pubkey.
Result<UpdaterSettings> updater_settings(const Context& context, UpdaterHooks hooks, UpdaterLimits limits) {
    auto it = context.config.plugins.find("updater");
    if (it == context.config.plugins.end() || !it->second.is_object())
        return make_error("the updater is not configured");
    const json& entry = it->second;
    UpdaterSettings s;
    auto endpoints = entry.find("endpoints");
    if (endpoints == entry.end() || !endpoints->is_array() || endpoints->empty())
        return make_error("the updater has no update address");
    for (const auto& e : *endpoints) {
        if (!e.is_string()) return make_error("the updater's update addresses are not texts");
        s.endpoints.push_back(e.get<std::string>());
    }
    auto pubkey = entry.find("pubkey");
    if (pubkey == entry.end() || !pubkey->is_string()) return make_error("the updater has no public key");
    s.pubkey = pubkey->get<std::string>();
    s.current_version = context.package_info.version;
    s.hooks = std::move(hooks);
    s.limits = limits;
    return s;
}

// The first endpoint that answers, with or without an update, ends the search; a failing one
// passes on to the next, and the last error is returned.
Result<std::optional<UpdateManifest>> check_for_update(const UpdaterSettings& settings, const std::atomic<bool>& stop) {
    Error last = make_error("the updater has no update address");
    for (const auto& endpoint : settings.endpoints) {
        auto found = check_endpoint(settings, endpoint_address(endpoint, settings.current_version), stop);
        if (found) return found;
        last = found.error();
    }
    return last;
}

// A missing date or notes becomes JSON null.
json update_answer(const UpdateManifest& update, const SemVer& current, std::uint64_t rid) {
    return json{{"rid", rid},
                {"version", update.version.to_string()},
                {"currentVersion", current.to_string()},
                {"date", update.pub_date ? json(*update.pub_date) : json(nullptr)},
                {"body", update.notes ? json(*update.notes) : json(nullptr)},
                {"rawJson", update.raw}};
}

Result<std::vector<std::uint8_t>> download_update(const UpdaterSettings& settings, const UpdateManifest& update,
                                                  const DownloadEventSink& on_event, const std::atomic<bool>& stop) {
    if (!is_https(update.url)) return make_error("the update's address " + update.url + " is not an https address");
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint64_t> announced;
    bool started = false;
    const std::size_t cap = settings.limits.max_download_bytes;
    const auto too_large = [&] { return make_error("the update is larger than " + std::to_string(cap) + " bytes"); };
    TransferHandlers handlers;
    handlers.on_response = [&](long status, std::optional<std::uint64_t> length) -> Result<void> {
        if (status < 200 || status > 299)
            return make_error("Download request failed with status: " + std::to_string(status));
        if (length && *length > cap) return too_large();
        announced = length;
        // The announced length has already passed the cap above, so this reserve is bounded by it.
        if (length) bytes.reserve(*length);
        return success();
    };
    handlers.on_body = [&](std::span<const std::uint8_t> chunk) -> Result<void> {
        // Checked before Started is sent, so a first chunk over the cap sends no event.
        if (chunk.size() > cap - bytes.size()) return too_large();
        // Started goes out with the first chunk, so an empty body sends only Finished.
        if (!started) {
            started = true;
            on_event(download_event("Started", {{"contentLength", announced ? json(*announced) : json(nullptr)}}));
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        on_event(download_event("Progress", {{"chunkLength", chunk.size()}}));
        return success();
    };
    VN_TRY(https_get(update.url, "application/octet-stream",
                     transfer_settings(settings, settings.limits.download_deadline), stop, handlers));
    // Sent only when the transfer succeeded; any failure returns above.
    on_event(download_event("Finished"));
    return bytes;
}

Result<void> verify_update(const UpdaterSettings& settings, const UpdateManifest& update,
                           std::span<const std::uint8_t> bytes) {
    // The minisign check yields the trusted comment, whose version must match the manifest's.
    const auto comment = VN_TRY(verify_minisign(bytes, settings.pubkey, update.signature));
    return check_signed_version(comment, update.version);
}

Result<std::filesystem::path> hand_over_update(const UpdaterSettings& settings, std::vector<std::uint8_t> bytes) {
    const Installer installer = VN_TRY(installer_from_download(std::move(bytes), settings.limits.max_download_bytes));
    std::error_code ec;
    const auto temp_root =
        settings.hooks.temp_root.empty() ? std::filesystem::temp_directory_path(ec) : settings.hooks.temp_root;
    if (temp_root.empty()) return make_error("there is no temporary folder for the package");
    return start_installer(installer, settings.hooks.opener, temp_root, settings.limits.handler_watch);
}

// Verification comes first, so hand_over_update never sees bytes that failed it.
Result<std::filesystem::path> install_update(const UpdaterSettings& settings, const UpdateManifest& update,
                                             std::vector<std::uint8_t> bytes) {
    VN_TRY(verify_update(settings, update, bytes));
    return hand_over_update(settings, std::move(bytes));
}

Plugin updater_plugin(UpdaterHooks hooks, UpdaterLimits limits) {
    auto state = std::make_shared<UpdaterState>();
    state->hooks = std::move(hooks);
    state->limits = limits;
    Plugin plugin;
    plugin.name = "updater";
    plugin.handler = [state](CommandRequest& request) {
        // False leaves any other command unhandled by this plugin.
        if (request.command != "check" && request.command != "download_and_install") return false;
        // Once stopping, new requests are rejected rather than started.
        if (state->stopping) {
            request.responder.reject("the program is ending");
            return true;
        }
        if (request.command == "check") {
            handle_check(state, request);
        } else {
            handle_download_and_install(state, request);
        }
        return true;
    };
    plugin.stop = [state] { state->stop(); };
    return plugin;
}

// Uses the default limits.
Plugin updater_plugin() { return updater_plugin(updater_hooks_from_environment()); }

}  // namespace vn::updater
