#pragma once
// The listing order of the official repository: a shuffle that is the same for every page of one search
// and changes with the provider's listing seed. The order is fixed by the seed and the search terms alone
// (SipHash-1-3, a PCG32 key expansion and ChaCha12 drive a Fisher-Yates shuffle), so no generator state is
// shared between requests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvelin {

// SipHash-1-3 under the all-zero key.
std::uint64_t siphash13_zero_key(const std::vector<std::uint8_t>& bytes);

// The key of the listing generator: the seed as 8 little-endian bytes, then each present term's bytes
// followed by 0xFF, hashed.
std::uint64_t listing_hash(std::uint64_t seed, const std::optional<std::string>& filter,
                           const std::optional<std::string>& device);

// Shuffles `items` in place for that hash.
template <class T>
void listing_shuffle(std::vector<T>& items, std::uint64_t hash);

// The permutation listing_shuffle applies to n items: position k of the result holds item order[k].
std::vector<std::size_t> listing_order(std::size_t n, std::uint64_t hash);

template <class T>
void listing_shuffle(std::vector<T>& items, std::uint64_t hash) {
  const auto order = listing_order(items.size(), hash);
  std::vector<T> out;
  out.reserve(items.size());
  for (std::size_t i : order) out.push_back(std::move(items[i]));
  items = std::move(out);
}

}  // namespace tarvelin
