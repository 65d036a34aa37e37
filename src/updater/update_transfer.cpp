/*
 * Runs one HTTPS GET through libcurl's easy interface, with a per-call Transfer record shared by
 * three callbacks. The header callback follows each header block, starting over at every status
 * line. At the blank line that ends the first block that is neither interim (1xx) nor a redirect
 * with a Location, it hands status and Content-Length to on_response. The write callback passes
 * body bytes to on_body only after that point, and the progress callback aborts on the stop flag
 * or the deadline. A callback failure is kept in Transfer::failure and returns 0 so libcurl
 * aborts; https_get then returns that error ahead of libcurl's own code.
 */
#include "updater/update_transfer.h"

#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

namespace vn::updater {

namespace {

// Lets unique_ptr free both easy handles and header lists with the matching libcurl call.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Only the text side is lowered, so the prefix must already be lowercase: "Content-Length: 5"
// matches "content-length:".
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// The back also drops CR and LF because header lines reach on_header with their line ending.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Lives on https_get's stack for the one curl_easy_perform call; every callback reaches it through
// its user pointer.
struct Transfer {
    CURL* curl = nullptr;
    const std::atomic<bool>* stop = nullptr;
    std::chrono::steady_clock::time_point deadline;
    // Both a stop and a passed deadline end in CURLE_ABORTED_BY_CALLBACK; this flag tells them
    // apart.
    bool deadline_passed = false;
    const TransferHandlers* handlers = nullptr;
    // The header block being read; a new status line starts the next one (interim answers, redirects).
    std::optional<std::uint64_t> content_length;
    // A bad value is only remembered here, so it fails the transfer only if its block turns out to
    // be the final one.
    bool bad_content_length = false;
    // A 3xx without a Location is not followed, so it counts as the final answer.
    bool has_location = false;
    // Set once; it gates on_write and keeps on_response from running a second time.
    bool final_seen = false;
    std::optional<Error> failure;
};

// Returning fewer bytes than were given makes libcurl abort the transfer with a write error.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // A prefix test; clearing here keeps a 100 Continue's or a redirect's headers from reaching
    // the final answer.
    if (line.rfind("HTTP/", 0) == 0) {
        t.content_length.reset();
        t.bad_content_length = false;
        t.has_location = false;
    } else if (starts_with_nocase(line, "content-length:")) {
        // 15 is the length of "content-length:".
        const auto value = trim(line.substr(15));
        std::uint64_t n = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // The whole value must be digits that fit: "", "12abc", "-1" or a number past 2^64-1 all
        // count as unreadable.
        if (ec == std::errc() && end == value.data() + value.size()) {
            t.content_length = n;
        } else {
            t.bad_content_length = true;
        }
    } else if (starts_with_nocase(line, "location:")) {
        // 9 is the length of "location:"; a Location with an empty value does not count.
        t.has_location = !trim(line.substr(9)).empty();
    } else if (trim(line).empty() && !t.final_seen) {
        long status = 0;
        // If the code cannot be read, status stays 0, which is neither 1xx nor 3xx, so the block
        // counts as final.
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return line.size();
        // A redirect's own body is skipped; the answer at its end counts.
        if (status >= 300 && status < 400 && t.has_location) return line.size();
        t.final_seen = true;
        if (t.bad_content_length) {
            t.failure = make_error("the server sent an unreadable Content-Length");
            return 0;
        }
        if (auto r = t.handlers->on_response(status, t.content_length); !r) {
            t.failure = r.error();
            return 0;
        }
    }
    return line.size();
}

// Returning n lets the bodies of interim and redirect answers go by unread, before final_seen is
// set.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t.final_seen) return n;
    if (auto r = t.handlers->on_body(std::span(reinterpret_cast<const std::uint8_t*>(data), n)); !r) {
        t.failure = r.error();
        return 0;
    }
    return n;
}

// A nonzero return aborts with CURLE_ABORTED_BY_CALLBACK; libcurl calls this even while no bytes
// move, so an idle server still meets the deadline.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.stop->load()) return 1;
    if (std::chrono::steady_clock::now() >= t.deadline) {
        t.deadline_passed = true;
        return 1;
    }
    return 0;
}

// "2 minutes", "1 second", "1500 milliseconds".
std::string describe(std::chrono::milliseconds d) {
    // 120000 ms gives "2 minutes", 1000 gives "1 second", 1500 gives "1500 milliseconds"; 0 skips
    // minutes and gives "0 seconds".
    const auto plural = [](long long n, const char* unit) {
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
    };
    if (d.count() > 0 && d.count() % 60000 == 0) return plural(d.count() / 60000, "minute");
    if (d.count() % 1000 == 0) return plural(d.count() / 1000, "second");
    return plural(d.count(), "millisecond");
}

}  // namespace

Result<void> https_get(const std::string& url, std::string_view accept, const TransferSettings& settings,
                       const std::atomic<bool>& stop, const TransferHandlers& handlers) {
    // curl_global_init must not run on two threads at once, so call_once runs it once for the
    // process.
    static std::once_flag global_once;
    std::call_once(global_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (stop.load()) return make_error("the transfer was stopped because the program is ending");

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return make_error("the transfer could not be set up");
    std::unique_ptr<curl_slist, CurlDeleter> headers(
        curl_slist_append(nullptr, ("Accept: " + std::string(accept)).c_str()));
    std::unique_ptr<curl_slist, CurlDeleter> connect_to;
    for (const auto& entry : settings.connect_to) {
        // Appending returns the list head, or null with the old list left intact and still owned.
        // The head is the same pointer as before, so it is released before reset; a reset to the
        // same pointer would otherwise free the list.
        curl_slist* grown = curl_slist_append(connect_to.get(), entry.c_str());
        if (!grown) return make_error("the transfer could not be set up");
        (void)connect_to.release();
        connect_to.reset(grown);
    }

    Transfer t;
    t.curl = curl.get();
    t.stop = &stop;
    // Taken before any connecting, so the deadline covers the whole transfer.
    t.deadline = std::chrono::steady_clock::now() + settings.deadline;
    t.handlers = &handlers;
    // Zeroed so the empty-text test after a failure finds nothing when libcurl wrote no message.
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // libcurl speaks many schemes (file:, http:...) unless told otherwise, for the address and its redirects.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Redirects are followed up to 10 times, each hop held to https by the protocol options above.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 requires the certificate to name the URL's host.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file.c_str());
    if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Moving under 1 byte per second for low_speed_time seconds fails with
    // CURLE_OPERATION_TIMEDOUT.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.low_speed_time.count()));
    // Keeps libcurl from using signals for its timeouts, which would disturb other threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    // A proxy's answer to CONNECT is no answer of the server's.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // The progress callback is only called with this off, so stop and deadline depend on it.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    const CURLcode rc = curl_easy_perform(c);
    // A handler's own error comes first; libcurl would only report a write error for it.
    if (t.failure) return *t.failure;
    if (rc == CURLE_ABORTED_BY_CALLBACK && t.deadline_passed)
        return make_error("the transfer did not finish within " + describe(settings.deadline));
    if (rc == CURLE_ABORTED_BY_CALLBACK) return make_error("the transfer was stopped because the program is ending");
    if (rc == CURLE_OPERATION_TIMEDOUT) return make_error(std::string("the transfer stalled: ") + error_text);
    if (rc != CURLE_OK) return make_error(std::string(error_text[0] != '\0' ? error_text : curl_easy_strerror(rc)));
    // The transfer ended without any final header block being completed.
    if (!t.final_seen) return make_error("the server sent no answer");
    return success();
}

}  // namespace vn::updater
