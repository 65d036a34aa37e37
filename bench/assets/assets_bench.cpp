// Cost of answering the page's two largest requests from the compiled-in table: the lookup and the
// decompression that every request pays, since nothing is cached.
#include <benchmark/benchmark.h>

#include <regex>
#include <stdexcept>
#include <string>

#include "shell/assets.h"

namespace {

// The provider is built once, on the first call, and shared by every benchmark and by referenced,
// so its construction stays out of the timed loops.
const vn::shell::AssetProvider& provider() {
    static const vn::shell::AssetProvider assets(vn::shell::embedded_assets());
    return assets;
}

// The document names the main script and the style sheet by their hashed names.
std::string referenced(const char* attribute, const char* extension) {
    // The document is resolved and copied into a string so the regex can search its text.
    const auto index = provider().resolve("/");
    if (!index) throw std::runtime_error("no index.html");
    const std::string html(index->bytes.begin(), index->bytes.end());
    std::smatch m;
    // With attribute "src" and extension "js" this builds src="(/assets/[^"]+\.js)"; the first
    // such attribute in the document supplies group 1, the path returned.
    const std::regex re(std::string(attribute) + "=\"(/assets/[^\"]+\\." + extension + ")\"");
    if (!std::regex_search(html, m, re)) throw std::runtime_error(std::string("no ") + extension + " in index.html");
    return m[1];
}

void resolve_request(benchmark::State& state, const std::string& path) {
    std::size_t bytes = 0;
    std::size_t compressed = 0;
    // The stored size is found once, outside the timed loop, by matching the resolved path against
    // the table's entries; it stays 0 when the path resolves to nothing.
    const auto first = provider().resolve(path);
    for (const auto& e : provider().entries()) {
        if (first && e.path == first->path) compressed = e.data.size();
    }
    for (auto _ : state) {
        // Each iteration resolves anew, so every measured call pays both lookup and decompression.
        auto asset = provider().resolve(path);
        if (!asset) {
            state.SkipWithError("not found");
            return;
        }
        bytes = asset->bytes.size();
        benchmark::DoNotOptimize(asset->bytes.data());
    }
    // Every iteration resolves the same path, so iterations times the last size is the total
    // output.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["compressed"] = static_cast<double>(compressed);
    state.SetLabel(path);
}

// The script and style-sheet paths are read from the document when the benchmark runs, so their
// hashed names need not be known.
void BM_MainScript(benchmark::State& state) { resolve_request(state, referenced("src", "js")); }
void BM_StyleSheet(benchmark::State& state) { resolve_request(state, referenced("href", "css")); }
void BM_Document(benchmark::State& state) { resolve_request(state, "/"); }

BENCHMARK(BM_MainScript)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StyleSheet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Document)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
