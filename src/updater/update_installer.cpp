#include "updater/update_installer.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string_view>

#include "base/unique_fd.h"
#include "updater/zip_reader.h"

namespace vn::updater {

namespace {

constexpr std::array<std::uint8_t, 8> kCompoundFile = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

bool has_extension(std::string_view name, std::string_view extension) {
    if (name.size() <= extension.size()) return false;
    const auto tail = name.substr(name.size() - extension.size());
    return std::equal(tail.begin(), tail.end(), extension.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

Result<void> write_private_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
    if (!fd) return make_error("the installer could not be written: " + std::string(g_strerror(errno)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return make_error("the installer could not be written: " + std::string(g_strerror(errno)));
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0)
        return make_error("the installer could not be written: " + std::string(g_strerror(errno)));
    return success();
}

// The opener lives on after this program has ended: a session of its own.
void new_session(gpointer) { ::setsid(); }

}  // namespace

Result<Installer> installer_from_download(std::vector<std::uint8_t> bytes, std::size_t max_size) {
    if (looks_like_zip(bytes)) {
        auto entry = extract_first_zip_entry(
            bytes, [](std::string_view name) { return has_extension(name, ".exe") || has_extension(name, ".msi"); },
            max_size);
        if (!entry) return entry.error();
        if (!entry.value()) return make_error("the update archive holds no .exe or .msi installer");
        auto& file = *entry.value();
        const InstallerKind kind = has_extension(file.name, ".msi") ? InstallerKind::msi : InstallerKind::nsis;
        return Installer{kind, std::move(file.name), std::move(file.data)};
    }
    if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z')
        return Installer{InstallerKind::nsis, "update-installer.exe", std::move(bytes)};
    if (bytes.size() >= kCompoundFile.size() && std::equal(kCompoundFile.begin(), kCompoundFile.end(), bytes.begin()))
        return Installer{InstallerKind::msi, "update-installer.msi", std::move(bytes)};
    return make_error("the downloaded update is not an installer");
}

std::vector<std::string> installer_arguments(InstallerKind kind, const std::filesystem::path& file,
                                             const std::vector<std::string>& program_args) {
    std::vector<std::string> args;
    if (kind == InstallerKind::nsis) {
        args = {"/P", "/UPDATE", "/R", "/ARGS"};
        args.insert(args.end(), program_args.begin(), program_args.end());
        return args;
    }
    std::string launch_args;
    for (const auto& a : program_args) launch_args += (launch_args.empty() ? "" : " ") + a;
    return {"/i", file.string(), "/passive", "/promptrestart", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=" + launch_args};
}

Result<std::filesystem::path> start_installer(const Installer& installer, const std::string& opener,
                                              const std::filesystem::path& temp_root,
                                              const std::vector<std::string>& program_args) {
    if (opener.empty())
        return make_error("no Windows installer can run on this system and no program is set to open it");
    std::string pattern = (temp_root / "vantrel-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return make_error("the installer's folder could not be made: " + std::string(g_strerror(errno)));
    const std::filesystem::path folder = pattern;
    const std::filesystem::path file = folder / installer.file_name;
    const auto remove_folder = [&] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    };
    if (auto written = write_private_file(file, installer.bytes); !written) {
        remove_folder();
        return written.error();
    }

    std::vector<std::string> argv = {opener, file.string()};
    for (auto& a : installer_arguments(installer.kind, file, program_args)) argv.push_back(std::move(a));
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the opener through a short-lived middle process, so it
    // never stays behind as a zombie of ours.
    const gboolean started = g_spawn_async(nullptr, raw.data(), nullptr,
                                           static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL),
                                           new_session, nullptr, nullptr, &error);
    if (!started) {
        const std::string reason = error ? error->message : "unknown failure";
        g_clear_error(&error);
        remove_folder();
        return make_error("the installer could not be started: " + reason);
    }
    return file;
}

std::vector<std::string> own_program_arguments() {
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        const auto nul = all.find('\0', start);
        args.push_back(all.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
        if (nul == std::string::npos) break;
        start = nul + 1;
    }
    if (!args.empty()) args.erase(args.begin());
    return args;
}

}  // namespace vn::updater
