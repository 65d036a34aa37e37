/*
 * Finds and unpacks one member of a ZIP archive held in memory, or counts the members that a name
 * filter accepts. Both entry points first locate the end record with read_directory. They then
 * walk the central directory with read_central, which moves a shared offset from one entry to the
 * next. extract_entry follows an entry's local header to its data, copies or inflates it and
 * checks its CRC-32. Reader::has must be checked before any u16 or u32 read.
 */
#include "updater/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace vn::updater {

namespace {

// Signatures of the ZIP format's local header, central directory header and end record, compared
// as little-endian 32-bit values; the sizes below are those records' fixed parts, before their
// name, extra and comment fields.
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;

Error zip_error(const std::string& reason) { return make_error("the update archive is not usable: " + reason); }

// Little-endian reads that fail rather than read past the end.
struct Reader {
    // The whole archive, only borrowed: it must outlive every Reader and every CentralEntry name,
    // which views these bytes.
    std::span<const std::uint8_t> bytes;

    // Written as count <= size - at so that a huge at + count cannot wrap around: with 100 bytes,
    // has(98, 2) holds and has(98, 3) fails. u16 and u32 check nothing, so each caller proves its
    // range with has or with a bound it already knows.
    bool has(std::size_t at, std::size_t count) const { return at <= bytes.size() && count <= bytes.size() - at; }
    std::uint16_t u16(std::size_t at) const {
        return static_cast<std::uint16_t>(bytes[at] | (static_cast<unsigned>(bytes[at + 1]) << 8));
    }
    std::uint32_t u32(std::size_t at) const {
        return static_cast<std::uint32_t>(u16(at)) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
    }
};

// Cuts at the last slash of either kind, so "a/b\c.txt" gives "c.txt" and "dir/" gives an empty
// string.
std::string base_name(std::string_view name) {
    const auto slash = name.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// Inflates raw deflate data (no zlib header, hence the negative window bits) into exactly expected
// bytes. The loop ends on any code but Z_OK, and a round that neither takes input nor gives output
// is turned into Z_BUF_ERROR so that a truncated stream cannot spin. Only Z_STREAM_END with
// out_done == expected succeeds.
Result<std::vector<std::uint8_t>> inflate_raw(std::span<const std::uint8_t> in, std::size_t expected) {
    std::vector<std::uint8_t> out(expected);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return zip_error("the decompressor failed to start");
    std::size_t in_done = 0;
    std::size_t out_done = 0;
    int rc = Z_OK;
    std::uint8_t spare = 0;
    while (rc == Z_OK) {
        // uInt is narrower than size_t: feed the stream in parts.
        const std::size_t in_left = std::min<std::size_t>(in.size() - in_done, std::numeric_limits<uInt>::max());
        z.next_in = const_cast<Bytef*>(in.data() + in_done);
        z.avail_in = static_cast<uInt>(in_left);
        // One byte past the stated size shows an entry that is larger than it says.
        const bool full = out_done == expected;
        z.next_out = full ? &spare : out.data() + out_done;
        // At most 1 GiB of output is offered per round, within uInt; an entry of 3 GiB takes at
        // least three rounds.
        z.avail_out = full ? 1 : static_cast<uInt>(std::min<std::size_t>(expected - out_done, 1u << 30));
        const uInt avail_in_before = z.avail_in;
        const uInt avail_out_before = z.avail_out;
        rc = inflate(&z, Z_NO_FLUSH);
        in_done += avail_in_before - z.avail_in;
        const std::size_t produced = avail_out_before - z.avail_out;
        if (full && produced > 0) {
            inflateEnd(&z);
            return zip_error("an entry is larger than it states");
        }
        out_done += produced;
        if (rc == Z_OK && produced == 0 && avail_in_before == z.avail_in) rc = Z_BUF_ERROR;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return zip_error("an entry's compressed data is damaged");
    if (out_done != expected) return zip_error("an entry is smaller than it states");
    return out;
}

}  // namespace

bool looks_like_zip(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4 || bytes[0] != 'P' || bytes[1] != 'K') return false;
    return (bytes[2] == 3 && bytes[3] == 4) || (bytes[2] == 5 && bytes[3] == 6);
}

namespace {

// Where the central directory starts and how many entries it lists.
struct Directory {
    std::size_t at = 0;
    std::size_t count = 0;
};

// Scans backwards from the last offset where a 22-byte record fits, so the end record nearest the
// end wins. For a 70,000-byte archive, lowest = 70,000 - 22 - 65,535 = 4,443; for a 100-byte one
// it is 0. The directory must then end before the end record starts.
Result<Directory> read_directory(const Reader& r) {
    const auto zip = r.bytes;
    if (zip.size() < kEndRecordSize) return zip_error("it is too short");
    // The end record sits at the end, after a comment of at most 65,535 bytes.
    std::size_t end = std::string::npos;
    const std::size_t lowest = zip.size() > kEndRecordSize + 0xffff ? zip.size() - kEndRecordSize - 0xffff : 0;
    // Starting one past the top and decrementing in the test lets at reach lowest, 0 included,
    // without wrapping around.
    for (std::size_t at = zip.size() - kEndRecordSize + 1; at-- > lowest;) {
        if (r.u32(at) == kEndRecord) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos) return zip_error("it has no end record");
    const std::size_t count = r.u16(end + 10);
    const std::size_t directory_size = r.u32(end + 12);
    const std::size_t directory = r.u32(end + 16);
    // These all-ones values are the ZIP format's markers that point to a ZIP64 record, which is
    // not parsed here.
    if (count == 0xffff || directory == 0xffffffff) return zip_error("ZIP64 archives are not supported");
    if (!r.has(directory, directory_size) || directory + directory_size > end)
        return zip_error("its directory lies outside the archive");
    return Directory{directory, count};
}

struct CentralEntry {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::size_t packed_size = 0;
    std::size_t size = 0;
    std::size_t local = 0;
    std::string_view name;
};

// The directory entry at `at`, which then points past it.
Result<CentralEntry> read_central(const Reader& r, std::size_t& at) {
    // The 46 fixed bytes are checked first and the variable tail next, before its fields are read;
    // each length is at most 65,535, so their sum cannot overflow. at moves only on success.
    if (!r.has(at, kCentralHeaderSize) || r.u32(at) != kCentralHeader) return zip_error("its directory is damaged");
    CentralEntry e;
    e.flags = r.u16(at + 8);
    e.method = r.u16(at + 10);
    e.crc = r.u32(at + 16);
    e.packed_size = r.u32(at + 20);
    e.size = r.u32(at + 24);
    const std::size_t name_length = r.u16(at + 28);
    const std::size_t extra_length = r.u16(at + 30);
    const std::size_t comment_length = r.u16(at + 32);
    e.local = r.u32(at + 42);
    if (!r.has(at + kCentralHeaderSize, name_length + extra_length + comment_length))
        return zip_error("its directory is damaged");
    e.name = std::string_view(reinterpret_cast<const char*>(r.bytes.data() + at + kCentralHeaderSize), name_length);
    at += kCentralHeaderSize + name_length + extra_length + comment_length;
    return e;
}

// Folder entries, whose names end in '/', never reach wanted; it sees only the base name, so
// "docs/readme.txt" is judged as "readme.txt".
bool is_wanted(const CentralEntry& e, const std::function<bool(std::string_view name)>& wanted) {
    return !e.name.empty() && e.name.back() != '/' && wanted(base_name(e.name));
}

Result<ZipFile> extract_entry(const Reader& r, const CentralEntry& e, std::size_t max_size) {
    const auto zip = r.bytes;
    const std::string base = base_name(e.name);
    // Names such as "dir/" or "a/.." leave an empty or dot base name, and an embedded NUL would
    // cut the name short in C string calls.
    if (base.empty() || base == "." || base == ".." || base.find('\0') != std::string::npos)
        return zip_error("an entry has an unusable name");
    if (e.flags & 1) return zip_error("its entry " + base + " is encrypted");
    if (e.size > max_size || e.packed_size > zip.size())
        return zip_error("its entry " + base + " is larger than " + std::to_string(max_size) + " bytes");
    if (!r.has(e.local, kLocalHeaderSize) || r.u32(e.local) != kLocalHeader)
        return zip_error("an entry's header lies outside the archive");
    // The data starts after the local header's own name and extra lengths, which the ZIP format
    // lets differ from the directory's copies.
    const std::size_t data_at = e.local + kLocalHeaderSize + r.u16(e.local + 26) + r.u16(e.local + 28);
    if (!r.has(data_at, e.packed_size)) return zip_error("an entry's data lies outside the archive");
    const auto packed = zip.subspan(data_at, e.packed_size);

    ZipFile file{base, {}};
    if (e.method == 0) {
        if (e.packed_size != e.size) return zip_error("a stored entry's sizes disagree");
        file.data.assign(packed.begin(), packed.end());
    } else if (e.method == 8) {
        file.data = VN_TRY(inflate_raw(packed, e.size));
    } else {
        return zip_error("its entry " + base + " uses compression method " + std::to_string(e.method));
    }
    // crc32 takes a uInt length, so the sum is built in steps of at most 1 GiB over the unpacked
    // bytes and compared with the directory's CRC.
    uLong sum = crc32(0L, Z_NULL, 0);
    for (std::size_t done = 0; done < file.data.size();) {
        const std::size_t step = std::min<std::size_t>(file.data.size() - done, 1u << 30);
        sum = crc32(sum, file.data.data() + done, static_cast<uInt>(step));
        done += step;
    }
    if (sum != e.crc) return zip_error("its entry " + base + " fails its checksum");
    return file;
}

}  // namespace

// Walks the directory in order and stops at the first accepted entry. A damaged directory entry
// before it fails the whole call, and an accepted entry that cannot be extracted is an error
// rather than a reason to try the next one.
Result<std::optional<ZipFile>> extract_first_zip_entry(std::span<const std::uint8_t> zip,
                                                       const std::function<bool(std::string_view name)>& wanted,
                                                       std::size_t max_size) {
    const Reader r{zip};
    const Directory directory = VN_TRY(read_directory(r));
    std::size_t at = directory.at;
    for (std::size_t i = 0; i < directory.count; ++i) {
        const CentralEntry entry = VN_TRY(read_central(r, at));
        if (!is_wanted(entry, wanted)) continue;
        return std::optional<ZipFile>(VN_TRY(extract_entry(r, entry, max_size)));
    }
    return std::optional<ZipFile>();
}

Result<std::size_t> count_zip_entries(std::span<const std::uint8_t> zip,
                                      const std::function<bool(std::string_view name)>& wanted) {
    const Reader r{zip};
    const Directory directory = VN_TRY(read_directory(r));
    std::size_t at = directory.at;
    std::size_t found = 0;
    // Each accepted entry adds a bool, worth 1; as with extraction, any damaged directory entry
    // fails the count.
    for (std::size_t i = 0; i < directory.count; ++i) found += is_wanted(VN_TRY(read_central(r, at)), wanted);
    return found;
}

}  // namespace vn::updater
