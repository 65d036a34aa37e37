/*
 * Tests of the playlist rewrite: parsing a master playlist into variants and other lines, choosing
 * one variant, rebuilding the text, and wrapping it in DevTools parameters. The rebuilt text holds
 * every non-variant line first, in order and with CR LF folded to LF, then the one kept variant
 * and its URI. Bandwidth reading, strict base64, strict UTF-8 and decoding of a response-body
 * reply are each checked on their own. A last test runs every fixture file through the rewrite and
 * rebuilds the expected text from a hand-chosen line.
 */
#include "quality/hls_rewrite.h"

#include "base/text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace vn {
namespace {

// CR LF master with three variants: 720p60 video, 160p30 video, and one with no RESOLUTION.
const std::string kWorkedBody =
    "#EXTM3U\r\n"
    "#EXT-X-INDEPENDENT-SEGMENTS\r\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=3422999,RESOLUTION=1280x720,FRAME-RATE=60.000\r\n"
    "720p60.m3u8\r\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=230000,RESOLUTION=284x160,FRAME-RATE=30.000\r\n"
    "160p30.m3u8\r\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=160000\r\n"
    "audio.m3u8\r\n";

// The cheapest variant that has video wins: 160p30 at 230000 beats 720p60, while the 160000
// variant is cheaper but has no video. The empty line after the input's final line break stays
// among the other lines.
const std::string kWorkedOutput =
    "#EXTM3U\n"
    "#EXT-X-INDEPENDENT-SEGMENTS\n"
    "\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=230000,RESOLUTION=284x160,FRAME-RATE=30.000\n"
    "160p30.m3u8\n";

TEST(HlsRewrite, WorkedExampleByteForByte) {
    // Parsed from LF text; has_video follows RESOLUTION here, as the third variant shows.
    const ParsedPlaylist parsed = parse_master_playlist(
        "#EXTM3U\n#EXT-X-INDEPENDENT-SEGMENTS\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=3422999,RESOLUTION=1280x720,FRAME-RATE=60.000\n720p60.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=230000,RESOLUTION=284x160,FRAME-RATE=30.000\n160p30.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=160000\naudio.m3u8\n");
    ASSERT_EQ(parsed.variants.size(), 3u);
    EXPECT_EQ(parsed.variants[0].bandwidth, 3422999);
    EXPECT_TRUE(parsed.variants[0].has_video);
    EXPECT_EQ(parsed.variants[0].uri, "720p60.m3u8");
    EXPECT_EQ(parsed.variants[2].bandwidth, 160000);
    EXPECT_FALSE(parsed.variants[2].has_video);
    EXPECT_EQ(parsed.variants[2].uri, "audio.m3u8");
    // Other lines: the header, the segments tag, and the empty line after the final LF.
    ASSERT_EQ(parsed.other_lines.size(), 3u);
    EXPECT_EQ(parsed.other_lines[2], "");

    EXPECT_EQ(rewrite_playlist_text(kWorkedBody), kWorkedOutput);

    // On the wire: the base64 body and the fulfil parameters, exactly.
    const std::string reply = R"({"body":")" + encode_base64(kWorkedBody) + R"(","base64Encoded":true})";
    // Decodes the reply and rewrites; an empty optional would mean the request goes on unchanged.
    const auto answer = playlist_answer(reply);
    ASSERT_TRUE(answer);
    // Code 200 and three fixed headers whatever the original response was; field and header order
    // are fixed, so the whole text can be compared.
    EXPECT_EQ(
        fulfill_request_params("interception-job-7.0", *answer),
        R"({"requestId":"interception-job-7.0","responseCode":200,"responseHeaders":[)"
        R"({"name":"Content-Type","value":"application/vnd.apple.mpegurl"},)"
        R"({"name":"Access-Control-Allow-Origin","value":"*"},{"name":"Cache-Control","value":"no-cache"}],)"
        R"("body":"I0VYVE0zVQojRVhULVgtSU5ERVBFTkRFTlQtU0VHTUVOVFMKCiNFWFQtWC1TVFJFQU0tSU5GOkJBTkRXSURUSD0yMzAwMDAs)"
        R"(UkVTT0xVVElPTj0yODR4MTYwLEZSQU1FLVJBVEU9MzAuMDAwCjE2MHAzMC5tM3U4Cg=="})");
    EXPECT_EQ(request_id_params("abc"), R"({"requestId":"abc"})");
}

