/*
 * Checks how the program's startup context is built from its compiled-in constants and assets: the
 * configuration and package values, the updater entry, and the window icons decoded from PNG into
 * RGBA pixels. Damaged constants make build_context_from throw, while a missing or damaged icon
 * only leaves the context without one. Version strings are parsed and ordered by the semantic
 * versioning rules, and PNGs that libpng writes in each common format are checked pixel by pixel
 * after decode_png_rgba. The context is also built on a thread of its own, whose outcome carries
 * the context, a thrown message or a thread start error, and take_context_or_exit turns those
 * failures into process exits with fixed texts.
 */
#include "main/context.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <png.h>
#include <sodium.h>

#include "support/temp_dir.h"

namespace vn {
namespace {

using shell::Icon;

TEST(Configuration, ValuesOfThisEdition) {
    const shell::Context ctx = build_context(shell::embedded_assets());
    const auto& c = ctx.config;
    EXPECT_EQ(c.product_name, "Vantrel YouTube");
    EXPECT_EQ(c.executable_name, "vantrel-youtube");
    EXPECT_EQ(c.version, "1.0.8");
    EXPECT_EQ(c.identifier, "vantrel.youtube");
    EXPECT_EQ(c.dev_url, "http://localhost:5173/");
    EXPECT_EQ(c.frontend_dist, "../web/dist");
    EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons-youtube/32x32.png", "icons-youtube/128x128.png",
                                                        "icons-youtube/icon.png", "icons-youtube/icon.ico"}));
    EXPECT_TRUE(c.windows.empty());
    EXPECT_FALSE(c.csp.has_value());
    EXPECT_FALSE(c.dev_csp.has_value());

    ASSERT_EQ(c.plugins.size(), 1u);
    const auto& updater = c.plugins.at("updater");
    ASSERT_EQ(updater.size(), 2u);
    ASSERT_TRUE(updater.at("endpoints").is_array());
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    const std::string endpoint = updater.at("endpoints")[0];
    EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
    EXPECT_TRUE(endpoint.ends_with("/updates-youtube/latest.json"));
    EXPECT_EQ(endpoint.find('{'), std::string::npos);

    const std::string pubkey = updater.at("pubkey");
    EXPECT_EQ(pubkey.size(), 152u);
    // A buffer as long as the base64 text is always big enough, since decoding yields fewer bytes
    // than it reads. len gives the real length, and the decoded text must begin with a minisign
    // public key header.
    std::string file(pubkey.size(), '\0');
    std::size_t len = 0;
    ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), pubkey.c_str(),
                                pubkey.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    file.resize(len);
    EXPECT_EQ(file.rfind("untrusted comment: minisign public key ", 0), 0u);

    const auto& p = ctx.package_info;
    EXPECT_EQ(p.name, "Vantrel YouTube");
    EXPECT_EQ(p.version, (shell::SemVer{1, 0, 8, "", ""}));
    EXPECT_EQ(p.version.to_string(), "1.0.8");
    EXPECT_EQ(p.authors, "");
    EXPECT_EQ(p.description, "Vantrel Desktop");
    EXPECT_EQ(p.package_name, "vantrel-desktop");

    // The default icon is 32 by 32 with four bytes per pixel, 4096 bytes in all.
    ASSERT_TRUE(ctx.default_window_icon.has_value());
    EXPECT_EQ(ctx.default_window_icon->width, 32u);
    EXPECT_EQ(ctx.default_window_icon->height, 32u);
    EXPECT_EQ(ctx.default_window_icon->rgba.size(), 32u * 32u * 4u);
    // The compiled-in image is the edition's own 32 x 32 icon, byte for byte.
    const auto icon_file = test::read_text(VN_WINDOW_ICON);
    ASSERT_TRUE(icon_file.has_value());
    // The compiled-in PNG bytes must equal the icon file named by VN_WINDOW_ICON exactly.
    const auto compiled = configured_app().window_icon_png;
    EXPECT_EQ(std::string(compiled.begin(), compiled.end()), *icon_file);
    // The window's icon in every size of the icon folder, smallest first.
    std::vector<unsigned> sizes;
    for (const auto& icon : ctx.window_icons) {
        EXPECT_EQ(icon.width, icon.height);
        EXPECT_EQ(icon.rgba.size(), std::size_t{icon.width} * icon.height * 4);
        sizes.push_back(icon.width);
    }
    // Every icon must be square with width times height times four bytes, and the list must hold
    // each size in ascending order with none missing.
    EXPECT_EQ(sizes, (std::vector<unsigned>{16, 32, 48, 64, 128, 256}));

    EXPECT_TRUE(ctx.assets.get("/index.html").has_value());
}

// Returns a fresh copy of the configured source, so each case can spoil its own copy without
// affecting the others.
ConfigSource valid_source() {
    ConfigSource s = configured_app();
    return s;
}

