#pragma once
// Installing firmware: prepare (2, 5) with the file's MD5 digest, then transfer as data type 0x20.

#include <asio/awaitable.hpp>

#include "miwear/device/mass/mass_install.hpp"

namespace tarvelin::miwear {

// Success or one text: a size check's text, the file's read error, the request's error, "System doesn't
// exsist!", "Prepare response doesn't exsist!", "Prepare not READY!" or a send_mass text. No final message is
// awaited; the transfer itself succeeds only once the watch acknowledged every part.
asio::awaitable<Result<void>> install_firmware(ServiceDevice& device, const MassSource& file,
                                               const MassProgress& progress, InstallTimeouts timeouts = {});

// The prepare request for the file's digest (field 4: the MD5 digest as 32 lower-case hexadecimal digits).
pb::WatchPacket firmware_prepare_request(const crypto::Md5Digest& md5);
Result<void> firmware_prepare_ready(const pb::WatchPacket& reply);

}  // namespace tarvelin::miwear
