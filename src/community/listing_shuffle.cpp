/*
 * Computes a repeatable permutation from a seed and search terms. The terms are serialised and
 * hashed to 64 bits, the hash is expanded into a cipher key, and the cipher's words drive the
 * swaps. Every step feeds the next, so changing the byte layout, a constant or the number of words
 * drawn changes the resulting order.
 */
#include "community/listing_shuffle.hpp"

#include <array>
#include <bit>
#include <numeric>

namespace tarvelin {
namespace {

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  // One round per message word; the word enters v3 before the round and v0 after it.
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// ChaCha with 12 rounds, a 64-bit block counter and stream 0, read as 32-bit words.
class ChaCha12 {
 public:
  explicit ChaCha12(const std::array<std::uint32_t, 8>& key) {
    input_ = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i) input_[4 + i] = key[i];
  }
  std::uint32_t next() {
    // Words are handed out from a block of 16, and a new block is computed only when all have been
    // used.
    if (used_ == 16) refill();
    return block_[used_++];
  }

 private:
  static void quarter(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
    x[a] += x[b], x[d] = std::rotl(x[d] ^ x[a], 16);
    x[c] += x[d], x[b] = std::rotl(x[b] ^ x[c], 12);
    x[a] += x[b], x[d] = std::rotl(x[d] ^ x[a], 8);
    x[c] += x[d], x[b] = std::rotl(x[b] ^ x[c], 7);
  }
  void refill() {
    // The 64-bit block counter is split over two words, low half first, so consecutive blocks
    // differ.
    input_[12] = static_cast<std::uint32_t>(counter_);
    input_[13] = static_cast<std::uint32_t>(counter_ >> 32);
    input_[14] = input_[15] = 0;
    auto x = input_;
    // Each pass mixes the four columns and then the four diagonals, which is two rounds; six
    // passes make the twelve.
    for (int i = 0; i < 6; ++i) {
      quarter(x, 0, 4, 8, 12), quarter(x, 1, 5, 9, 13), quarter(x, 2, 6, 10, 14), quarter(x, 3, 7, 11, 15);
      quarter(x, 0, 5, 10, 15), quarter(x, 1, 6, 11, 12), quarter(x, 2, 7, 8, 13), quarter(x, 3, 4, 9, 14);
    }
    // Adding the input back keeps the mixing from being run in reverse to recover the key.
    for (int i = 0; i < 16; ++i) block_[i] = x[i] + input_[i];
    ++counter_;
    used_ = 0;
  }

  std::array<std::uint32_t, 16> input_{};
  std::array<std::uint32_t, 16> block_{};
  std::uint64_t counter_ = 0;
  // Marks the block as used up, so the first next() fills it.
  int used_ = 16;
};

std::array<std::uint32_t, 8> pcg32_key(std::uint64_t h) {
  std::array<std::uint32_t, 8> key{};
  std::uint64_t s = h;
  for (auto& word : key) {
    // The state advances before each word is taken. The top five bits then choose the rotation, 0
    // to 31, of a word drawn from the other high bits.
    s = s * 6364136223846793005ULL + 11634580027462260723ULL;
    const auto x = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
    const auto r = static_cast<int>(s >> 59);
    word = std::rotr(x, r);
  }
  return key;
}

// Uniform in [0, bound) by widening multiplication with rejection.
std::uint32_t below(ChaCha12& rng, std::uint32_t bound) {
  // `bound` must not be 0. For bound 3 the zone is 0xBFFFFFFF: a draw of 0x80000000 gives the
  // product 0x180000000, whose low half is within the zone, so the answer is the high half, 1.
  // Products with a larger low half are drawn again, which keeps the results evenly likely.
  const std::uint32_t zone = (bound << std::countl_zero(bound)) - 1;
  for (;;) {
    const std::uint64_t m = static_cast<std::uint64_t>(rng.next()) * bound;
    if (static_cast<std::uint32_t>(m) <= zone) return static_cast<std::uint32_t>(m >> 32);
  }
}

void append_term(std::vector<std::uint8_t>& bytes, const std::optional<std::string>& term) {
  if (!term) return;
  bytes.insert(bytes.end(), term->begin(), term->end());
  // The end mark keeps neighbouring terms apart: "ab" with "c" hashes differently from "a" with
  // "bc". UTF-8 text cannot contain this byte.
  bytes.push_back(0xFF);
}

}  // namespace

std::uint64_t siphash13_zero_key(const std::vector<std::uint8_t>& bytes) {
  SipState s;
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    // Assembles the word as little-endian whatever the host's byte order.
    for (int k = 7; k >= 0; --k) m = (m << 8) | bytes[i + static_cast<std::size_t>(k)];
    s.compress(m);
  }
  // The last word carries the length modulo 256 in its top byte and the leftover bytes below it.
  // For 13 bytes, 8 go through the loop and 5 land here; with none left over, the word is still
  // compressed.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
  for (std::size_t i = whole; i < bytes.size(); ++i)
    last |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i - whole));
  s.compress(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t listing_hash(std::uint64_t seed, const std::optional<std::string>& filter,
                           const std::optional<std::string>& device) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(seed >> (8 * i)));
  append_term(bytes, filter);
  append_term(bytes, device);
  return siphash13_zero_key(bytes);
}

std::vector<std::size_t> listing_order(std::size_t n, std::uint64_t hash) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  ChaCha12 rng(pcg32_key(hash));
  // Each step draws from the first i positions and fixes position i - 1, so an item may stay where
  // it is. Lists of 0 or 1 items draw nothing. The cast needs n to fit in 32 bits.
  for (std::size_t i = n; i >= 2; --i) {
    const std::size_t j = below(rng, static_cast<std::uint32_t>(i));
    std::swap(order[i - 1], order[j]);
  }
  return order;
}

}  // namespace tarvelin
