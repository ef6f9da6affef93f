#include "tools/random.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>

namespace tarvelin {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Bytes at or above this value are dropped so that every character is equally likely (248 = 4 * 62).
constexpr std::uint8_t kRejectFrom = 248;

void fill_random(std::uint8_t* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t r = getrandom(buf + got, len - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // getrandom cannot fail on the kernels we run on once the arguments are valid.
      __builtin_trap();
    }
    got += static_cast<size_t>(r);
  }
}

}  // namespace

std::string random_alphanumeric(std::size_t n) {
  std::string out;
  out.reserve(n);
  std::array<std::uint8_t, 64> buf{};
  while (out.size() < n) {
    fill_random(buf.data(), buf.size());
    for (std::uint8_t b : buf) {
      if (b >= kRejectFrom) continue;
      out += kAlphabet[b % kAlphabet.size()];
      if (out.size() == n) break;
    }
  }
  return out;
}

}  // namespace tarvelin
