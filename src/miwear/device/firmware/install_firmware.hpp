#pragma once
// Installing firmware: prepare (2, 5) with the file's MD5 digest, then transfer as data type 0x20.

#include <asio/awaitable.hpp>
#include <string>

#include "miwear/device/mass/mass_install.hpp"

namespace tarvelin::miwear {

// Success or one text: the file's read error, the request's error, "System doesn't exsist!", "Prepare
// response doesn't exsist!", "Prepare not READY!" or a send_mass text. No final message is awaited; the
// transfer itself succeeds only once the watch acknowledged every part.
asio::awaitable<Result<void>> install_firmware(ServiceDevice& device, std::string file_path,
                                               const MassProgress& progress, InstallTimeouts timeouts = {});

// The prepare request for the file's bytes (field 4: the MD5 digest as 32 lower-case hexadecimal digits).
Result<pb::WatchPacket> firmware_prepare_request(std::span<const std::uint8_t> file);
Result<void> firmware_prepare_ready(const pb::WatchPacket& reply);

}  // namespace tarvelin::miwear
