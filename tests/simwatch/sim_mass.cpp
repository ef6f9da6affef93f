/*
 * Plays the receiving end of a file install: the prepare handlers reply, the part handler collects
 * slices, and the joined body is checked before the file is published. The mass prepare has to
 * come before the parts, because it fixes the slice size, digest, type and length they are
 * measured against. Handlers and readers share their state under one mutex, and a condition
 * variable wakes whoever waits for a file. Replies are sent after that mutex is released.
 */
#include "simwatch/sim_mass.hpp"

#include <openssl/evp.h>

#include <array>

namespace tarvelin::simwatch {

namespace {

constexpr std::uint8_t kMassChannel = 2;
constexpr std::uint8_t kEncrypted = 2;
constexpr std::uint8_t kWatchFaceType = 0x10;
constexpr std::uint8_t kQuickAppType = 0x40;

// Least significant byte first: 01 02 00 00 reads as 513. The caller has to make sure that four
// bytes exist from `at` on.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Bit by bit, as IEEE 802.3 describes it, with the steps of every byte value (and of a byte followed by
// one, two or three more) worked out once, so that four bytes are folded in per step.
std::uint32_t crc32_bitwise(std::span<const std::uint8_t> bytes) {
  using Tables = std::array<std::array<std::uint32_t, 256>, 4>;
  static const Tables t = [] {
    Tables out{};
    for (std::uint32_t v = 0; v < 256; ++v) {
      std::uint32_t c = v;
      // The negated low bit is a mask of all ones or all zeros, so the polynomial is folded in
      // only when the bit shifted out was 1.
      for (int i = 0; i < 8; ++i) c = (c >> 1) ^ (0xEDB88320U & (0U - (c & 1U)));
      out[0][v] = c;
    }
    // Table k holds a byte's remainder after k further zero bytes, made by pushing the entry of
    // table k - 1 through one more byte step.
    for (std::size_t k = 1; k < out.size(); ++k) {
      for (std::uint32_t v = 0; v < 256; ++v)
        out[k][v] = (out[k - 1][v] >> 8) ^ out[0][out[k - 1][v] & 0xFFU];
    }
    return out;
  }();
  std::uint32_t c = 0xFFFFFFFFU;
  std::size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4) {
    c ^= std::uint32_t{bytes[i]} | std::uint32_t{bytes[i + 1]} << 8 | std::uint32_t{bytes[i + 2]} << 16 |
         std::uint32_t{bytes[i + 3]} << 24;
    // The lowest byte came first and has three bytes behind it, so it uses t[3]; the top byte came
    // last and uses t[0].
    c = t[3][c & 0xFFU] ^ t[2][(c >> 8) & 0xFFU] ^ t[1][(c >> 16) & 0xFFU] ^ t[0][c >> 24];
  }
  // The one to three bytes left over go in singly; a length divisible by four leaves none.
  for (; i < bytes.size(); ++i) c = (c >> 8) ^ t[0][(c ^ bytes[i]) & 0xFFU];
  return ~c;
}

Bytes md5_of(std::span<const std::uint8_t> data) {
  Bytes out(16);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_md5(), nullptr);
  return out;
}

}  // namespace

SimMass::SimMass(SimMassOptions options) : options_(options) {}

// The handlers capture this object by pointer, so it has to outlive the watch's calls to them.
void SimMass::install(SimWatch& watch) {
  const auto service = [this](SimSession& s, const pb::WatchPacket& p, const DataFrameView& f) {
    on_service_prepare(s, p, f);
  };
  watch.on_packet(2, 5, service);
  watch.on_packet(4, 4, service);
  watch.on_packet(20, 1, service);
  watch.on_packet(22, 0, [this](SimSession& s, const pb::WatchPacket& p, const DataFrameView& f) {
    on_mass_prepare(s, p, f);
  });
  watch.on_channel(kMassChannel, [this](SimSession& s, const DataFrameView& f) { on_part(s, f); });
}

void SimMass::set_options(SimMassOptions options) {
  std::lock_guard lock(mutex_);
  options_ = options;
}

void SimMass::fail(std::string what) {
  std::lock_guard lock(mutex_);
  errors_.push_back(std::move(what));
}

void SimMass::on_service_prepare(SimSession& session, const pb::WatchPacket& packet,
                                 const DataFrameView& frame) {
  {
    std::lock_guard lock(mutex_);
    prepares_.emplace_back(packet.type, packet.id);
  }
  pb::WatchPacket reply = sim_packet(packet.type, packet.id);
  if (packet.type == 4 && packet.id == 4) {
    pb::emplace<5>(pb::emplace<6>(reply.payload).packet, 0);
  } else if (packet.type == 2 && packet.id == 5) {
    pb::emplace<17>(pb::emplace<4>(reply.payload).packet);
  } else {
    // Reached by (20, 1), the one remaining pair that install() routes here.
    pb::emplace<3>(pb::emplace<22>(reply.payload).packet);
  }
  session.send_packet(reply, frame.encryption == kEncrypted);
}

