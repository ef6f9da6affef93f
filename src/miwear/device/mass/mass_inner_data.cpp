/*
 * Produces the body of a mass transfer in two ways that give the same bytes. MassInnerData
 * assembles it in memory; MassBody keeps only the 22 bytes before the payload and the 4 after it,
 * and fetches the payload from its source on demand. MassBody::digest has to read the whole source
 * once before any part can be served, because the MD5 digest stands in front of the payload and
 * the CRC-32 covers both.
 */
#include "miwear/device/mass/mass_inner_data.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "miwear/device/mass/crc32.hpp"
#include "miwear/device/mass/mass_parts.hpp"

namespace tarvelin::miwear {

namespace {

// Appends the low byte first: 0x01020304 becomes 04 03 02 01.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

template <std::size_t N>
void put_u32_at(std::array<std::uint8_t, N>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::size_t kDigestChunk = 1 << 20;

}  // namespace

Result<void> check_mass_payload_size(std::size_t size) {
  // Subtracting from the limit avoids a sum that could wrap. The largest accepted payload is
  // 4294967295 - 26 = 4294967269 bytes.
  if (size > std::numeric_limits<std::uint32_t>::max() - kMassInnerOverhead) {
    return CoreError::message("File too large for a mass transfer: " + std::to_string(size) + " bytes");
  }
  return ok();
}

Result<MassInnerData> MassInnerData::create(std::span<const std::uint8_t> payload, std::uint8_t data_type) {
  TRY_VOID(check_mass_payload_size(payload.size()));
  auto md5 = crypto::md5_digest(payload);
  if (!md5) return std::move(md5).error();
  // The size check above makes the narrowing to 32 bits lossless.
  return MassInnerData{data_type, *md5, static_cast<std::uint32_t>(payload.size()), payload};
}

std::vector<std::uint8_t> MassInnerData::encode() const {
  std::vector<std::uint8_t> out;
  out.reserve(payload.size() + kMassInnerOverhead);
  out.push_back(0x00);
  out.push_back(data_type);
  out.insert(out.end(), md5.begin(), md5.end());
  put_u32(out, length);
  out.insert(out.end(), payload.begin(), payload.end());
  // The argument is computed before put_u32 appends, so the CRC covers everything so far and not
  // itself. This must stay the last step.
  put_u32(out, crc32_ieee(out));
  return out;
}

Result<MassBody> MassBody::digest(const MassSource& source, std::uint8_t data_type) {
  const std::uint64_t size = source.size();
  TRY_VOID(check_mass_payload_size(static_cast<std::size_t>(size)));
  TRY_VOID(check_mass_part_count(static_cast<std::size_t>(size) + kMassInnerOverhead));

  // One pass: the digest, and the payload's CRC register from zero, which the header's is shifted onto
  // once the digest is known.
  crypto::Md5Stream md5;
  std::uint32_t payload_reg = 0;
  // An empty source gives an empty buffer, and the loop below does not run.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(size, kDigestChunk)));
  for (std::uint64_t at = 0; at < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - at));
    const std::span<std::uint8_t> piece(buf.data(), n);
    TRY_VOID(source.read_at(at, piece));
    md5.update(piece);
    payload_reg = crc32_update(payload_reg, piece);
    at += n;
  }
  auto digest = md5.finish();
  if (!digest) return std::move(digest).error();

  MassBody body;
  body.source_ = &source;
  body.md5_ = *digest;
  body.length_ = static_cast<std::uint32_t>(size);
  body.head_[0] = 0x00;
  body.head_[1] = data_type;
  std::copy(digest->begin(), digest->end(), body.head_.begin() + 2);
  // Offset 18 follows the two leading bytes and the 16 digest bytes.
  put_u32_at(body.head_, 18, body.length_);
  const std::uint32_t head_reg = crc32_update(0xFFFFFFFFU, body.head_);
  // Shifting carries the head's register over the payload's length, and the XOR adds the payload's
  // own share. For an empty payload both leave head_reg as it is.
  const std::uint32_t crc = (crc32_shift(head_reg, size) ^ payload_reg) ^ 0xFFFFFFFFU;
  put_u32_at(body.tail_, 0, crc);
  return body;
}

Result<void> MassBody::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // Written as a subtraction so that offset plus length cannot wrap. An empty read exactly at the
  // end is allowed.
  if (offset > size() || out.size() > size() - offset) {
    return CoreError::message("Read past the end of the mass body");
  }
  const std::uint64_t payload_end = kHeadSize + std::uint64_t{length_};
  std::size_t done = 0;
  // Each pass copies up to the next border of head, payload or tail. With a payload of 100 bytes,
  // reading 8 at offset 118 takes 4 from the source at 96, then the 4 tail bytes. If a source read
  // fails, out may be partly filled.
  while (done < out.size()) {
    const std::uint64_t at = offset + done;
    const std::span<std::uint8_t> rest = out.subspan(done);
    std::size_t n = 0;
    if (at < kHeadSize) {
      n = std::min<std::size_t>(rest.size(), kHeadSize - at);
      std::copy_n(head_.begin() + at, n, rest.begin());
    } else if (at < payload_end) {
      n = static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), payload_end - at));
      TRY_VOID(source_->read_at(at - kHeadSize, rest.first(n)));
    } else {
      const auto in_tail = static_cast<std::size_t>(at - payload_end);
      n = std::min<std::size_t>(rest.size(), tail_.size() - in_tail);
      std::copy_n(tail_.begin() + in_tail, n, rest.begin());
    }
    done += n;
  }
  return ok();
}

}  // namespace tarvelin::miwear
