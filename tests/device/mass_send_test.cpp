// send_mass over a device whose replies and acknowledgements the test decides: the prepare checks, the
// parts, progress, the sending flag, the resume record and every failure text.

#include <gtest/gtest.h>

#include <set>

#include "crypto/md5.hpp"
#include "fake_service_device.hpp"
#include "lib/async/disconnect.hpp"
#include "lib/async/runtime.hpp"
#include "miwear/device/mass/mass_inner_data.hpp"
#include "miwear/device/mass/mass_state.hpp"
#include "miwear/device/mass/send_mass.hpp"
#include "miwear/device/service_packet.hpp"

namespace tarvelin::miwear {
namespace {

using test_util::FakeServiceDevice;

// Builds the device's answer to the prepare request in place: r refers into p, so the fields must
// be set before p is returned. A nullopt slice_len leaves the field unset, which the sender has to
// treat like a reported length of 0.
pb::WatchPacket mass_reply(std::int32_t status, std::optional<std::uint32_t> slice_len) {
  pb::WatchPacket p = miwear::make_packet(22, 0);
  auto& r = pb::emplace<2>(pb::emplace<24>(p.payload).packet);
  r.f2 = status;
  r.expected_slice_length = slice_len;
  return p;
}

// Repeatable test bytes: byte i is i * 7 + seed modulo 256, so seed 3 gives 3, 10, 17 and, at i =
// 37, 262 - 256 = 6. Seeds that differ modulo 256 give different bytes at each position, and so
// different files for the resume key.
Bytes file_of(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return out;
}

struct SendOutcome {
  Result<void> result;
  std::vector<SendMassCallbackData> progress;
};

// Window 1 unless told: one part at a time, any Ack counts.
SendOutcome run_send(FakeServiceDevice& device, const Bytes& file, std::uint8_t type = mass_type::kWatchFace,
                     std::uint32_t window = 1) {
  // The callback appends to this local by reference, which holds because block_on returns only
  // once send_mass has finished. The vector is moved out after that.
  std::vector<SendMassCallbackData> progress;
  const BytesSource source(file);
  MassTimeouts timeouts;
  timeouts.window = window;
  auto result = async::block_on(send_mass(
      device, type, source, [&](const SendMassCallbackData& d) { progress.push_back(d); }, timeouts));
  return SendOutcome{std::move(result), std::move(progress)};
}

class MassSendTest : public ::testing::Test {
 protected:
  // The resume record belongs to the process, not to a device, so a leftover could make a later
  // send of the same file start partway. The address is part of the record's key: a device meant
  // to be the same watch must carry the same one.
  void SetUp() override {
    async::block_on(clear_mass_resume_record());
    device.state_record.addr = "unix:/watch";
  }
  void TearDown() override { async::block_on(clear_mass_resume_record()); }
  FakeServiceDevice device;
};

TEST_F(MassSendTest, PreparesThenSendsEveryPartWithProgress) {
  const Bytes file = file_of(1000, 3);
  // A slice length of 250 leaves 250 - 6 = 244 body bytes for each part.
  device.proto_replies.push_back(mass_reply(0, 250));
  const SendOutcome run = run_send(device, file);
  ASSERT_TRUE(run.result.ok()) << run.result.error().full_text();

  ASSERT_EQ(device.requests.size(), 1u);
  const auto* prepare = pb::get_if<1>(pb::get_if<24>(device.requests[0].payload)->packet);
  ASSERT_NE(prepare, nullptr);
  EXPECT_EQ(prepare->f1, 0x10u);
  const auto md5 = *crypto::md5_digest(file);
  // The prepare names the digest and the length of the bare file, 1000 bytes, not those of the
  // 1026-byte encoded body that the parts carry.
  EXPECT_EQ(prepare->f2, Bytes(md5.begin(), md5.end()));
  EXPECT_EQ(prepare->f3, 1000u);

  // 1026 body bytes in parts of 244: five parts, the last of 50.
  ASSERT_EQ(device.parts.size(), 5u);
  Bytes body;
  for (std::size_t i = 0; i < 5; ++i) {
    const Bytes& part = device.parts[i];
    // A part on the wire is its body bytes behind a 4-byte header, so 244 + 4 = 248 and 50 + 4 =
    // 54. The header is two little-endian 16-bit numbers: the part count, then the part number
    // counted from 1.
    EXPECT_EQ(part.size(), i < 4 ? 248u : 54u);
    EXPECT_EQ(part[0] | part[1] << 8, 5);
    EXPECT_EQ(part[2] | part[3] << 8, static_cast<int>(i + 1));
    body.insert(body.end(), part.begin() + 4, part.end());
  }
  // Joined in sending order without their headers, the parts must give the encoded body again, so
  // no byte was lost, repeated or moved at a part boundary.
  EXPECT_EQ(body, MassInnerData::create(file, 0x10)->encode());

  ASSERT_EQ(run.progress.size(), 5u);
  for (std::uint16_t p = 1; p <= 5; ++p) {
    // The byte figure in a progress report includes the header: 248 or 54, not 244 or 50.
    EXPECT_EQ(run.progress[p - 1], send_mass_progress(p, 5, p < 5 ? 248 : 54));
  }
  EXPECT_FLOAT_EQ(run.progress.back().progress, 1.0f);
  // The flag is sampled once for each part and must be up in all five samples, then down again
  // once the send returns, with the write lock released.
  EXPECT_EQ(device.sending_during_parts, std::vector<bool>(5, true));
  EXPECT_FALSE(device.sending_mass);
  EXPECT_FALSE(device.write_lock().is_locked());
  EXPECT_EQ(async::block_on(mass_resume_record()), std::nullopt);
}

TEST_F(MassSendTest, PrepareReplyChecks) {
  // These replies go wrong one level further in each time: the right service with nothing inside
  // it, another service altogether, and the right service holding alternative 1, where the reply
  // belongs in alternative 2.
  pb::WatchPacket no_member = miwear::make_packet(22, 0);
  pb::emplace<24>(no_member.payload);
  pb::WatchPacket other_service = miwear::make_packet(22, 0);
  pb::emplace<6>(other_service.payload);
  pb::WatchPacket other_member = miwear::make_packet(22, 0);
  pb::emplace<1>(pb::emplace<24>(other_member.payload).packet);
  struct Case {
    Result<pb::WatchPacket> reply;
    const char* text;
  };
  const Case cases[] = {
      {CoreError::message("deadline has elapsed"),
       "Mass prepare request_proto call failed: deadline has elapsed"},
      {miwear::make_packet(22, 0), "Mass field was not present in the received protobuf."},
      {other_service, "Mass field was not present in the received protobuf."},
      {no_member, "Prepare response field was not present in the received protobuf."},
      {other_member, "Prepare response field was not present in the received protobuf."},
      {mass_reply(1, 250), "Mass data prepare was not READY."},
      {mass_reply(0, std::nullopt), "Device reported expected_slice_length of 0, cannot proceed."},
      {mass_reply(0, 0), "Device reported expected_slice_length of 0, cannot proceed."},
      {mass_reply(0, 6), "Calculated mass_fragment_max_len is 0. Device limit (6) is too small."},
  };
  for (const auto& c : cases) {
    // A fresh device for each case starts with empty logs, so the checks below show that a refused
    // prepare sends no part and reports no progress.
    FakeServiceDevice d;
    d.proto_replies.push_back(c.reply);
    const SendOutcome run = run_send(d, file_of(100, 1));
    ASSERT_FALSE(run.result.ok()) << c.text;
    EXPECT_EQ(run.result.error().full_text(), c.text);
    EXPECT_TRUE(d.parts.empty()) << c.text;
    EXPECT_TRUE(d.sending_during_parts.empty()) << c.text;
    EXPECT_TRUE(run.progress.empty()) << c.text;
  }
}

TEST_F(MassSendTest, SevenByteSliceLimitGivesOneByteParts) {
  // The smallest limit that works, since 7 - 6 leaves one body byte. The 3 file bytes and the 26
  // that the encoding adds make 29 parts of 4 + 1 bytes.
  device.proto_replies.push_back(mass_reply(0, 7));
  const SendOutcome run = run_send(device, file_of(3, 0));
  ASSERT_TRUE(run.result.ok());
  ASSERT_EQ(device.parts.size(), 29u);
  for (const auto& part : device.parts) EXPECT_EQ(part.size(), 5u);
}

TEST_F(MassSendTest, AnUnacknowledgedPartFailsAndIsResentOnTheRetry) {
  const Bytes file = file_of(1000, 5);
  device.proto_replies.push_back(mass_reply(0, 250));
  // With a window of 1, part 4 waits for the Ack of part 3, so three parts are sent but two are
  // reported. The record then names part 3, the first without an Ack, and not part 4, the first
  // unsent one.
  device.unacked = {3};
  const SendOutcome first = run_send(device, file);
  ASSERT_FALSE(first.result.ok());
  EXPECT_EQ(first.result.error().full_text(), "Mass data part 3/5 was not acknowledged: channel closed");
  EXPECT_EQ(device.parts.size(), 3u);
  EXPECT_EQ(first.progress.size(), 2u);
  EXPECT_FALSE(device.sending_mass);
  EXPECT_FALSE(device.write_lock().is_locked());
  const auto record = async::block_on(mass_resume_record());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->next_part, 3);

