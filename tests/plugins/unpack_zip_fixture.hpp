/*
 * Builds ZIP archives in memory for tests and writes them to disk on request. Both builders
 * collect entries through chained calls and produce the archive only in bytes(), which save()
 * passes to write_file(). LibarchiveZip hands its entries to libarchive's writer, while RawZip
 * lays out the local headers, the central directory and the end record byte by byte. RawZip relies
 * on crc32() for checksums and on compress_stream() for data in methods other than store. Entries
 * keep the order in which they were added.
 */
#pragma once
// ZIP archives for the unpack tests: through libarchive's writer where it can (store, deflate, links), and a
// small hand-made writer for what it cannot write (bzip2, xz and zstd entries, any mode bits, bad checksums).

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::testing {

// The reflected CRC-32 that ZIP uses, one table lookup per byte. Empty input gives 0, since the
// start value and the final XOR cancel out.
inline std::uint32_t crc32(std::string_view data) {
  // The table is built once, on the first call. An entry is its index passed through eight shift
  // steps, with the polynomial mixed in when the bit shifted out is 1.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Replaces existing content. The parent folder must exist: if the file cannot be opened, the
// stream is in a failed state and this throws.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Entries through libarchive's own ZIP writer.
class LibarchiveZip {
 public:
  explicit LibarchiveZip(bool deflate = true) : deflate_(deflate) {}

  LibarchiveZip& file(std::string name, std::string content, int mode = 0644) {
    // The file type and the permission bits share one mode value, so special bits such as 04755 go
    // to the writer unchanged.
    entries_.push_back({std::move(name), std::move(content), static_cast<int>(AE_IFREG) | mode, {}, {}});
    return *this;
  }
  LibarchiveZip& folder(std::string name, int mode = 0755) {
    entries_.push_back({std::move(name), {}, static_cast<int>(AE_IFDIR) | mode, {}, {}});
    return *this;
  }
  LibarchiveZip& symlink(std::string name, std::string target) {
    entries_.push_back({std::move(name), {}, static_cast<int>(AE_IFLNK) | 0777, std::move(target), {}});
    return *this;
  }
  LibarchiveZip& hardlink(std::string name, std::string target) {
    // The entry has the type of a regular file and no content; only the link name marks it as a
    // hard link.
    entries_.push_back({std::move(name), {}, static_cast<int>(AE_IFREG) | 0644, {}, std::move(target)});
    return *this;
  }

  [[nodiscard]] std::string bytes() const {
    // libarchive writes into this fixed buffer of 4 MiB and does not enlarge it, so the finished
    // archive has to fit.
    std::vector<char> buf(1 << 22);
    size_t used = 0;
    archive* w = archive_write_new();
    archive_write_set_format_zip(w);
    archive_write_set_option(w, "zip", "compression", deflate_ ? "deflate" : "store");
    archive_write_open_memory(w, buf.data(), buf.size(), &used);
    for (const auto& e : entries_) {
      archive_entry* entry = archive_entry_new();
      archive_entry_set_pathname(entry, e.name.c_str());
      archive_entry_set_mode(entry, static_cast<mode_t>(e.mode));
      // An empty string means that the entry is not a link, so the setters are called only for
      // real link targets.
      if (!e.symlink.empty()) archive_entry_set_symlink(entry, e.symlink.c_str());
      if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
      // The size has to be set before the header is written, because the header describes the data
      // that follows.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
      if (archive_write_header(w, entry) != ARCHIVE_OK) {
        throw std::runtime_error(std::string("zip writer: ") + archive_error_string(w));
      }
      if (!e.content.empty()) archive_write_data(w, e.content.data(), e.content.size());
      archive_entry_free(entry);
    }
    // Closing writes the central directory and brings "used" to its final value, so the string can
    // be cut from the buffer only after this.
    archive_write_close(w);
    archive_write_free(w);
    return std::string(buf.data(), used);
  }

  void save(const std::filesystem::path& path) const { write_file(path, bytes()); }

 private:
  struct Entry {
    std::string name;
    std::string content;
    int mode;
    std::string symlink;
    std::string hardlink;
  };
  bool deflate_;
  std::vector<Entry> entries_;
};

// The whole stream of `data` compressed by one of libarchive's write filters (ARCHIVE_FILTER_BZIP2, ...).
inline std::string compress_stream(std::string_view data, int filter) {
  std::vector<char> buf(1 << 22);
  size_t used = 0;
  archive* w = archive_write_new();
  archive_write_add_filter(w, filter);
  // The raw format adds no container of its own, so the output is just the filter's compressed
  // stream. It accepts a single entry, which must be a regular file.
  archive_write_set_format_raw(w);
  // Zero turns off output blocking: the compressed bytes are passed on as they come.
  archive_write_set_bytes_per_block(w, 0);
  archive_write_open_memory(w, buf.data(), buf.size(), &used);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "data");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
  archive_write_header(w, entry);
  archive_write_data(w, data.data(), data.size());
  archive_entry_free(entry);
  // The filter writes its remaining bytes on close, so a failure can surface here, and "used" is
  // complete only afterwards.
  if (archive_write_close(w) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(w));
  archive_write_free(w);
  return std::string(buf.data(), used);
}

// ZIP compression method numbers.
enum class ZipMethod : std::uint16_t { Store = 0, Deflate = 8, Bzip2 = 12, Zstd = 93, Xz = 95 };

// A hand-made ZIP: each entry states its method, Unix mode (made on Unix) and, if asked, a wrong CRC.
class RawZip {
 public:
  RawZip& entry(std::string name, std::string content, ZipMethod method = ZipMethod::Store,
                std::uint32_t unix_mode = 0100644, bool bad_crc = false) {
    std::string stored = content;
    switch (method) {
      case ZipMethod::Bzip2:
        stored = compress_stream(content, ARCHIVE_FILTER_BZIP2);
        break;
      case ZipMethod::Zstd:
        stored = compress_stream(content, ARCHIVE_FILTER_ZSTD);
        break;
      case ZipMethod::Xz:
        stored = compress_stream(content, ARCHIVE_FILTER_XZ);
        break;
      case ZipMethod::Store:
        break;
      case ZipMethod::Deflate:
        throw std::logic_error("use LibarchiveZip for deflate");
    }
    // ZIP checksums cover the uncompressed content, so this uses content and not stored. Flipping
    // one bit below is sure to give a different value.
    std::uint32_t crc = crc32(content);
    if (bad_crc) crc ^= 0x1;
    entries_.push_back({std::move(name), std::move(stored), content.size(), crc, method, unix_mode});
    return *this;
  }

  [[nodiscard]] std::string bytes() const {
    std::string out, central;
    for (const auto& e : entries_) {
      // Taken before the local header is appended, so it is the position where this entry starts;
      // the central directory refers back to it.
      const auto offset = static_cast<std::uint32_t>(out.size());
      u32(out, 0x04034b50);
      u16(out, 63);
      u16(out, 0x0800);  // names in UTF-8
      u16(out, static_cast<std::uint16_t>(e.method));
      u16(out, 0);
      u16(out, 0x21);
      u32(out, e.crc);
      u32(out, static_cast<std::uint32_t>(e.stored.size()));
      u32(out, static_cast<std::uint32_t>(e.size));
      u16(out, static_cast<std::uint16_t>(e.name.size()));
      u16(out, 0);
      out += e.name;
      out += e.stored;

      u32(central, 0x02014b50);
      // The shift binds tighter than the OR: the high byte is 3 and the low byte is 63.
      u16(central, 3 << 8 | 63);  // made on Unix
      u16(central, 63);
      u16(central, 0x0800);
      u16(central, static_cast<std::uint16_t>(e.method));
      u16(central, 0);
      u16(central, 0x21);
      u32(central, e.crc);
      u32(central, static_cast<std::uint32_t>(e.stored.size()));
      u32(central, static_cast<std::uint32_t>(e.size));
      u16(central, static_cast<std::uint16_t>(e.name.size()));
      u16(central, 0);
      u16(central, 0);
      u16(central, 0);
      u16(central, 0);
      // The Unix mode sits in the upper 16 bits of the external attributes: 0100644 is 0x81A4 and
      // is stored as 0x81A40000.
      u32(central, e.unix_mode << 16);
      u32(central, offset);
      central += e.name;
    }
    // Read before the central directory is appended, since the end record must give the position
    // where it begins.
    const auto cd_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, static_cast<std::uint16_t>(entries_.size()));
    u16(out, static_cast<std::uint16_t>(entries_.size()));
    u32(out, static_cast<std::uint32_t>(central.size()));
    u32(out, cd_offset);
    u16(out, 0);
    return out;
  }

  void save(const std::filesystem::path& path) const { write_file(path, bytes()); }

 private:
  // ZIP numbers are little-endian, so the low byte goes first. The signature 0x04034b50 comes out
  // as the bytes 50 4b 03 04.
  static void u16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  }
  static void u32(std::string& s, std::uint32_t v) {
    u16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    u16(s, static_cast<std::uint16_t>(v >> 16));
  }
  // stored holds the bytes as they go into the archive, while size is the length before
  // compression. The two lengths agree for the Store method.
  struct Entry {
    std::string name;
    std::string stored;
    size_t size;
    std::uint32_t crc;
    ZipMethod method;
    std::uint32_t unix_mode;
  };
  std::vector<Entry> entries_;
};

}  // namespace tarvelin::testing