// A request id holding quotes, backslashes or control characters stays one string value: it can neither
// break the parameter text nor add members of its own.
TEST(HlsRewrite, RequestIdsStayOneJsonString) {
    // Quotes, a trailing backslash, an id shaped to add members, an embedded line break and NUL
    // (11 bytes), and a non-ASCII character with a tab.
    const std::string ids[] = {
        "interception-job-3.0",           R"(a"b)",     R"(a\)", R"(x","responseCode":500,"y":")",
        std::string("line\nbreak\0", 11), "\u00e9\t\"",
    };
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        // With false as the third argument a parse error gives a discarded value instead of
        // throwing, and is_object fails on it.
        const auto params = nlohmann::json::parse(request_id_params(id), nullptr, false);
        ASSERT_TRUE(params.is_object());
        EXPECT_EQ(params, nlohmann::json({{"requestId", id}}));

        const auto fulfil = nlohmann::json::parse(fulfill_request_params(id, "#EXTM3U\n"), nullptr, false);
        ASSERT_TRUE(fulfil.is_object());
        // Exactly four members, so the id shaped to add members added none.
        EXPECT_EQ(fulfil.size(), 4u);
        EXPECT_EQ(fulfil["requestId"], id);
        EXPECT_EQ(fulfil["responseCode"], 200);
        EXPECT_EQ(fulfil["body"], encode_base64("#EXTM3U\n"));
    }
}

// One input body and the exact expected rewrite.
struct RewriteCase {
    const char* name;
    std::string body;
    std::optional<std::string> output;  // nothing: the request goes on unchanged
};

