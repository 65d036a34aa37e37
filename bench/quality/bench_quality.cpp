// The playlist rewrite on real-sized master playlists, and one measurement pass of the memory watch.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "quality/hls_rewrite.h"
#include "quality/mem_watch.h"

namespace {

// A live-channel master playlist as a player gets it: session data, six video variants with their media
// renditions, an audio-only variant, CR LF line ends.
std::string live_master(int variants) {
    // The session-data line is fixed text, so every run rewrites exactly the same playlist.
    std::string p =
        "#EXTM3U\r\n#EXT-X-SESSION-DATA:DATA-ID=\"net.example.node\",VALUE=\"video-edge-1a2b3c.fra05;"
        "server-time=1765540000.00;serving-id=0123456789abcdef0123456789abcdef;cluster=fra05;region=EU;"
        "broadcast-id=315000000000;stream-time=5231.5\"\r\n";
    const int heights[] = {1080, 936, 720, 480, 360, 160};
    // Heights repeat every six variants, so the 24- and 200-variant playlists reuse them;
    // bandwidth falls as i grows and differs per variant, e.g. i = 0 gives 8000000, i = 1 gives
    // 4000001, i = 2 gives 2666668.
    for (int i = 0; i < variants; ++i) {
        const int h = heights[i % 6];
        const long bw = 8000000L / (i + 1) + i;
        // Even i gets 60 and odd i 30: i = 0 names "1080p60", i = 1 "936p30".
        const std::string name = std::to_string(h) + "p" + std::to_string(i % 2 ? 30 : 60);
        p += "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"" + name + "\",NAME=\"" + name + "\",AUTOSELECT=YES,DEFAULT=YES\r\n";
        // Width is h * 16 / 9 in integer arithmetic: 1080 gives 1920, 936 gives 1664, 160 gives
        // 284.
        p += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(bw) + ",RESOLUTION=" + std::to_string(h * 16 / 9) + "x" +
             std::to_string(h) + ",CODECS=\"avc1.64002A,mp4a.40.2\",VIDEO=\"" + name + "\",FRAME-RATE=60.000\r\n";
        // Appending i keeps every variant's address distinct.
        p += "https://video-weaver.fra05.hls.example.net/v1/playlist/"
             "CswFxJ9kLWVkZ2UtMWEyYjNjLmZyYTA1IiwibWFuaWZlc3Qtbm9kZS10eXBlIjoid2VhdmVyX2NsdXN0ZXIi" +
             std::to_string(i) + ".m3u8\r\n";
    }
    // The audio-only variant is added after the loop, so it appears once and closes the playlist
    // whatever the variant count.
    p += "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"audio_only\",NAME=\"audio_only\",AUTOSELECT=NO,DEFAULT=NO\r\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=160000,CODECS=\"mp4a.40.2\",VIDEO=\"audio_only\"\r\n"
         "https://video-weaver.fra05.hls.example.net/v1/playlist/audio_only.m3u8\r\n";
    return p;
}

std::string fixture(const char* name) {
    // A file that cannot be opened reads as an empty string, since the iterators then yield
    // nothing.
    std::ifstream in(std::filesystem::path(VN_HLS_FIXTURES) / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void run_rewrite(benchmark::State& state, const std::string& body) {
    // Only the rewrite is timed; the body was built before the loop.
    for (auto _ : state) benchmark::DoNotOptimize(vn::rewrite_playlist_text(body));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["playlist_bytes"] = static_cast<double>(body.size());
}

// The whole answer to one paused response: reply parsing, strict base64 and UTF-8, rewrite, the base64
// fulfil parameters.
void run_answer(benchmark::State& state, const std::string& body) {
    // The reply is built once with the body base64-encoded, so each iteration pays the decoding,
    // the rewrite and the building of the fulfil parameters.
    const std::string reply = R"({"body":")" + vn::encode_base64(body) + R"(","base64Encoded":true})";
    for (auto _ : state) {
        auto out = vn::playlist_answer(reply);
        benchmark::DoNotOptimize(vn::fulfill_request_params("interception-job-123.0", out.value()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["playlist_bytes"] = static_cast<double>(body.size());
}

void BM_RewriteLiveMaster(benchmark::State& s) { run_rewrite(s, live_master(static_cast<int>(s.range(0)))); }
BENCHMARK(BM_RewriteLiveMaster)->Arg(6)->Arg(24)->Arg(200);

void BM_RewriteFixtureFmp4(benchmark::State& s) {
    run_rewrite(s, fixture("videojs_m3u8-parser__test_fixtures_integration_master-fmp4.m3u8"));
}
BENCHMARK(BM_RewriteFixtureFmp4);

void BM_AnswerLiveMaster(benchmark::State& s) { run_answer(s, live_master(static_cast<int>(s.range(0)))); }
BENCHMARK(BM_AnswerLiveMaster)->Arg(6)->Arg(24);

// A pass over a web view's processes as the memory watch makes it: a refresh limited to the listed ids
// (here this process and eight children standing in for browser and renderers) and the sum.
class ChildProcesses {
public:
    explicit ChildProcesses(int n) {
        for (int i = 0; i < n; ++i) {
            // Each child sleeps in pause() until the destructor kills it; the parent records its
            // id.
            const pid_t pid = fork();
            if (pid == 0) {
                for (;;) pause();
            }
            pids_.push_back(pid);
        }
    }
    ~ChildProcesses() {
        for (pid_t p : pids_) {
            kill(p, SIGKILL);
            // Waiting on each killed child reaps it, so none is left behind when the benchmark
            // ends.
            waitpid(p, nullptr, 0);
        }
    }
    std::vector<vn::ProcessEntry> entries() const {
        std::vector<vn::ProcessEntry> out;
        // The first child gets 0 in the entry's second field and every other child 1.
        for (size_t i = 0; i < pids_.size(); ++i) out.push_back({static_cast<uint32_t>(pids_[i]), i == 0 ? 0 : 1});
        return out;
    }

private:
    std::vector<pid_t> pids_;
};

void BM_ListedMeasurementPass(benchmark::State& state) {
    ChildProcesses children(8);
    const auto reply = children.entries();
    // One snapshot is made before the loop and reused by every pass, as repeated passes over the
    // same processes would reuse it.
    auto snapshot = vn::new_process_snapshot();
    for (auto _ : state) benchmark::DoNotOptimize(vn::measure_listed(*snapshot, reply, getpid()));
    // The count adds this process to the listed entries: nine with eight children.
    state.counters["processes"] = static_cast<double>(reply.size() + 1);
}
BENCHMARK(BM_ListedMeasurementPass)->Unit(benchmark::kMicrosecond);

void BM_TreeMeasurementPass(benchmark::State& state) {
    // The tree pass runs with the same eight children as the listed pass, so the two figures cover
    // the same processes.
    ChildProcesses children(8);
    auto snapshot = vn::new_process_snapshot();
    for (auto _ : state) benchmark::DoNotOptimize(vn::measure_tree(*snapshot, getpid(), 0));
}
BENCHMARK(BM_TreeMeasurementPass)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