  // A new device object with the old address counts as the same watch, so the record's key matches
  // and just parts 3, 4 and 5 go out.
  FakeServiceDevice retry;
  retry.state_record.addr = "unix:/watch";
  retry.proto_replies.push_back(mass_reply(0, 250));
  const SendOutcome second = run_send(retry, file);
  ASSERT_TRUE(second.result.ok());
  ASSERT_EQ(retry.parts.size(), 3u);
  EXPECT_EQ(retry.parts[0][2], 3);
  EXPECT_EQ(second.progress.front().current_part_num, 3);
  EXPECT_EQ(async::block_on(mass_resume_record()), std::nullopt);
}

TEST_F(MassSendTest, AWindowKeepsPartsInFlightAndStopsAtTheFirstBadAck) {
  struct Row {
    const char* name;
    std::set<std::size_t> unacked, out_of_order;
    std::string text;  // empty: succeeds
    std::size_t parts_sent, progress;
  };
  // With a window of 3, parts 1 to 3 go out at once and each good Ack lets one more follow. When
  // part 3 fails, the Acks of 1 and 2 have already released 4 and 5: five sent, two reported. When
  // part 2 fails, the Ack of 1 has released only part 4: four sent, one reported.
  const std::vector<Row> rows = {
      {"all acknowledged", {}, {}, "", 5, 5},
      {"part 3 never acknowledged", {3}, {}, "Mass data part 3/5 was not acknowledged: channel closed", 5, 2},
      {"part 2 overtaken",
       {},
       {2},
       "Mass data part 2/5 was not acknowledged: the watch acknowledged a later part first",
       4,
       1},
  };
  for (const Row& row : rows) {
    // The rows send the same file to the same address, so the record that the second row leaves at
    // part 3 would otherwise make the third row start there.
    async::block_on(clear_mass_resume_record());
    FakeServiceDevice d;
    d.state_record.addr = "unix:/watch";
    d.proto_replies.push_back(mass_reply(0, 250));
    d.unacked = row.unacked;
    d.out_of_order = row.out_of_order;
    const SendOutcome run = run_send(d, file_of(1000, 6), mass_type::kWatchFace, 3);
    EXPECT_EQ(run.result.ok(), row.text.empty()) << row.name;
    if (!run.result.ok()) {
      EXPECT_EQ(run.result.error().full_text(), row.text) << row.name;
    }
    // Up to three parts go out before the first one's Ack is looked at, all with numbered waiters.
    EXPECT_EQ(d.parts.size(), row.parts_sent) << row.name;
    EXPECT_EQ(d.numbered_parts.size(), row.parts_sent) << row.name;
    ASSERT_EQ(run.progress.size(), row.progress) << row.name;
    for (std::size_t i = 0; i < run.progress.size(); ++i) {
      EXPECT_EQ(run.progress[i].current_part_num, i + 1) << row.name;
    }
    const auto record = async::block_on(mass_resume_record());
    if (row.text.empty()) {
      EXPECT_EQ(record, std::nullopt) << row.name;
    } else {
      ASSERT_TRUE(record.has_value()) << row.name;
      EXPECT_EQ(record->next_part, row.progress + 1) << row.name;
    }
    EXPECT_FALSE(d.sending_mass) << row.name;
    EXPECT_FALSE(d.write_lock().is_locked()) << row.name;
  }
}

TEST_F(MassSendTest, ResumeIsKeyedByWatchFileTypeAndPartSize) {
  const Bytes file = file_of(1000, 9);
  device.proto_replies.push_back(mass_reply(0, 250));
  device.unacked = {4};
  ASSERT_FALSE(run_send(device, file).result.ok());
  struct Case {
    const char* what;
    std::string addr;
    Bytes file;
    std::uint8_t type;
    std::uint32_t slice_len;
  };
  // Each variant changes one thing against the first transfer. The part size matters because a
  // part number stands for an offset: part 4 starts at byte 732 with parts of 244 bytes, but at
  // byte 882 with the 294 that a slice length of 300 gives.
  const Case cases[] = {
      {"another slice length", "unix:/watch", file, 0x10, 300},
      {"another data type", "unix:/watch", file, 0x20, 250},
      {"another watch", "unix:/other", file, 0x10, 250},
      {"another file", "unix:/watch", file_of(1000, 10), 0x10, 250},
  };
  for (const auto& c : cases) {
    // Put the record back at part 4 of the first transfer, then try the variant.
    FakeServiceDevice again;
    again.state_record.addr = "unix:/watch";
    again.proto_replies.push_back(mass_reply(0, 250));
    again.unacked = {1};
    (void)run_send(again, file);
    FakeServiceDevice d;
    d.state_record.addr = c.addr;
    d.proto_replies.push_back(mass_reply(0, c.slice_len));
    ASSERT_TRUE(run_send(d, c.file, c.type).result.ok()) << c.what;
    ASSERT_FALSE(d.parts.empty()) << c.what;
    // Byte 2 is the low byte of the part number, so 1 means the transfer started over.
    EXPECT_EQ(d.parts[0][2], 1) << c.what;
  }
}

TEST_F(MassSendTest, DisconnectBetweenPartsStopsBeforeTheNextOne) {
  device.proto_replies.push_back(mass_reply(0, 250));
  // The notice goes out while part 2 is being handled, so the sender has to see it before it sends
  // part 3.
  device.on_part = [](std::size_t n) {
    if (n == 2) async::DISCONNECT_BROADCAST().send(async::DisconnectNotice{});
  };
  const SendOutcome run = run_send(device, file_of(1000, 2));
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.result.error().full_text(), "Device disconnected during mass send");
  EXPECT_EQ(device.parts.size(), 2u);
  EXPECT_FALSE(device.sending_mass);
  EXPECT_FALSE(device.write_lock().is_locked());
}