void SimMass::on_mass_prepare(SimSession& session, const pb::WatchPacket& packet,
                              const DataFrameView& frame) {
  const auto* service = pb::get_if<24>(packet.payload);
  const auto* request = service ? pb::get_if<1>(service->packet) : nullptr;
  // A request without the expected member is only recorded as an error; it gets no reply and
  // leaves the current transfer alone.
  if (request == nullptr) return fail("bad mass prepare request");
  pb::WatchPacket reply = sim_packet(22, 0);
  auto& response = pb::emplace<2>(pb::emplace<24>(reply.payload).packet);
  {
    std::lock_guard lock(mutex_);
    prepares_.emplace_back(packet.type, packet.id);
    response.expected_slice_length = options_.expected_slice_length;
    // Each part spends six bytes before its file data: channel and encryption, then the total and
    // the part number. A slice length of 1000 therefore leaves 994. An absent length, or one of 6
    // or less, gives 0, which on_part() treats as nothing prepared.
    const std::size_t part_len =
        options_.expected_slice_length.value_or(0) > 6 ? *options_.expected_slice_length - 6 : 0;
    // Stored parts survive only if the slice size matches too, since another size would move the
    // part boundaries.
    const bool same = transfer_ && transfer_->md5 == request->f2 && transfer_->data_type == request->f1 &&
                      transfer_->length == request->f3 && transfer_->part_len == part_len;
    if (!same) {
      transfer_ = Transfer{static_cast<std::uint8_t>(request->f1), request->f2, request->f3, part_len, {}};
    }
  }
  session.send_packet(reply, frame.encryption == kEncrypted);
}

void SimMass::on_part(SimSession& session, const DataFrameView& frame) {
  if (frame.data.size() < 4) return fail("short mass part");
  const std::uint16_t total = static_cast<std::uint16_t>(frame.data[0] | frame.data[1] << 8);
  const std::uint16_t part = static_cast<std::uint16_t>(frame.data[2] | frame.data[3] << 8);
  Bytes slice(frame.data.begin() + 4, frame.data.end());
  std::optional<Transfer> complete;
  {
    std::lock_guard lock(mutex_);
    parts_received_.push_back(part);
    if (!transfer_ || transfer_->part_len == 0) {
      errors_.push_back("mass part without a prepared transfer");
      return;
    }
    Transfer& t = *transfer_;
    // The body wraps the file in 26 bytes: a zero byte, the type, 16 bytes of MD5 and 4 of length
    // in front, and 4 of CRC behind.
    const std::size_t body_len = std::size_t{t.length} + 26;
    // Rounds up. A file of 1000 bytes makes a body of 1026; with 994 per part that is 2 parts, the
    // last one holding 32 bytes.
    const std::size_t expected_total = (body_len + t.part_len - 1) / t.part_len;
    const std::size_t expected_len =
        part == total ? body_len - (std::size_t{total} - 1) * t.part_len : t.part_len;
    // Part numbers start at 1. Holding each slice to its exact length means the joined parts add
    // up to body_len, which lets finish() use fixed offsets without checking the size.
    if (total != expected_total || part == 0 || part > total || slice.size() != expected_len) {
      errors_.push_back("part " + std::to_string(part) + "/" + std::to_string(total) + " of " +
                        std::to_string(slice.size()) + " bytes does not fit the prepared transfer");
      return;
    }
    // A repeated part replaces the earlier copy, so the map's size counts distinct numbers and
    // reaches total only when none is missing.
    t.parts[part] = std::move(slice);
    if (t.parts.size() == total) {
      // Moved out under the lock so that joining and checking can run without it; later parts are
      // refused until another prepare.
      complete = std::move(t);
      transfer_.reset();
    }
  }
  changed_.notify_all();
  if (!complete) return;
  Bytes body;
  // The map iterates by part number, so parts that arrived as 2, 1 are still joined as 1, 2.
  for (const auto& [n, bytes] : complete->parts) body.insert(body.end(), bytes.begin(), bytes.end());
  auto file = finish(*complete, body);
  if (!file) return;
  bool send_final;
  {
    std::lock_guard lock(mutex_);
    // Stored before the final message leaves, so a test that sees that message already finds the
    // file in files().
    files_.push_back(*file);
    send_final = options_.send_final;
  }
  changed_.notify_all();
  if (!send_final) return;
  // Encryption is asked for here, but send_packet() falls back to plain while no link keys are
  // set.
  if (file->data_type == kWatchFaceType) session.send_packet(sim_packet(4, 5), true);
  if (file->data_type == kQuickAppType) session.send_packet(sim_packet(20, 2), true);
}

// Needs a body of at least 26 bytes, which on_part() ensures. The checks run in order and the
// first that fails names the error. The CRC covers header and payload, that is, everything but the
// last four bytes.
std::optional<SimReceivedFile> SimMass::finish(const Transfer& t, const Bytes& body) {
  const Bytes payload(body.begin() + 22, body.end() - 4);
  const char* problem = nullptr;
  if (body[0] != 0 || body[1] != t.data_type)
    problem = "body header";
  else if (Bytes(body.begin() + 2, body.begin() + 18) != t.md5 || md5_of(payload) != t.md5)
    problem = "MD5";
  else if (le32(body, 18) != t.length || payload.size() != t.length)
    problem = "length";
  else if (le32(body, body.size() - 4) != crc32_bitwise(std::span(body).first(body.size() - 4)))
    problem = "CRC-32";
  if (problem) {
    fail(std::string("reassembled body fails its ") + problem + " check");
    return std::nullopt;
  }
  return SimReceivedFile{t.data_type, payload};
}

std::vector<SimReceivedFile> SimMass::files() const {
  std::lock_guard lock(mutex_);
  return files_;
}

// The count covers all files since construction, not new ones; false means the timeout passed
// first.
bool SimMass::wait_for_files(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return files_.size() >= count; });
}

std::vector<std::uint16_t> SimMass::parts_received() const {
  std::lock_guard lock(mutex_);
  return parts_received_;
}

std::vector<std::pair<std::int32_t, std::uint32_t>> SimMass::prepares() const {
  std::lock_guard lock(mutex_);
  return prepares_;
}

std::vector<std::string> SimMass::errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

}  // namespace tarvelin::simwatch
