// A temporary folder that LOCALAPPDATA names while the object lives, so the host's log lands in it, and the
// log's lines as the test reads them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "main/log.h"
#include "support/temp_dir.h"

namespace vn::test {

class LogFolder {
public:
    LogFolder() : local_app_data_("LOCALAPPDATA", dir_.path().string()) {}
    const std::filesystem::path& path() const { return dir_.path(); }

    // The lines of mem-watch.log in the log folder; none when it is missing.
    std::vector<std::string> log() const {
        std::ifstream in(log_dir() / "mem-watch.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // How many lines of the log are exactly `line`.
    std::size_t count(const std::string& line) const {
        std::size_t n = 0;
        for (const auto& l : log()) n += l == line;
        return n;
    }

private:
    TempDir dir_;
    ScopedEnv local_app_data_;
};

}  // namespace vn::test
