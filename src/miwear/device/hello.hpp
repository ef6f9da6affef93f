#pragma once
// The hello exchange: the app writes the hello request, the watch answers with a chunk that begins
// BA DC FE, and the app answers that with the fixed session-configuration frame.

#include <array>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <span>

#include "lib/error.hpp"

namespace tarvelin::miwear {

class MiWearDevice;

// Written as it is; not a link packet.
inline constexpr std::array<std::uint8_t, 11> kHelloRequest = {0xBA, 0xDC, 0xFE, 0x00, 0xC0, 0x03,
                                                               0x00, 0x00, 0x01, 0x00, 0xEF};

// A SessionConfig link packet with sequence number 0; a constant whose fields nobody reads.
inline constexpr std::array<std::uint8_t, 30> kSessionConfigFrame = {
    0xA5, 0xA5, 0x02, 0x00, 0x16, 0x00, 0x1D, 0x4D, 0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00,
    0x02, 0x02, 0x00, 0x00, 0xFC, 0x03, 0x02, 0x00, 0x20, 0x00, 0x04, 0x02, 0x00, 0x10, 0x27};

// A chunk whose first three bytes are BA DC FE.
bool is_hello_reply(std::span<const std::uint8_t> chunk) noexcept;

// Writes the session-configuration frame in one write.
asio::awaitable<Result<void>> send_session_config(MiWearDevice& device);

// The body of miwear_start_hello: writes the hello request to the connected device in one write,
// without the write lock. Fails with "No devices are connected" or the write's error.
asio::awaitable<Result<void>> start_hello();

}  // namespace tarvelin::miwear
