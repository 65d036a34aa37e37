/*
 * Builds the shell's context from the compiled-in configuration: the development address is
 * normalized with libcurl, icons are decoded with libpng, plugin settings are parsed as JSON and
 * the version as semver. Malformed constant data throws. The build runs on a pthread with its own
 * stack size, its context or thrown text comes back through a shared slot once the thread is
 * joined, and take_context_or_exit then hands the context over or ends the process.
 */
#include "main/context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <curl/curl.h>
#include <png.h>

namespace vn {

namespace {

// Failures throw, so that context_thread_main can catch them and carry the text back to the
// starting thread.
[[noreturn]] void panic(const std::string& what) { throw std::runtime_error(what); }

// The development-server address must be a URL; only development builds would use it.
std::string parsed_url(std::string_view text) {
    CURLU* url = curl_url();
    if (url == nullptr) panic("out of memory parsing the development-server address");
    const std::string copy(text);
    const CURLUcode rc = curl_url_set(url, CURLUPART_URL, copy.c_str(), 0);
    char* normalized = nullptr;
    // The string kept is libcurl's rendering of the parsed URL, not the input as written.
    if (rc == CURLUE_OK) curl_url_get(url, CURLUPART_URL, &normalized, 0);
    curl_url_cleanup(url);
    // Either a parse failure or a failed read-back ends the build.
    if (rc != CURLUE_OK || normalized == nullptr) {
        panic("invalid development-server address \"" + copy + "\": " + curl_url_strerror(rc));
    }
    std::string result(normalized);
    curl_free(normalized);
    return result;
}

}  // namespace

Result<shell::Icon> decode_png_rgba(std::span<const std::uint8_t> png) {
    if (png.empty()) return make_error("no icon image");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // The message is copied into a std::string before png_image_free releases the image.
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        std::string message = std::string("icon image: ") + image.message;
        png_image_free(&image);
        return make_error(message);
    }
    // Setting the format after the header is read asks libpng to convert whatever the file holds
    // to 8-bit RGBA when it finishes.
    image.format = PNG_FORMAT_RGBA;
    // The size is bounded before the buffer is allocated: at the limit, 4096 by 4096 RGBA needs 64
    // MiB.
    if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096) {
        png_image_free(&image);
        return make_error("icon image: unusable size");
    }
    shell::Icon icon;
    icon.width = image.width;
    icon.height = image.height;
    // PNG_IMAGE_SIZE follows the RGBA format set above, width times height times 4 bytes; the
    // stride 0 passed on finish means packed rows.
    icon.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
        std::string message = std::string("icon image: ") + image.message;
        png_image_free(&image);
        return make_error(message);
    }
    return icon;
}

shell::Context build_context_from(const ConfigSource& source, shell::EmbeddedAssets assets) {
    shell::Context context;

    auto& config = context.config;
    config.product_name = std::string(source.product_name);
    config.executable_name = std::string(source.executable_name);
    config.version = std::string(source.version);
    config.identifier = std::string(source.identifier);
    config.dev_url = parsed_url(source.dev_url);
    config.frontend_dist = std::filesystem::path(std::string(source.frontend_dist));
    for (const auto icon : source.bundle_icons) config.bundle_icons.emplace_back(icon);
    if (source.csp != nullptr) config.csp = source.csp;
    if (source.dev_csp != nullptr) config.dev_csp = source.dev_csp;
    // Parsed without exceptions: a parse failure yields a discarded value, which is not an object
    // and so ends the build here too.
    const auto plugins = nlohmann::json::parse(source.plugins_json, nullptr, false);
    if (!plugins.is_object()) panic("plugin settings are not a JSON object");
    for (const auto& [name, settings] : plugins.items()) config.plugins.emplace(name, settings);

    context.assets = shell::AssetProvider(assets);

    // Without an icon the context simply has none; the tray reports that later.
    if (auto icon = decode_png_rgba(source.window_icon_png)) context.default_window_icon = std::move(icon).value();
    // Icons that fail to decode are dropped, so window_icons may hold fewer entries than the build
    // supplied.
    for (const auto png : source.window_icons_png)
        if (auto icon = decode_png_rgba(png)) context.window_icons.push_back(std::move(icon).value());

    auto version = shell::parse_semver(source.version);
    if (!version) panic(version.error().message);
    context.package_info = shell::PackageInfo{
        std::string(source.product_name), std::move(version).value(), std::string(source.package_authors),
        std::string(source.package_description), std::string(source.package_name)};

    context.capabilities = shell::CapabilityList::compiled();

    return context;
}

shell::Context build_context(shell::EmbeddedAssets assets) { return build_context_from(configured_app(), assets); }

void* context_thread_main(void* raw) {
    // Owning the closure from the first line frees it on every exit of the thread.
    std::unique_ptr<ContextThreadClosure> closure(static_cast<ContextThreadClosure*>(raw));
    pthread_setname_np(pthread_self(), kContextThreadName);
    // Every exception is caught, so none leaves the thread function; its text goes into the slot
    // instead.
    try {
        closure->slot->context.emplace(closure->build(closure->assets));
    } catch (const std::exception& e) {
        closure->slot->panic = e.what();
    } catch (...) {
        closure->slot->panic = "unknown failure";
    }
    // Drops the thread's share of the slot; the starting side still holds its own.
    closure->slot.reset();
    return nullptr;
}

ContextThreadOutcome create_context_on_thread(shell::EmbeddedAssets assets, ContextBuilder build) {
    ContextThreadOutcome outcome;
    auto slot = std::make_shared<ContextSlot>();
    auto* closure = new ContextThreadClosure{assets, std::move(build), slot};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kContextThreadStackSize);
    pthread_t thread{};
    // The thread starts only when the stack size was accepted; either failure leaves its code in
    // rc.
    if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, closure);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // The thread never started, so the closure was never handed over and is freed here.
        delete closure;
        outcome.start_error = rc;
        return outcome;
    }
    // The join blocks until the build ends and makes the slot's contents safe to read afterwards.
    pthread_join(thread, nullptr);
    outcome.context = std::move(slot->context);
    outcome.panic = std::move(slot->panic);
    return outcome;
}

shell::Context take_context_or_exit(ContextThreadOutcome outcome) {
    if (outcome.start_error != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(outcome.start_error));
        std::fflush(stderr);
        std::abort();
    }
    if (!outcome.context) {
        std::fprintf(stderr, "the generated context panicked during creation: %s\n",
                     outcome.panic.value_or("unknown failure").c_str());
        std::fflush(stderr);
        std::exit(101);
    }
    return std::move(*outcome.context);
}

}  // namespace vn
