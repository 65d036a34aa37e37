// The HLS master-playlist rewrite: only the cheapest variant with video is offered to the player.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn {

// One variant line of a master playlist with what the choice of the cheapest variant needs.
struct HlsVariant {
    std::string line;
    std::int64_t bandwidth = 0;
    bool has_video = false;
    std::string uri;
};

// The tag that marks a master playlist and begins every variant line.
inline constexpr std::string_view kStreamInfTag = "#EXT-X-STREAM-INF";

// Standard base64 with "=" padding, no line breaks.
std::string encode_base64(std::string_view bytes);

// Strict standard base64: the padding the length needs and no more, no other character (white space
// included), and zero bits where the last character carries no data. Anything else gives nothing.
std::optional<std::string> decode_base64_strict(std::string_view text);

// The value of the first "BANDWIDTH=" of a variant line; 0 when there is none, no digit follows it,
// or the number does not fit in a signed 64-bit integer.
std::int64_t variant_bandwidth(std::string_view line);

// The variants of a playlist text (line ends already LF) and the lines that are not variants or their URIs.
struct ParsedPlaylist {
    std::vector<HlsVariant> variants;
    std::vector<std::string_view> other_lines;
};
ParsedPlaylist parse_master_playlist(std::string_view text);

// The playlist that offers only the cheapest variant with video (the cheapest of all when none has video,
// the first listed on a tie). Nothing when the body holds no variant tag at all: such a response goes on
// unchanged. A body that holds the tag but no line beginning with it comes back as it is.
std::optional<std::string> rewrite_playlist_text(std::string_view body);

// The body text of a "Fetch.getResponseBody" reply: base64 bodies decoded strictly and checked as UTF-8;
// empty when the reply has no string body or the decoding fails.
std::string response_body_text(std::string_view reply_json);

// What answers one paused response, given the reply of "Fetch.getResponseBody": the playlist to fulfil the
// request with, or nothing when the request goes on unchanged.
std::optional<std::string> playlist_answer(std::string_view reply_json);

// DevTools parameter texts. The request id is written as a JSON string; ordinary ids come out unchanged.
std::string request_id_params(std::string_view request_id);
std::string fulfill_request_params(std::string_view request_id, std::string_view playlist);

}  // namespace vn
