#pragma once
// MASS_STATE: the process-wide resume record of a mass transfer, so that a transfer of the same file to
// the same watch, cut off part-way, starts again at the first part the watch has not acknowledged.
//
// The record is keyed by everything that decides how the parts are cut (watch, file digest, data type,
// part size, part count): a transfer that differs in any of them starts at part 1 and replaces the
// record. It advances only when the watch acknowledges a part of the transfer it belongs to, and is
// cleared once the last part is acknowledged. It lives in memory only.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "crypto/md5.hpp"
#include "lib/async/mutex.hpp"

namespace tarvelin::miwear {

struct MassResumeKey {
  std::string addr;  // the watch's address
  crypto::Md5Digest md5{};
  std::uint8_t data_type = 0;
  std::size_t part_len = 0;  // body bytes per part
  std::uint16_t total_parts = 0;
  friend bool operator==(const MassResumeKey&, const MassResumeKey&) = default;
};

struct MassResumeState {
  MassResumeKey key;
  std::uint16_t next_part = 1;  // the first part the watch has not acknowledged
  friend bool operator==(const MassResumeState&, const MassResumeState&) = default;
};

struct MassStateCell {
  async::AsyncMutex mutex;
  std::optional<MassResumeState> record;
};

// Created empty on first use.
MassStateCell& MASS_STATE();

// The part to start with: the record's next_part when the record has this key, else 1 after replacing
// the record with {key, 1}.
asio::awaitable<std::uint16_t> mass_resume_point(const MassResumeKey& key);

// The watch acknowledged `part` of the transfer with this key: next_part becomes part + 1, and the
// record is cleared after the last part. A record of another transfer is left alone.
asio::awaitable<void> mass_part_acknowledged(const MassResumeKey& key, std::uint16_t part);

// A copy of the record, and clearing it (for the command layer's diagnostics and for tests).
asio::awaitable<std::optional<MassResumeState>> mass_resume_record();
asio::awaitable<void> clear_mass_resume_record();

}  // namespace tarvelin::miwear
