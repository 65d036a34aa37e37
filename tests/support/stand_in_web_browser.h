// The desktop's default web browser for the tests: a stand-in that writes down each address it is handed. It is
// the default for http and https, through the desktop's own settings in a folder of the test's (XDG_DATA_HOME and
// XDG_CONFIG_HOME point there while it lives).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vn::test {

class StandInWebBrowser {
public:
    StandInWebBrowser() {
        const auto apps = dir_.path() / "data" / "applications";
        std::filesystem::create_directories(apps);
        std::filesystem::create_directories(dir_.path() / "config");
        const auto program = dir_.path() / "web-browser";
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_file().string() << "'\n";
        ::chmod(program.c_str(), 0755);
        std::ofstream(apps / "vn-stand-in-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" << program.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::ofstream(dir_.path() / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=vn-stand-in-browser.desktop\n"
               "x-scheme-handler/https=vn-stand-in-browser.desktop\n";
        data_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (dir_.path() / "data").string());
        config_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (dir_.path() / "config").string());
    }

    // The addresses it was handed, in order.
    std::vector<std::string> opened() const {
        std::vector<std::string> out;
        std::istringstream in(read_text(opened_file()).value_or(""));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    std::filesystem::path opened_file() const { return dir_.path() / "opened.txt"; }

    TempDir dir_;
    std::unique_ptr<ScopedEnv> data_, config_;
};

}  // namespace vn::test
