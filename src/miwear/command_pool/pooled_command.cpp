/*
 * Gives each stage its display text for the pool's table; WaitAck is the fallthrough, so a value
 * outside the enum reads "WaitAck" too.
 */
#include "miwear/command_pool/pooled_command.hpp"

namespace tarvelin::miwear {

std::string_view pooled_command_stage_text(PooledCommandStage stage) noexcept {
  switch (stage) {
    case PooledCommandStage::RegisterAckLocked:
      return "RegisterAck(false)";
    case PooledCommandStage::RegisterAckUnlocked:
      return "RegisterAck(true)";
    case PooledCommandStage::Send:
      return "Send";
    case PooledCommandStage::WaitAck:
      break;
  }
  return "WaitAck";
}

}  // namespace tarvelin::miwear