TEST(HlsRewrite, EdgeCases) {
    // v1 has video and bandwidth 1. The line after a variant tag is taken as its URI whatever it
    // holds, and a variant on the last line gets an empty URI.
    const std::string v1 = "#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=1x1";
    // The output holds the other lines in order, then the chosen variant and its URI, each ending
    // in LF. CR LF folds to LF but a lone CR stays. The lowest bandwidth with video wins, or the
    // lowest overall when none has video, and ties go to the first listed. nullopt comes only when
    // the exact upper-case tag occurs nowhere; a tag that never starts a line returns the text
    // byte for byte.
    const RewriteCase cases[] = {
        {"variant line last", "#EXTM3U\n" + v1, "#EXTM3U\n" + v1 + "\n\n"},
        {"trailing line break", "#EXTM3U\n" + v1 + "\na.m3u8\n", "#EXTM3U\n\n" + v1 + "\na.m3u8\n"},
        {"variant line just before the final line break takes the empty line", "#EXTM3U\n" + v1 + "\n",
         "#EXTM3U\n" + v1 + "\n\n"},
        {"two variant lines in a row",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=9,RESOLUTION=1x1\n#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=1x1\nb.m3u8",
         "#EXTM3U\nb.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=9,RESOLUTION=1x1\n#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=1x1\n"},
        {"empty lines", "#EXTM3U\n\n#EXT-X-STREAM-INF:BANDWIDTH=2,RESOLUTION=1x1\n\n\nx",
         "#EXTM3U\n\n\nx\n#EXT-X-STREAM-INF:BANDWIDTH=2,RESOLUTION=1x1\n\n"},
        {"indented and lower-case tags are other lines",
         " #EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=1x1\nlow.m3u8\n#ext-x-stream-inf:BANDWIDTH=1,RESOLUTION=1x1\n"
         "low2.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=7,RESOLUTION=1x1\nreal.m3u8",
         " #EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=1x1\nlow.m3u8\n#ext-x-stream-inf:BANDWIDTH=1,RESOLUTION=1x1\n"
         "low2.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=7,RESOLUTION=1x1\nreal.m3u8\n"},
        {"I-frame and media lines kept and moved ahead",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100,RESOLUTION=2x2\nlow.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=900,RESOLUTION=4x4\nhigh.m3u8\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"a.m3u8\"\n"
         "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=10,RESOLUTION=2x2,URI=\"if.m3u8\"",
         "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"a.m3u8\"\n"
         "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=10,RESOLUTION=2x2,URI=\"if.m3u8\"\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=100,RESOLUTION=2x2\nlow.m3u8\n"},
        {"missing bandwidth counts 0",
         "#EXT-X-STREAM-INF:RESOLUTION=9x9,BANDWIDTH=50\nb.m3u8\n#EXT-X-STREAM-INF:RESOLUTION=9x9\nnobw.m3u8",
         "#EXT-X-STREAM-INF:RESOLUTION=9x9\nnobw.m3u8\n"},
        {"bandwidth above the signed 64-bit range counts 0",
         "#EXT-X-STREAM-INF:RESOLUTION=9x9,BANDWIDTH=50\nb\n#EXT-X-STREAM-INF:RESOLUTION=9x9,BANDWIDTH=9223372036854775808\nbig",
         "#EXT-X-STREAM-INF:RESOLUTION=9x9,BANDWIDTH=9223372036854775808\nbig\n"},
        {"twenty digits count 0",
         "#EXT-X-STREAM-INF:RESOLUTION=9x9,BANDWIDTH=50\nb\n#EXT-X-STREAM-INF:RESOLUTION=9x9,BANDWIDTH=12345678901234567890\nbig",
         "#EXT-X-STREAM-INF:RESOLUTION=9x9,BANDWIDTH=12345678901234567890\nbig\n"},
        {"the largest signed 64-bit bandwidth is read as it is",
         "#EXT-X-STREAM-INF:RESOLUTION=9x9,BANDWIDTH=9223372036854775807\nbig\n#EXT-X-STREAM-INF:RESOLUTION=9x9,BANDWIDTH=50\nb",
         "#EXT-X-STREAM-INF:RESOLUTION=9x9,BANDWIDTH=50\nb\n"},
        {"no digit after BANDWIDTH= counts 0",
         "#EXT-X-STREAM-INF:RESOLUTION=9x9,BANDWIDTH=50\nb\n#EXT-X-STREAM-INF:RESOLUTION=9x9,BANDWIDTH=x7\nx",
         "#EXT-X-STREAM-INF:RESOLUTION=9x9,BANDWIDTH=x7\nx\n"},
        {"AVERAGE-BANDWIDTH before BANDWIDTH is the first occurrence",
         "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=10,BANDWIDTH=900,RESOLUTION=1x1\na\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=500,AVERAGE-BANDWIDTH=400,RESOLUTION=1x1\nb",
         "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=10,BANDWIDTH=900,RESOLUTION=1x1\na\n"},
        {"audio_only with a resolution has no video",
         "#EXT-X-STREAM-INF:BANDWIDTH=10,RESOLUTION=1x1,NAME=\"audio_only\"\nao\n#EXT-X-STREAM-INF:BANDWIDTH=20,RESOLUTION=1x1\nv",
         "#EXT-X-STREAM-INF:BANDWIDTH=20,RESOLUTION=1x1\nv\n"},
        {"equal bandwidths: the first listed wins",
         "#EXT-X-STREAM-INF:BANDWIDTH=20,RESOLUTION=2x2\nfirst\n#EXT-X-STREAM-INF:BANDWIDTH=20,RESOLUTION=1x1\nsecond",
         "#EXT-X-STREAM-INF:BANDWIDTH=20,RESOLUTION=2x2\nfirst\n"},
        {"no video at all: the lowest bandwidth",
         "#EXT-X-STREAM-INF:BANDWIDTH=30\na\n#EXT-X-STREAM-INF:BANDWIDTH=10\nb\n#EXT-X-STREAM-INF:BANDWIDTH=20\nc",
         "#EXT-X-STREAM-INF:BANDWIDTH=10\nb\n"},
        {"video beats a cheaper variant without video",
         "#EXT-X-STREAM-INF:BANDWIDTH=1\na\n#EXT-X-STREAM-INF:BANDWIDTH=99,RESOLUTION=1x1\nv",
         "#EXT-X-STREAM-INF:BANDWIDTH=99,RESOLUTION=1x1\nv\n"},
        {"tag present but no line begins with it: unchanged, CR LF kept",
         "#EXTM3U\r\n #EXT-X-STREAM-INF:BANDWIDTH=1\r\nx.m3u8\r\n",
         "#EXTM3U\r\n #EXT-X-STREAM-INF:BANDWIDTH=1\r\nx.m3u8\r\n"},
        {"a CR without LF stays", "#EXTM3U\r\r\n" + v1 + "\r\nv\r", "#EXTM3U\r\n" + v1 + "\nv\r\n"},
        {"media playlist", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg0.ts\n", std::nullopt},
        {"tag compared case-sensitively anywhere", "#EXTM3U\n#ext-x-stream-inf:BANDWIDTH=1\nx\n", std::nullopt},
        {"empty body", "", std::nullopt},
    };
    for (const RewriteCase& c : cases) {
        // Bandwidth comes from the first BANDWIDTH= in the line, even inside AVERAGE-BANDWIDTH. A
        // value above INT64_MAX, twenty digits, or a non-digit start reads as 0 and so becomes the
        // cheapest. A NAME of audio_only means no video, even with RESOLUTION.
        EXPECT_EQ(rewrite_playlist_text(c.body), c.output) << c.name;
    }
}

TEST(HlsRewrite, VariantBandwidth) {
    // Leading zeros are skipped before the range check, so 22 zeros before INT64_MAX still read. A
    // minus sign, an empty value or a lower-case key gives 0, and a BANDWIDTH= inside a quoted
    // NAME counts because it comes first.
    const std::pair<std::string, std::int64_t> cases[] = {
        {"#EXT-X-STREAM-INF:BANDWIDTH=123,RESOLUTION=1x1", 123},
        {"#EXT-X-STREAM-INF:BANDWIDTH=0042", 42},
        {"#EXT-X-STREAM-INF:BANDWIDTH=", 0},
        {"#EXT-X-STREAM-INF:BANDWIDTH=-5", 0},
        {"#EXT-X-STREAM-INF:NAME=\"BANDWIDTH=7\",BANDWIDTH=9", 7},
        {"#EXT-X-STREAM-INF:bandwidth=9", 0},
        {"#EXT-X-STREAM-INF:BANDWIDTH=00000000000000000000009223372036854775807", 9223372036854775807},
        {"#EXT-X-STREAM-INF:BANDWIDTH=99999999999999999999999999", 0},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(variant_bandwidth(line), want) << line;
}

TEST(HlsRewrite, StrictBase64) {
    // Only canonical standard base64 decodes: length a multiple of 4, padding exactly as the tail
    // needs, zero unused bits, no whitespace, no URL-safe characters and nothing after padding.
    // The empty text decodes to empty.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", std::string()},
        {"QQ==", std::string("A")},
        {"QUI=", std::string("AB")},
        {"QUJD", std::string("ABC")},
        {"QQ", std::nullopt},      // padding missing
        {"QQ=", std::nullopt},     // padding short
        {"QUI==", std::nullopt},   // padding too long
        {"QUJD=", std::nullopt},   // padding where none is needed
        {"QR==", std::nullopt},    // unused bits not zero
        {"QUJ=", std::nullopt},    // unused bits not zero
        {"QUJD\n", std::nullopt},  // line break
        {"QU JD", std::nullopt},   // blank
        {"QUJD\r\nQUJD", std::nullopt},
        {"Q", std::nullopt},         // impossible length
        {"QUJD-_==", std::nullopt},  // URL-safe alphabet
        {"QQ==QQ==", std::nullopt},  // data after the padding
        {"=", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(decode_base64_strict(text), want) << text;
    EXPECT_EQ(encode_base64(""), "");
    // A char-pointer literal stops at its NUL, so three bytes are encoded; the four-byte string
    // needs padding.
    EXPECT_EQ(encode_base64("\xff\xfe\xfd\x00"), "//79");
    EXPECT_EQ(encode_base64(std::string("\xff\xfe\xfd\x00", 4)), "//79AA==");
}

TEST(HlsRewrite, StrictUtf8) {
    // The embedded NUL case shows the length comes from the string, not a terminator.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"ol\xc3\xa1 \xe2\x82\xac \xf0\x9f\x8e\xa5", true},
        {"\xef\xbf\xbf", true},      // U+FFFF
        {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
        {"\xff", false},
        {"\xc0\xaf", false},          // overlong "/"
        {"\xe0\x80\xaf", false},      // overlong
        {"\xf0\x80\x80\xaf", false},  // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xc3", false},              // truncated
        {"\xe2\x82", false},          // truncated
        {"\x80", false},              // stray continuation
        {std::string("a\0b", 3), true},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(is_valid_utf8(bytes), want) << bytes;
}

TEST(HlsRewrite, ReplyDecodingFailuresContinueTheRequest) {
    const std::string master = "#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=5,RESOLUTION=1x1\r\nv.m3u8\r\n";
    const std::string master_out = "#EXTM3U\n\n#EXT-X-STREAM-INF:BANDWIDTH=5,RESOLUTION=1x1\nv.m3u8\n";
    const std::string master_b64 =
        "I0VYVE0zVQ0KI0VYVC1YLVNUUkVBTS1JTkY6QkFORFdJRFRIPTUsUkVTT0xVVElPTj0xeDENCnYubTN1OA0K";
    // Member order and outer whitespace do not matter. Any base64Encoded other than boolean true,
    // the string "true" included, means the body is used as text; base64 text read that way has no
    // '#' and so gives nullopt. Bodies failing strict base64 or UTF-8, a missing or non-string
    // body, data after the object (even past a NUL) and non-objects all give nullopt.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"body":")" + master_b64 + R"(","base64Encoded":true})", master_out},
        {R"({"base64Encoded":true,"body":")" + master_b64 + R"("})", master_out},
        {R"( {"body":")" + master_b64 +
             R"(","base64Encoded":true} )"
             "\n",
         master_out},
        // Not base64 by the reply's own word: the body is used as it came.
        {R"({"body":"#EXT-X-STREAM-INF:BANDWIDTH=5\r\nv","base64Encoded":false})",
         std::string("#EXT-X-STREAM-INF:BANDWIDTH=5\nv\n")},
        {R"({"body":"#EXT-X-STREAM-INF:BANDWIDTH=5\nv"})", std::string("#EXT-X-STREAM-INF:BANDWIDTH=5\nv\n")},
        {R"({"body":"#EXT-X-STREAM-INF:BANDWIDTH=5\nv","base64Encoded":"true"})",
         std::string("#EXT-X-STREAM-INF:BANDWIDTH=5\nv\n")},
        {R"({"body":")" + master_b64 + R"(","base64Encoded":false})", std::nullopt},
        // Base64 that is not strict, or bytes that are not UTF-8: continued unchanged.
        {R"({"body":")" + master_b64.substr(0, 20) + "\\n" + master_b64.substr(20) + R"(","base64Encoded":true})",
         std::nullopt},
        {R"({"body":")" + master_b64 + R"(=","base64Encoded":true})", std::nullopt},
        {R"({"body":"I0VYVC1YLVNUUkVBTS1JTkY6QkFORFdJRFRIPTUK/wo=","base64Encoded":true})", std::nullopt},
        {R"({"body":"I0VYVC1YLVNUUkVBTS1JTkY6QkFORFdJRFRIPTUKwK8K","base64Encoded":true})", std::nullopt},
        {R"({"body":"I0VYVC1YLVNUUkVBTS1JTkY6QkFORFdJRFRIPTUK7aCACg==","base64Encoded":true})", std::nullopt},
        // Replies without a usable body.
        {R"({"base64Encoded":true})", std::nullopt},
        {R"({"body":42,"base64Encoded":false})", std::nullopt},
        {R"({"body":")" + master_b64 + R"(","base64Encoded":true} {})", std::nullopt},
        {R"({"body":")" + master_b64, std::nullopt},
        {"", std::nullopt},
        {"[]", std::nullopt},
        {R"({"body":")" + master_b64 + R"(","base64Encoded":true})" + std::string("\0{}", 3), std::nullopt},
    };
    for (const auto& [reply, want] : cases) EXPECT_EQ(playlist_answer(reply), want) << reply;
}

// The fixtures are real playlists of public HLS parsers. For each, the variant the rules choose was
// worked out by hand; nothing means a media playlist or other text that goes on unchanged.
struct FixtureCase {
    // File name under VN_HLS_FIXTURES.
    const char* file;
    std::optional<std::pair<const char*, const char*>> chosen;  // a text unique to the chosen line; its URI
};

// Read in binary so no line-end translation touches CR LF. A missing file records a failure and
// gives empty text.
std::string read_fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(VN_HLS_FIXTURES) / name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Splits on LF only, keeping any CR; text ending in LF gives a final empty line, as the rewrite
// does.
std::vector<std::string> split_lf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0, lf;
    while ((lf = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    // The piece after the last LF is always pushed, empty or not.
    lines.push_back(text.substr(start));
    return lines;
}

TEST(HlsRewrite, RealPlaylists) {
    using P = std::pair<const char*, const char*>;
    // Most rows name the chosen variant by its BANDWIDTH text; a null URI leaves the URI
    // unchecked.
    const FixtureCase cases[] = {
        {"Eyevinn_hls-vodtolive__testvectors_hls1_master.m3u8",
         P{"BANDWIDTH=1497000",
           "https://tv4play-i.akamaihd.net/i/mp4root/2018-01-26/pid200032972(3953564_,T3MP445,"
           "T3MP435,T3MP425,T3MP415,T3MP48,T3MP43,T3MP4130,).mp4.csmil/index_3_av.m3u8"}},
        {"Eyevinn_hls-vodtolive__testvectors_hls_always_0_master.m3u8", P{"BANDWIDTH=4850073", "level0.m3u8"}},
        {"Eyevinn_hls-vodtolive__testvectors_hls_dolby_index.m3u8",
         P{"BANDWIDTH=3663471", "VIDEO_e4da5fcd-5ffc-4713-bcdd-95ea579d790b_sdr_360p.m3u8"}},
        {"Eyevinn_hls-vodtolive__testvectors_hls_multiaudiotracks2_master.m3u8",
         P{"BANDWIDTH=354000", "1woxvooiidb(11186147_ISMUSP)-video=241929.m3u8"}},
        {"Eyevinn_hls-vodtolive__testvectors_hls_noaudioonly_master.m3u8",
         P{"BANDWIDTH=404000", "5wqduazysrk(13319434_ISMUSP)-audio=128000-video=252804.m3u8?hls_no_multiplex=false"}},
        {"Eyevinn_hls-vodtolive__testvectors_hls_reload1_audio_master.m3u8", P{"BANDWIDTH=401000", nullptr}},
        {"Eyevinn_hls-vodtolive__testvectors_hls_subs6_preroll_level_0.m3u8", std::nullopt},
        {"Eyevinn_hls-vodtolive__testvectors_hls_widevine_index.m3u8",
         P{"BANDWIDTH=831086", "playlist_v-0144p-0100k-libx264.mp4.m3u8"}},
        {"grafov_m3u8__sample-playlists_master-with-hlsv7.m3u8",
         P{"AVERAGE-BANDWIDTH=2778321,BANDWIDTH=3971374", "sdr_720/prog_index.m3u8"}},
        {"grafov_m3u8__sample-playlists_master-with-stream-inf-name.m3u8",
         P{"BANDWIDTH=438000", "chunklist_b438000_t64MSBsb3c=.m3u8"}},
        {"grafov_m3u8__sample-playlists_media-playlist-with-discontinuity.m3u8", std::nullopt},
        {"grafov_m3u8__sample-playlists_widevine-master.m3u8", P{"BANDWIDTH=500000", "01.m3u8"}},
        {"grafov_m3u8__sample-playlists_wowza-master.m3u8",
         P{"BANDWIDTH=300000", "chunklist-b300000.m3u8?wowzasessionid=1359287668"}},
        {"kuu_hls-parser__test_fixtures_m3u8_8.4-Master-Playlist.m3u8",
         P{"BANDWIDTH=65000", "http://example.com/audio-only.m3u8"}},
        {"kuu_hls-parser__test_fixtures_m3u8_8.8-Session-Data-in-a-Master-Playlist.m3u8", std::nullopt},
        {"kuu_hls-parser__test_fixtures_m3u8_Low-Latency_Example-01_Low-Latency_HLS_Playlist.m3u8", std::nullopt},
        {"kuu_hls-parser__test_fixtures_m3u8_Multiple-rendition-groups.m3u8", P{"BANDWIDTH=1000000", "360p.m3u8"}},
        {"sethdeckard_m3u8__spec_fixtures_master.m3u8", P{"BANDWIDTH=861000", "hls/360/360.m3u8"}},
        {"sethdeckard_m3u8__spec_fixtures_session_data.m3u8", std::nullopt},
        {"sethdeckard_m3u8__spec_fixtures_variant_angles.m3u8", P{"BANDWIDTH=300000", "Angle1/200kbs/prog_index.m3u8"}},
        {"sile_hls_m3u8__tests_issues_assets_issue_00055.m3u8",
         P{"BANDWIDTH=609683", "https://www.example.com/file_03.m3u8"}},
        {"sile_hls_m3u8__tests_issues_assets_issue_00064.m3u8", P{"BANDWIDTH=10000000", nullptr}},
        {"videojs_m3u8-parser__test_fixtures_integration_alternateAudio.m3u8",
         P{"BANDWIDTH=195023", "lo/prog_index.m3u8"}},
        {"videojs_m3u8-parser__test_fixtures_integration_brightcove.m3u8",
         P{"BANDWIDTH=240000",
           "http://c.brightcove.com/services/mobile/streaming/index/rendition.m3u8"
           "?assetId=1824686811001&videoId=1824650741001"}},
        {"videojs_m3u8-parser__test_fixtures_integration_empty.m3u8", std::nullopt},
        {"videojs_m3u8-parser__test_fixtures_integration_headerOnly.m3u8", std::nullopt},
        {"videojs_m3u8-parser__test_fixtures_integration_iFramePlaylist.m3u8",
         P{"AVERAGE-BANDWIDTH=2778321,BANDWIDTH=3971374", "sdr_720/prog_index.m3u8"}},
        {"videojs_m3u8-parser__test_fixtures_integration_iFramesOnly.m3u8", std::nullopt},
        {"videojs_m3u8-parser__test_fixtures_integration_master-fmp4.m3u8",
         P{"AVERAGE-BANDWIDTH=527673,", "v1/prog_index.m3u8"}},
        {"videojs_m3u8-parser__test_fixtures_integration_master.m3u8", P{"BANDWIDTH=240000", "media.m3u8"}},
        {"videojs_m3u8-parser__test_fixtures_integration_multipleVideo.m3u8",
         P{"BANDWIDTH=300000", "Angle1/200kbs/prog_index.m3u"}},
        {"videojs_m3u8-parser__test_fixtures_integration_streamInfInvalid.m3u8",
         P{"#EXT-X-STREAM-INF:PROGRAM-ID=1", "media.m3u8"}},
    };
    // Counting the files catches a fixture added without a row.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VN_HLS_FIXTURES)) {
        // The comparison adds 1 for each .m3u8 file and 0 for anything else.
        files += entry.path().extension() == ".m3u8";
    }
    EXPECT_EQ(files, std::size(cases)) << "every fixture has its row";

    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string body = read_fixture(c.file);
        const auto out = rewrite_playlist_text(body);
        // The same answer comes through a DevTools reply, base64 or not.
        EXPECT_EQ(playlist_answer(R"({"body":")" + encode_base64(body) + R"(","base64Encoded":true})"), out);
        if (!c.chosen) {
            // These files must come through the rewrite as nullopt.
            EXPECT_FALSE(out);
            continue;
        }
        ASSERT_TRUE(out);

        // Input lines with CR LF folded; the chosen variant line is the one holding the unique text.
        std::string folded = body;
        // Erasing the CR of each CR LF folds it to LF; a lone CR stays, as in the rewrite.
        for (size_t at; (at = folded.find("\r\n")) != std::string::npos;) folded.erase(at, 1);
        const std::vector<std::string> in = split_lf(folded);
        std::vector<std::string> kept;
        std::string chosen_line, chosen_uri;
        size_t matches = 0;
        // Builds the expectation independently. Each line that does not start with the tag is kept
        // in order, and each tag line takes the next line as its URI.
        for (size_t i = 0; i < in.size(); ++i) {
            if (in[i].rfind("#EXT-X-STREAM-INF", 0) != 0) {
                kept.push_back(in[i]);
                continue;
            }
            // A tag on the last line pairs with an empty URI.
            const std::string uri = i + 1 < in.size() ? in[i + 1] : "";
            if (in[i].find(c.chosen->first) != std::string::npos) {
                ++matches;
                chosen_line = in[i];
                chosen_uri = uri;
            }
            // Skips the URI line, so it is neither kept nor read as a tag.
            ++i;
        }
        ASSERT_EQ(matches, 1u) << "the expectation names one variant line";
        if (c.chosen->second) {
            EXPECT_EQ(chosen_uri, c.chosen->second);
        }

        std::string want;
        for (const std::string& line : kept) want += line + "\n";
        // Kept lines, then the chosen pair, each ending in LF, the same layout the edge cases
        // expect.
        want += chosen_line + "\n" + chosen_uri + "\n";
        EXPECT_EQ(*out, want);
    }
}

}  // namespace
}  // namespace vn
