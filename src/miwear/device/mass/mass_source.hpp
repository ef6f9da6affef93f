#pragma once
// Where a mass transfer's payload comes from. An install reads its file as the parts go out, so what it
// holds in memory is one part and one read buffer, whatever the file's size.

#include <cstdint>
#include <span>
#include <string>

#include "lib/error.hpp"
#include "tools/unique_fd.hpp"

namespace tarvelin::miwear {

class MassSource {
 public:
  virtual ~MassSource() = default;
  virtual std::uint64_t size() const noexcept = 0;
  // Exactly out.size() bytes from offset, or the reason they cannot be had.
  virtual Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

// Bytes the caller keeps alive for as long as the source is used.
class BytesSource final : public MassSource {
 public:
  explicit BytesSource(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
  std::uint64_t size() const noexcept override { return bytes_.size(); }
  Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// A regular file, opened by the layer that was handed its path. Its size is taken once, at opening; a
// file that ends earlier under a transfer fails that transfer's read ("File shrank during the transfer").
class FileSource final : public MassSource {
 public:
  // The path taken literally. Refuses what is not a regular file ("Not a regular file: " + path)
  // without waiting on it, so a FIFO or a device cannot stall or flood an install; other failures give
  // the operating system's text.
  static Result<FileSource> open(const std::string& path);

  std::uint64_t size() const noexcept override { return size_; }
  Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  FileSource(UniqueFd fd, std::uint64_t size) noexcept : fd_(std::move(fd)), size_(size) {}
  UniqueFd fd_;
  std::uint64_t size_ = 0;
};

}  // namespace tarvelin::miwear
