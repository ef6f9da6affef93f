// The simulated watch's own frame parser, which every link test leans on: frames cut the same whatever
// the chunking, what is not a frame skipped, a flipped CRC costing only its own frame.

#include "simwatch/sim_frame.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tarvelin::simwatch {
namespace {

struct Stream {
  Bytes bytes;
  std::vector<Frame> frames;
};

// Frames of many lengths (a few longer than any chunk below), with noise and a bad-CRC frame between
// them.
Stream sample_stream() {
  std::mt19937 rng(5);
  Stream s;
  for (int i = 0; i < 40; ++i) {
    Bytes data(i % 7 == 0 ? 3000 + rng() % 2000 : rng() % 300);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const Frame f = data_frame(static_cast<std::uint8_t>(i), 2, 1, data);
    if (i % 5 == 2) s.bytes.insert(s.bytes.end(), {0x11, 0xA5, 0x22});
    if (i % 9 == 4) {
      Bytes bad = encode(data_frame(0xEE, 2, 1, data));
      bad[6] ^= 0xFF;
      s.bytes.insert(s.bytes.end(), bad.begin(), bad.end());
    }
    const Bytes wire = encode(f);
    s.bytes.insert(s.bytes.end(), wire.begin(), wire.end());
    s.frames.push_back(f);
  }
  return s;
}

TEST(SimFrameParser, CutsTheSameFramesWhateverTheChunking) {
  const Stream s = sample_stream();
  for (std::size_t chunk :
       {std::size_t{1}, std::size_t{7}, std::size_t{244}, std::size_t{977}, s.bytes.size()}) {
    FrameParser parser;
    std::vector<Frame> got;
    for (std::size_t at = 0; at < s.bytes.size(); at += chunk) {
      const auto n = std::min(chunk, s.bytes.size() - at);
      for (Frame& f : parser.feed(std::span(s.bytes).subspan(at, n))) got.push_back(std::move(f));
    }
    EXPECT_TRUE(got == s.frames) << "chunk " << chunk << ": " << got.size() << " frames";
    EXPECT_EQ(parser.crc_failures(), 4u) << chunk;
    EXPECT_TRUE(parser.idle()) << chunk;
  }
}

TEST(SimFrameParser, IsIdleOnlyWhileNoFrameIsPartlyReceived) {
  const Bytes wire = encode(data_frame(9, 1, 1, Bytes(500, 0x42)));
  FrameParser parser;
  EXPECT_TRUE(parser.idle());
  EXPECT_TRUE(parser.feed(std::span(wire).first(300)).empty());
  EXPECT_FALSE(parser.idle());
  const auto frames = parser.feed(std::span(wire).subspan(300));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].seq, 9);
  EXPECT_TRUE(parser.idle());
}

}  // namespace
}  // namespace tarvelin::simwatch
