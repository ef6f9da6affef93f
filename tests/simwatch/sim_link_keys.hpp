#pragma once
// The link cipher on the watch's side, written apart from the program's own: AES-128-CTR whose first
// counter block is the key itself.

#include <cstdint>
#include <span>
#include <vector>

namespace tarvelin::simwatch {

// The session keys as the app holds them: the app encrypts with enc_key, the watch with dec_key.
struct SimLinkKeys {
  std::vector<std::uint8_t> enc_key;
  std::vector<std::uint8_t> dec_key;
};

// Encrypts or decrypts (the same operation); a key that is not 16 bytes gives the data unchanged.
std::vector<std::uint8_t> sim_link_cipher(std::span<const std::uint8_t> key,
                                          std::span<const std::uint8_t> data);

}  // namespace tarvelin::simwatch
