/*
 * Flattens a decode error's frames and cause into one string.
 */
#include "pb/decode_error.hpp"

namespace tarvelin::pb {

std::string ProtocolDecodeError::display_text() const {
  std::string out = "failed to decode Protobuf message: ";
  // Two frames with empty names and "buffer underflow" append ".: .: buffer underflow".
  for (const auto& frame : frames_) {
    out += frame.message;
    out += '.';
    out += frame.field;
    out += ": ";
  }
  out += description_;
  return out;
}

}  // namespace tarvelin::pb