TEST(Configuration, MissingOrDamagedIconLeavesTheContextWithoutOne) {
    const std::uint8_t garbage[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    const std::span<const std::uint8_t> truncated = configured_app().window_icon_png.first(40);
    // An empty span, a seven-byte array and the first 40 bytes of the real icon. Each leaves the
    // context without a default icon, while the rest, such as the identifier, is still built.
    for (const auto icon : {std::span<const std::uint8_t>(), std::span<const std::uint8_t>(garbage), truncated}) {
        ConfigSource s = valid_source();
        s.window_icon_png = icon;
        const shell::Context ctx = build_context_from(s, {});
        EXPECT_FALSE(ctx.default_window_icon.has_value());
        EXPECT_EQ(ctx.config.identifier, "vantrel.youtube");
    }
}

TEST(Configuration, DamagedConstantDataIsAFailureOfTheBuild) {
    struct Case {
        const char* name;
        void (*spoil)(ConfigSource&);
    };
    // Each spoiler breaks one constant: a two-part version, a version with a leading zero, plugins
    // text that is not JSON or is JSON but not an object, and an unterminated IPv6 host in the
    // development address. Each must make the build throw rather than yield a context.
    const Case cases[] = {
        {"version", [](ConfigSource& s) { s.version = "1.0"; }},
        {"version_leading_zero", [](ConfigSource& s) { s.version = "01.0.8"; }},
        {"plugins_not_json", [](ConfigSource& s) { s.plugins_json = "{updater"; }},
        {"plugins_not_object", [](ConfigSource& s) { s.plugins_json = "[]"; }},
        {"dev_url", [](ConfigSource& s) { s.dev_url = "http://[::1"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigSource s = valid_source();
        c.spoil(s);
        EXPECT_THROW(build_context_from(s, {}), std::exception);
    }
}

TEST(SemVerTest, ParseAndOrder) {
    const auto v = shell::parse_semver("1.0.8");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v.value(), (shell::SemVer{1, 0, 8, "", ""}));
    const auto full = shell::parse_semver("2.10.0-rc.1+build.5");
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->pre_release, "rc.1");
    EXPECT_EQ(full->build_metadata, "build.5");
    // Rejected inputs: too few or too many parts, a prefix, a leading zero in a core or numeric
    // pre-release part, an empty pre-release or build part, an empty core part and a trailing
    // space.
    for (const char* bad :
         {"", "1", "1.0", "1.0.8.1", "v1.0.8", "01.0.8", "1.0.8-", "1.0.8-01", "1.0.8+", "1..8", "1.0.x", "1.0.8 "}) {
        EXPECT_FALSE(shell::parse_semver(bad).ok()) << bad;
    }
    // Each entry must sort before the next. Numeric identifiers compare as numbers, so beta.2
    // comes before beta.11; a shorter pre-release list sorts first when the rest is equal; and any
    // pre-release comes before its release.
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                               "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                               "1.0.0-rc.1",  "1.0.0",         "1.0.8",
                               "1.0.9",       "1.1.0",         "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const auto a = shell::parse_semver(ascending[i]).value();
        const auto b = shell::parse_semver(ascending[i + 1]).value();
        EXPECT_LT(shell::compare_semver(a, b), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(shell::compare_semver(b, a), 0);
    }
    // Build metadata takes no part in ordering, so 1.0.8+a and 1.0.8+b compare equal.
    EXPECT_EQ(shell::compare_semver(shell::parse_semver("1.0.8+a").value(), shell::parse_semver("1.0.8+b").value()), 0);
}

std::vector<std::uint8_t> encode_png(std::uint32_t w, std::uint32_t h, std::uint32_t format,
                                     const std::vector<std::uint8_t>& pixels,
                                     const std::vector<std::uint8_t>& colormap = {}, int colormap_entries = 0) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = format;
    image.colormap_entries = static_cast<png_uint_32>(colormap_entries);
    png_alloc_size_t size = 0;
    const void* cmap = colormap.empty() ? nullptr : colormap.data();
    // The first call, with no buffer, only reports the size needed; the second writes into a
    // buffer of that size, and the vector is trimmed to the bytes written. A row stride of 0 asks
    // libpng for packed rows.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, cmap));
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, cmap));
    out.resize(size);
    return out;
}

TEST(IconConversion, EveryKindOfPngBecomesRgbaRowsTopToBottom) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> png;
        std::vector<std::uint8_t> rgba;
    };
    // Each case gives pixels in the PNG's own layout and the RGBA bytes expected. In the palette
    // case, index 1 picks entry 1 (0,0,255,0) and index 0 picks entry 0 (255,0,0,255), so the two
    // pixels come out in that order with the palette's alpha kept.
    const Case cases[] = {
        {"rgba_kept_including_transparent_pixels",
         encode_png(2, 2, PNG_FORMAT_RGBA, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40}),
         {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40}},
        {"rgb_becomes_opaque",
         encode_png(2, 1, PNG_FORMAT_RGB, {1, 2, 3, 250, 251, 252}),
         {1, 2, 3, 255, 250, 251, 252, 255}},
        {"bgra_order_is_undone", encode_png(1, 1, PNG_FORMAT_BGRA, {30, 20, 10, 200}), {10, 20, 30, 200}},
        {"gray_spreads_to_three_channels",
         encode_png(1, 2, PNG_FORMAT_GRAY, {0, 200}),
         {0, 0, 0, 255, 200, 200, 200, 255}},
        {"gray_alpha", encode_png(1, 1, PNG_FORMAT_GA, {90, 60}), {90, 90, 90, 60}},
        {"palette_with_transparency",
         encode_png(2, 1, PNG_FORMAT_RGBA_COLORMAP, {1, 0}, {255, 0, 0, 255, 0, 0, 255, 0}, 2),
         {0, 0, 255, 0, 255, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto icon = decode_png_rgba(c.png);
        ASSERT_TRUE(icon.ok()) << icon.error().message;
        EXPECT_EQ(icon->rgba, c.rgba);
        // The decoded buffer always has four bytes per pixel, whatever the PNG's channel count.
        EXPECT_EQ(icon->rgba.size(), std::size_t{icon->width} * icon->height * 4);
    }
}

