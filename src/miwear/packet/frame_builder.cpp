/*
 * Builds one Data frame in a fixed order: lay out the payload, encrypt it in place if asked, then
 * number and seal it.
 */
#include "miwear/packet/frame_builder.hpp"

#include <string>

#include "crypto/aes_ctr.hpp"

namespace tarvelin::miwear {

Result<BuiltFrame> build_data_frame(FrameSequence& sequence, std::span<const std::uint8_t> data,
                                    DataChannel channel, DataEncryption encryption,
                                    std::optional<std::span<const std::uint8_t>> enc_key) {
  auto frame = open_data_frame(channel, encryption, data);
  if (!frame) return std::move(frame).error();
  // Other encryption values leave enc_key unread, so it may be absent for them.
  if (encryption == DataEncryption::Encrypted) {
    if (!enc_key) return CoreError::message("Cannot encrypt a frame: no session keys");
    if (enc_key->size() != crypto::kAes128KeySize) {
      return CoreError::message("Cannot encrypt a frame: enc_key is " + std::to_string(enc_key->size()) +
                                " bytes, not 16");
    }
    // The cipher works on the frame's own copy past the overhead; the caller's data stays
    // unchanged.
    auto body = std::span<std::uint8_t>(*frame).subspan(kDataFrameOverhead);
    auto encrypted = crypto::link_cipher_apply_in_place(*enc_key, body);
    if (!encrypted) return std::move(encrypted).error().context("Cannot encrypt a frame");
  }
  BuiltFrame out;
  // Taken after the last step that can return an error, so failed builds leave no gap in the
  // numbering.
  out.seq = sequence.take();
  seal_frame_header(*frame, LinkPacketKind::Data, out.seq);
  out.bytes = std::move(*frame);
  return out;
}

}  // namespace tarvelin::miwear