TEST_F(MassSendTest, PoolFailureNamesThePart) {
  device.proto_replies.push_back(mass_reply(0, 250));
  device.fail_part = 2;
  const SendOutcome run = run_send(device, file_of(1000, 4));
  ASSERT_FALSE(run.result.ok());
  // Here sending itself fails, unlike an unacknowledged part, hence the different text. The plain
  // text is the outer message alone; the full text appends the cause.
  EXPECT_EQ(run.result.error().plain_text(), "Failed to send mass data part 2/5");
  EXPECT_EQ(run.result.error().full_text(), "Failed to send mass data part 2/5: channel closed");
  EXPECT_FALSE(device.sending_mass);
}

TEST_F(MassSendTest, TooManyPartsIsRefusedBeforeAnyPart) {
  device.proto_replies.push_back(mass_reply(0, 7));  // one body byte per part
  // One byte too many: 65510 file bytes plus 26 make 65536 parts, and the header's 16-bit part
  // count would wrap to 0.
  const SendOutcome run = run_send(device, file_of(65535 - 26 + 1, 0));
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.result.error().full_text(),
            "File needs 65536 parts of 1 bytes; a mass transfer carries at most 65535 parts.");
  EXPECT_TRUE(device.parts.empty());
}

TEST_F(MassSendTest, ARecordBeyondTheLastPartSendsNothing) {
  const Bytes file = file_of(1000, 6);
  const auto md5 = *crypto::md5_digest(file);
  // Planted by hand under the state's mutex, because acknowledging the last part clears the record
  // instead of moving it to 6. The key has to equal the one send_mass works out, 244 bytes and 5
  // parts, or the send would start at part 1.
  async::block_on([&]() -> asio::awaitable<void> {
    auto& cell = MASS_STATE();
    auto guard = co_await cell.mutex.lock();
    cell.record = MassResumeState{MassResumeKey{"unix:/watch", md5, 0x10, 244, 5}, 6};
  }());
  device.proto_replies.push_back(mass_reply(0, 250));
  const SendOutcome run = run_send(device, file);
  ASSERT_TRUE(run.result.ok());
  EXPECT_TRUE(device.parts.empty());
}

}  // namespace
}  // namespace tarvelin::miwear
