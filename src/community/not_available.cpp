/*
 * Puts the operation's name in front of a fixed phrase.
 */
#include "community/not_available.hpp"

namespace tarvelin {

CoreError not_available_yet(std::string_view operation) {
  return CoreError::message(std::string(operation) + " is not available yet");
}

}  // namespace tarvelin
