/*
 * Turns a verified download into a package on disk and starts its installation.
 * installer_from_download accepts either a raw Debian package, recognised by its first bytes, or a
 * ZIP archive holding exactly one .deb entry. start_installer makes a folder with mkdtemp and
 * writes the package there with mode 0600. It then spawns the configured opener detached, or asks
 * GIO for the default program of kDebianPackageType and, when a process id is known, watches it
 * with waitpid for an early failing exit. The folder is removed only when writing fails or the
 * opener cannot start.
 */
#include "updater/update_installer.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <thread>

#include "base/glib_ptr.h"
#include "base/unique_fd.h"
#include "updater/zip_reader.h"

namespace vn::updater {

namespace {

// The ar archive header followed by the first member's name; compared with the first bytes of an
// unpacked download.
constexpr std::string_view kDebianPackageStart = "!<arch>\ndebian-binary";

// Only the name is lowered, so `extension` must be given in lower case: "PKG.DEB" matches ".deb".
// A name that is only ".deb" does not match, because it must be longer than the extension.
bool has_extension(std::string_view name, std::string_view extension) {
    if (name.size() <= extension.size()) return false;
    const auto tail = name.substr(name.size() - extension.size());
    return std::equal(tail.begin(), tail.end(), extension.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool is_debian_package_name(std::string_view name) { return has_extension(name, ".deb"); }

Result<void> write_private_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // O_CREAT with O_EXCL fails if anything, even a symbolic link, already has this name; 0600
    // keeps the file to this user.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return make_error("the package could not be written: " + std::string(g_strerror(errno)));
    std::size_t done = 0;
    // Loops over short writes and retries EINTR; fsync makes the bytes durable before another
    // program reads them.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return make_error("the package could not be written: " + std::string(g_strerror(errno)));
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0)
        return make_error("the package could not be written: " + std::string(g_strerror(errno)));
    return success();
}

// The program that installs the package lives on after this program has ended: a session of its own.
void new_session(gpointer) { ::setsid(); }

Result<void> start_opener(const std::string& opener, const std::filesystem::path& file) {
    // The pointers in raw point into argv's strings, which live until this function returns; the
    // spawn call needs the trailing null.
    std::vector<std::string> argv = {opener, file.string()};
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    GError* failure = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the opener through a short-lived middle process, so it
    // never stays behind as a zombie of ours.
    const gboolean started = g_spawn_async(nullptr, raw.data(), nullptr,
                                           static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL),
                                           new_session, nullptr, nullptr, &failure);
    const GErrorPtr error(failure);
    if (started) return success();
    return make_error("the installer could not be started: " + std::string(error ? error->message : "unknown failure"));
}

// GIO calls this with the started child's id; `data` is the GPid that launch passes in.
void remember_pid(GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<GPid*>(data) = pid; }

// Whether the started program is still running at the end of `watch`, or ended well before it (handing the
// package to an instance of itself that runs already). A program that cannot run, or refuses the package at
// once, ends with another status: that is the error.
Result<void> watch_start(GPid pid, std::chrono::milliseconds watch, const std::string& name,
                         const std::string& folder) {
    // Checks every 20 ms without blocking. An exit with status 0 at any time succeeds, as does a
    // process still running at the deadline. A waitpid error other than EINTR also succeeds. With
    // a 2000 ms watch this means roughly 100 checks.
    const auto until = std::chrono::steady_clock::now() + watch;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // Any other exit status or a signal becomes the error, and the message names the
            // folder holding the package.
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return success();
            const std::string how = WIFEXITED(status) ? "with status " + std::to_string(WEXITSTATUS(status))
                                                      : "by signal " + std::to_string(WTERMSIG(status));
            return make_error(name + " ended " + how + " without taking the package; the verified package is in " +
                              folder);
        }
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 || std::chrono::steady_clock::now() >= until) return success();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Starts the program with the file: its process id when GLib tells it (0 otherwise), or why it did not start.
Result<GPid> launch(GAppInfo* app, const std::filesystem::path& file) {
    // A desktop entry is launched as manager with G_SPAWN_DO_NOT_REAP_CHILD, so the child stays
    // waitable and remember_pid records its id. Any other GAppInfo goes through g_app_info_launch,
    // which reports no id, so pid stays 0.
    const GObjectPtr<GFile> gfile(g_file_new_for_path(file.c_str()));
    GError* raw = nullptr;
    gboolean started = FALSE;
    GPid pid = 0;
    if (G_IS_DESKTOP_APP_INFO(app)) {
        const GCharPtr uri(g_file_get_uri(gfile.get()));
        GList* uris = g_list_append(nullptr, uri.get());
        started = g_desktop_app_info_launch_uris_as_manager(
            G_DESKTOP_APP_INFO(app), uris, nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_DO_NOT_REAP_CHILD),
            new_session, nullptr, remember_pid, &pid, &raw);
        // g_list_free frees only the list nodes; uri and gfile keep ownership of the data the
        // nodes point at.
        g_list_free(uris);
    } else {
        GList* files = g_list_append(nullptr, gfile.get());
        started = g_app_info_launch(app, files, nullptr, &raw);
        g_list_free(files);
    }
    const GErrorPtr error(raw);
    if (!started) return make_error(error ? error->message : "unknown failure");
    return pid;
}

