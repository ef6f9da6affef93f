#pragma once
// Installing a watch face: prepare (4, 4) with the id read from the file, transfer as data type 0x10,
// then the watch-face service's (4, 5) within 10 s.

#include <asio/awaitable.hpp>

#include "miwear/device/mass/mass_install.hpp"

namespace tarvelin::miwear {

// Null-equivalent success or one text: a size check's text, the file's read error, the request's error,
// "WatchFace doesn't exsist!", "Prepare status doesn't exsist!", "Prepare not READY!", a send_mass text,
// or the final wait's text. A file shorter than 50 bytes is announced with the id "000000000000".
asio::awaitable<Result<void>> install_watchface(ServiceDevice& device, const MassSource& file,
                                                const MassProgress& progress, InstallTimeouts timeouts = {});

// The prepare reply's check.
Result<void> watchface_prepare_ready(const pb::WatchPacket& reply);

}  // namespace tarvelin::miwear