TEST(IconConversion, BadImagesFailWithoutCrashing) {
    const auto good = encode_png(4, 4, PNG_FORMAT_RGBA, std::vector<std::uint8_t>(64, 7));
    std::vector<std::uint8_t> flipped = good;
    const std::string idat = "IDAT";
    // Finds the IDAT chunk's type; at[6] is two bytes into that chunk's data, so flipping it
    // leaves the length and type readable and spoils only the data against its checksum.
    const auto at = std::search(flipped.begin(), flipped.end(), idat.begin(), idat.end());
    ASSERT_NE(at, flipped.end());
    at[6] ^= 0xff;  // damaged image data: the chunk's checksum no longer matches
    // Empty input, three bytes, the first 20 bytes, the image without its last 20 bytes, and the
    // flipped data: each must fail rather than crash.
    const std::vector<std::vector<std::uint8_t>> bad = {
        {},
        {1, 2, 3},
        std::vector<std::uint8_t>(good.begin(), good.begin() + 20),
        std::vector<std::uint8_t>(good.begin(), good.end() - 20),
        flipped,
    };
    for (std::size_t i = 0; i < bad.size(); ++i)
        EXPECT_FALSE(decode_png_rgba(bad[i]).ok())
            << "case " << i << " size " << bad[i].size() << " of " << good.size();
}

TEST(ContextThread, BuildsOnItsOwnThreadWithAnEightMebibyteStack) {
    struct Seen {
        std::size_t stack = 0;
        char name[32] = {};
        bool other_thread = false;
    };
    // Static, so the lambda, which captures nothing, can record what it sees on the worker thread
    // and compare it with the caller's thread id.
    static Seen seen;
    const pthread_t caller = pthread_self();
    static pthread_t caller_copy;
    caller_copy = caller;
    const auto outcome = create_context_on_thread(shell::embedded_assets(), [](shell::EmbeddedAssets assets) {
        pthread_attr_t attr;
        // Reads the running thread's actual attributes, so the check sees the stack the thread
        // got, not the one requested.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &seen.stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), seen.name, sizeof seen.name);
        seen.other_thread = !pthread_equal(pthread_self(), caller_copy);
        return build_context(assets);
    });
    EXPECT_EQ(outcome.start_error, 0);
    EXPECT_FALSE(outcome.panic.has_value());
    ASSERT_TRUE(outcome.context.has_value());
    EXPECT_EQ(outcome.context->config.identifier, "vantrel.youtube");
    // 8 MiB is 8 × 1024 × 1024 = 8388608 bytes.
    EXPECT_EQ(seen.stack, 8u * 1024u * 1024u);
    EXPECT_STREQ(seen.name, kContextThreadName);
    EXPECT_TRUE(seen.other_thread);
}

TEST(ContextThread, AFailedBuildComesBackAsAPanic) {
    // A thrown exception does not escape the thread; its message comes back as panic, and
    // start_error is zero because the thread did start.
    const auto outcome = create_context_on_thread(
        {}, [](shell::EmbeddedAssets) -> shell::Context { throw std::runtime_error("bad constant"); });
    EXPECT_EQ(outcome.start_error, 0);
    EXPECT_FALSE(outcome.context.has_value());
    EXPECT_EQ(outcome.panic, "bad constant");
}

TEST(ContextThread, FailuresEndTheProcessWithTheirTexts) {
    // The threadsafe style runs each death test in a freshly started copy of the test binary,
    // instead of forking a process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A panic exits with code 101 and prints the panic text after the fixed prefix.
    EXPECT_EXIT(
        {
            ContextThreadOutcome failed;
            failed.panic = "bad constant";
            take_context_or_exit(std::move(failed));
        },
        ::testing::ExitedWithCode(101), "the generated context panicked during creation: bad constant");
    // A start error ends the process with the system's text for the error number, here EAGAIN.
    EXPECT_DEATH(
        {
            ContextThreadOutcome unstarted;
            unstarted.start_error = EAGAIN;
            take_context_or_exit(std::move(unstarted));
        },
        "unable to create thread with 8MiB stack: Resource temporarily unavailable");
}

}  // namespace
}  // namespace vn