// Hands the file to the desktop's default program for Debian packages.
Result<void> start_default_handler(const std::filesystem::path& file, std::chrono::milliseconds watch) {
    const std::string folder = file.parent_path().string();
    // FALSE asks for a default program without requiring it to accept URIs.
    const GObjectPtr<GAppInfo> app(g_app_info_get_default_for_type(std::string(kDebianPackageType).c_str(), FALSE));
    if (!app)
        return make_error("no program on this desktop installs Debian packages; the verified package is in " + folder);
    const char* own_name = g_app_info_get_name(app.get());
    const std::string name = own_name ? own_name : "the package installer";
    const Result<GPid> pid = launch(app.get(), file);
    if (!pid)
        return make_error(name + " could not be started (" + pid.error().message + "); the verified package is in " +
                          folder);
    // With no process id there is nothing to watch, so a successful launch is success.
    return pid.value() > 0 ? watch_start(pid.value(), watch, name, folder) : success();
}

}  // namespace

// Entries are counted first, so zero or several .deb entries are refused before anything is
// extracted. The entry's own name becomes the file name. A bare package gets the fixed name
// "update.deb".
Result<Installer> installer_from_download(std::vector<std::uint8_t> bytes, std::size_t max_size) {
    if (looks_like_zip(bytes)) {
        const std::size_t count = VN_TRY(count_zip_entries(bytes, is_debian_package_name));
        if (count == 0) return make_error("the update archive holds no .deb package");
        if (count > 1)
            return make_error("the update archive holds " + std::to_string(count) + " .deb packages, not one");
        auto entry = VN_TRY(extract_first_zip_entry(bytes, is_debian_package_name, max_size));
        // Extraction can still come back empty, for example when no matching entry fits within
        // max_size.
        if (!entry) return make_error("the update archive holds no .deb package");
        auto& file = *entry;
        return Installer{std::move(file.name), std::move(file.data)};
    }
    if (bytes.size() >= kDebianPackageStart.size() &&
        std::equal(kDebianPackageStart.begin(), kDebianPackageStart.end(), bytes.begin()))
        return Installer{"update.deb", std::move(bytes)};
    return make_error("the downloaded update is not a Debian package");
}

Result<std::filesystem::path> start_installer(const Installer& installer, const std::string& opener,
                                              const std::filesystem::path& temp_root, std::chrono::milliseconds watch) {
    // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700, so pattern ends
    // up holding the real path.
    std::string pattern = (temp_root / "vantrel-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return make_error("the package's folder could not be made: " + std::string(g_strerror(errno)));
    const std::filesystem::path folder = pattern;
    const std::filesystem::path file = folder / installer.file_name;
    // Errors from remove_all are ignored; the caller already has the error that matters.
    const auto remove_folder = [&] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    };
    if (auto written = write_private_file(file, installer.bytes); !written) {
        remove_folder();
        return written.error();
    }
    // A failure of the default program returns through VN_TRY without removing the folder, so the
    // folder named in its message still holds the package.
    if (opener.empty()) {
        VN_TRY(start_default_handler(file, watch));
        return file;
    }
    if (auto started = start_opener(opener, file); !started) {
        remove_folder();
        return started.error();
    }
    return file;
}

}  // namespace vn::updater
