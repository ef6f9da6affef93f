#pragma once
// The health cloud's device list: one signed request whose parameters and answer are wrapped in RC4 under
// a key derived from the account's ssecurity and a fresh nonce. The token, ssecurity and the plaintext
// answer (it holds device keys) never reach a log; an error that quotes the cloud's answer has the token
// and ssecurity blanked out of it.
//
// Errors: "Mi API call failed: <status>, body: <body>" for a status outside 200 to 299; else the message of
// the HTTP client, the Base64 decoder or the JSON reader.

#include <asio/awaitable.hpp>
#include <map>
#include <string>
#include <string_view>

#include "account/micloud/cloud_crypto.hpp"
#include "account/micloud/mi_cloud_endpoints.hpp"
#include "lib/error.hpp"
#include "net/system_proxy.hpp"
#include "records/cloud_records.hpp"

namespace tarvelin::micloud {

inline constexpr std::string_view kDeviceListData = R"({"page_size":50,"status":1})";

using Params = std::map<std::string, std::string>;  // ascending byte order of the keys

// 8 random bytes, then the minutes since the epoch (low 32 bits, most significant byte first).
Result<Bytes> make_nonce(std::int64_t unix_millis);
// Base64 of SHA-256(ssecurity bytes, nonce bytes); fails when either is not valid Base64.
Result<std::string> signed_nonce(std::string_view ssecurity_b64, std::string_view nonce_b64);
// Base64 of SHA-1 over "POST&<path>&k=v&...&<signed nonce>", keys ascending, values as they stand.
std::string params_signature(std::string_view path, const Params& params, std::string_view signed_nonce_b64);
// The request's form: data and rc4_hash__ encrypted with one keystream, then signature and _nonce.
Result<Params> encrypted_params(std::string_view path, const Params& params,
                                std::string_view signed_nonce_b64, std::string_view nonce_b64);
// The answer's body: quotes at both ends dropped, Base64 decoded, RC4 under a fresh keystream, read as
// UTF-8 with invalid sequences replaced.
Result<std::string> decrypt_answer(std::string_view body, std::string_view signed_nonce_b64);

Result<DeviceListRespone> mi_device_list(const MiAccountToken& token, const std::string& ua,
                                         const MiCloudEndpoints& endpoints,
                                         const net::SystemProxy& proxy = net::default_system_proxy());

// The same on the runtime's blocking pool.
asio::awaitable<Result<DeviceListRespone>> get_mi_device_list(
    MiAccountToken token, std::string ua, MiCloudEndpoints endpoints,
    const net::SystemProxy& proxy = net::default_system_proxy());

}  // namespace tarvelin::micloud
