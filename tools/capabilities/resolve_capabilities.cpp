// Build step: config/capabilities.json -> the C++ table of resolved capabilities.
// Usage: vn_resolve_capabilities <capabilities.json> <output.cpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "capability_resolver.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " <capabilities.json> <output.cpp>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded()) {
        std::cerr << argv[1] << ": not valid JSON\n";
        return 1;
    }
    auto r = vn::tools::resolve_capability(doc);
    if (!r.error.empty()) {
        std::cerr << argv[1] << ": " << r.error << "\n";
        return 1;
    }
    std::string text = vn::tools::generate_capability_source(doc, r);
    // Leave an unchanged file alone so that nothing rebuilds for nothing.
    std::ifstream old(argv[2]);
    std::stringstream had;
    had << old.rdbuf();
    if (old && had.str() == text) return 0;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(argv[2]).parent_path(), ec);
    std::ofstream out(argv[2], std::ios::trunc);
    out << text;
    return out ? 0 : 1;
}
