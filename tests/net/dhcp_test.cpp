/*
 * Checks the answers to the watch's DHCP messages, from the byte layout up to sending.
 * request_message and request_packet build client messages out of hex, and expected_reply spells
 * out a whole answer for comparison. dhcp_reply_packet gives an empty result for a packet it does
 * not answer, while answer_dhcp passes a reply to a sender and reports whether the packet was
 * dealt with. A LogCapture has to exist before the call whose log lines are checked.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/helpers_log_capture.hpp"
#include "hex_bytes.hpp"
#include "lib/async/runtime.hpp"
#include "miwear/network_stack/dhcp/dhcp_responder.hpp"

namespace tarvelin::network_stack {
namespace {

using testing::from_hex;

// n counts bytes, so the text has 2 * n digits.
std::string zeros(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "00";
  return out;
}

// A client's message: xid 12345678, secs 3, broadcast flag, chaddr 02:00:00:00:00:01, sname "w", the
// given options (hex, without the end option).
Packet request_message(std::uint8_t op, const std::string& options_hex) {
  // The fixed fields take 12 bytes, the four addresses 16, the hardware address with its padding
  // 16, sname 64 and file 128. That puts the cookie 63825363 at offset 236 and the options at 240.
  const std::string hex = fmt::format("{:02x} 01 06 00 12345678 0003 8000", op) + zeros(16) + "020000000001" +
                          zeros(10) + "77" + zeros(63) + zeros(128) + "63825363" + options_hex + "ff";
  return from_hex(hex);
}

Packet request_packet(std::uint8_t op, const std::string& options_hex, std::uint16_t sport = 68,
                      std::uint16_t dport = 67) {
  return build_udp_packet({0, 0, 0, 0}, sport, {255, 255, 255, 255}, dport, request_message(op, options_hex));
}

// The reply, written out by hand: checksums computed apart from the code under test.
std::string expected_reply(const std::string& udp_checksum, const std::string& type_option) {
  // The lengths follow from the options: 28 bytes of them after the 240 fixed ones make 268, with
  // the UDP header 276 (0x0114) and with the IP header 296 (0x0128). The xid, hardware address and
  // sname come from the request, but secs and flags are zero although the request sets both.
  return "45 00 01 28 00 00 00 00 40 11 65 c4 0a 01 0a 01 ff ff ff ff"  // IPv4
         "00 43 00 44 01 14" +
         udp_checksum +  // UDP
         "02 01 06 00 12345678 0000 0000 00000000 0a010a02 0a010a01 00000000" + std::string("020000000001") +
         zeros(10) + "77" + zeros(63) + zeros(128) + "63825363" +
         "01 04 ffffff00  03 04 0a010a01  33 04 100e0000" + type_option + "36 04 0a010a01 ff";
}

TEST(DhcpResponder, AnswersDiscoverAndRequestByteForByte) {
  struct Case {
    const char* name;
    std::uint8_t type;
    std::string expected;
  };
  // The replies differ only in the message type, 2 or 5, and the UDP checksum. The type is the
  // high byte of its word, so the sum grows by 0x0300 and the checksum falls from 0x883C to
  // 0x853C.
  const Case cases[] = {
      {"discover gets an offer", 1, expected_reply("88 3c", "35 01 02")},
      {"request for any address gets an ack", 3, expected_reply("85 3c", "35 01 05")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The request asks for another address (option 50) and lists parameters (55): neither is echoed.
    auto reply = dhcp_reply_packet(
        request_packet(1, fmt::format("35 01 {:02x} 32 04 c0a80105 37 03 01 03 06", c.type)));
    ASSERT_TRUE(reply);
    EXPECT_EQ(testing::to_hex(*reply), testing::to_hex(from_hex(c.expected)));
  }
}

TEST(DhcpResponder, LeavesEverythingElseToTheStack) {
  struct Case {
    const char* name;
    Packet payload;
  };
  Packet tcp = request_packet(1, "35 01 01");
  // Byte 9 of the IP header is the protocol, and 6 is TCP.
  tcp[9] = 6;
  Packet truncated = request_packet(1, "35 01 01");
  // The length fields still claim the full 272 bytes.
  truncated.resize(100);
  // In the option that runs past the end, the length says 5 but only two bytes follow, the second
  // being the end marker.
  const Case cases[] = {
      {"empty payload", {}},
      {"a BOOTREPLY from the watch", request_packet(2, "35 01 02")},
      {"an unknown op", request_packet(7, "35 01 01")},
      {"UDP on other ports", request_packet(1, "35 01 01", 5000, 53)},
      {"TCP", tcp},
      {"a UDP packet from port 68 that is no DHCP message",
       build_udp_packet({0, 0, 0, 0}, 68, {255, 255, 255, 255}, 67, from_hex("01 02 03 04"))},
      {"an option running past the end", request_packet(1, "35 05 01")},
      {"a header that claims more bytes than there are", truncated},
      {"a release", request_packet(1, "35 01 07")},
      {"an IPv6 packet", from_hex("60 00 00 00 00 08 11 40")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(dhcp_reply_packet(c.payload));
  }
}

TEST(DhcpResponder, LogsTheKindsOfRefusal) {
  testing::LogCapture log;
  EXPECT_FALSE(dhcp_reply_packet(request_packet(7, "35 01 01")));
  EXPECT_TRUE(log.has(log::Level::Error, "[Dhcp] Unknown dhcp request err: 7"));
  // Five bytes are too few for an IPv4 header, so this fails in the packet parser, before any DHCP
  // decoding.
  EXPECT_FALSE(dhcp_reply_packet(from_hex("45 00 00 ff 00")));
  EXPECT_TRUE(log.has(log::Level::Warn, "[Dhcp] Failed to parse packet! err: "));
  // A capture of its own, so that only the lines of the next call are counted: a payload that is
  // no DHCP message leaves the start line and no error.
  testing::LogCapture undecodable;
  EXPECT_FALSE(
      dhcp_reply_packet(build_udp_packet({0, 0, 0, 0}, 68, {255, 255, 255, 255}, 67, from_hex("01"))));
  ASSERT_EQ(undecodable.lines().size(), 1u);
  EXPECT_EQ(undecodable.lines()[0].text, "[Dhcp] Start dhcp process...");
}

TEST(DhcpResponder, FindsTheMessageBehindHeaderOptionsAndEthernet) {
  const Packet bare = request_packet(1, "35 01 01");
  // The same packet with a 24-byte header (one NOP-padded option word).
  Packet longer(bare.begin(), bare.begin() + 20);
  // 0x46 means six words, 24 bytes, and the total length grows by the same 4. The header checksum
  // is not redone, so the answer must not depend on it.
  longer[0] = 0x46;
  put_be16(longer, 2, static_cast<std::uint16_t>(bare.size() + 4));
  longer.insert(longer.end(), {1, 1, 1, 0});
  longer.insert(longer.end(), bare.begin() + 20, bare.end());
  // A 14-byte Ethernet header in front. The responder has to find the start of the IP packet
  // itself, and its reply is the same unframed packet in all three cases.
  Packet framed = from_hex("ffffffffffff 020000000001 0800");
  framed.insert(framed.end(), bare.begin(), bare.end());
  const auto expected = dhcp_reply_packet(bare);
  ASSERT_TRUE(expected);
  EXPECT_EQ(dhcp_reply_packet(longer), expected);
  EXPECT_EQ(dhcp_reply_packet(framed), expected);
}

TEST(DhcpResponder, AnswersThroughTheSenderAndCountsAFailedSendAsAnswered) {
  testing::LogCapture log;
  std::vector<Packet> sent;
  PacketSend fails = [&](std::span<const std::uint8_t> p) -> asio::awaitable<Result<void>> {
    // Copied because the span only borrows the sender's bytes.
    sent.emplace_back(p.begin(), p.end());
    co_return CoreError::message("link gone");
  };
  EXPECT_TRUE(async::block_on(answer_dhcp(request_packet(1, "35 01 01"), fails)));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(log.has(log::Level::Error, "[Dhcp] Error sending dhcp packet: link gone"));
  // A BOOTREPLY is not answered, so the sender is not called and the count stays at 1.
  EXPECT_FALSE(async::block_on(answer_dhcp(request_packet(2, "35 01 02"), fails)));
  EXPECT_EQ(sent.size(), 1u);
}

TEST(DhcpMessage, RoundTripsAndRefusesWhatItCannotEncode) {
  auto decoded = DhcpMessage::decode(request_message(1, "35 01 03 0c 03 61 62 63"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->message_type(), 3);
  EXPECT_EQ(decoded->xid, 0x12345678u);
  EXPECT_EQ(decoded->secs, 3);
  EXPECT_EQ(decoded->options.at(12), from_hex("616263"));
  auto again = decoded->encode();
  ASSERT_TRUE(again);
  // The options come back in ascending order of their codes, 12 before 53 (0x35), although they
  // arrived the other way round.
  EXPECT_EQ(*again, request_message(1, "0c 03 61 62 63 35 01 03"));

  // An option's length is a single byte, so 255 is the most it can state and 256 bytes must be
  // refused.
  decoded->options[60] = Packet(256, 1);
  EXPECT_FALSE(decoded->encode());
  auto no_cookie = request_message(1, "");
  // Offset 236 is the first byte of the cookie.
  no_cookie[236] = 0;
  EXPECT_FALSE(DhcpMessage::decode(no_cookie));
}

}  // namespace
}  // namespace tarvelin::network_stack
