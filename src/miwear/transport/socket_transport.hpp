#pragma once
// A LinkTransport over a Unix socket, chosen by device addresses of the form "unix:/path/to/socket", so
// that the program can run against a simulated watch.
//
// The socket type follows the listener: the connect tries SOCK_SEQPACKET first and, when the listener is
// of another type (EPROTOTYPE), SOCK_STREAM. SOCK_SEQPACKET behaves like BLE (each write arrives as one
// notification, 244-byte pieces); SOCK_STREAM like the serial port (a byte stream, 977-byte pieces).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.hpp"
#include "miwear/transport/link_transport.hpp"

namespace tarvelin::miwear {

inline constexpr std::string_view kSocketAddressPrefix = "unix:";
inline constexpr std::size_t kNotificationFrameSize = 244;
inline constexpr std::size_t kStreamFrameSize = 977;

// True for "unix:" followed by a path.
bool is_socket_link_address(std::string_view address) noexcept;

// Connects to the socket named by `address`; I/O runs on `executor` (the shared runtime's by default).
// Fails with "Not a unix socket address: " + address, or "Cannot connect to " + address + ": " + cause.
asio::awaitable<Result<std::shared_ptr<LinkTransport>>> connect_socket_transport(
    std::string address, std::optional<asio::any_io_executor> executor = std::nullopt);

}  // namespace tarvelin::miwear
