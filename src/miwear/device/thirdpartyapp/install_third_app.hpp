#pragma once
// Installing a quick app: prepare (20, 1) with its package name, version code and the file length,
// transfer as data type 0x40, then the quick-app service's (20, 2) within 30 s.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "miwear/device/mass/mass_install.hpp"

namespace tarvelin::miwear {

// Success or one text: a size check's text, the file's read error, the request's error, "App doesn't
// exsist!", "Prepare response doesn't exsist!", "Prepare not READY!", a send_mass text, or the final wait's
// text.
asio::awaitable<Result<void>> install_third_app(ServiceDevice& device, const MassSource& file,
                                                std::string package_name, std::uint32_t version_code,
                                                const MassProgress& progress, InstallTimeouts timeouts = {});

Result<void> app_prepare_ready(const pb::WatchPacket& reply);

}  // namespace tarvelin::miwear
