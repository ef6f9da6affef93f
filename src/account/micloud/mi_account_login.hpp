#pragma once
// Sign-in to the maker's account service, for the health cloud's service token. Each sign-in has its own
// client and cookie store, dropped at its end; nothing is kept. The password is sent only as its digest
// and, like ssecurity and the token, never reaches a log or an error text.
//
// Errors: "2-f-a=" + the verification address when the account asks for a second factor;
// "登录失败：用户名或密码错误" (code 70016); "未知错误：serviceLoginAuth error: code=<c>, description=<d>";
// "serviceLogin failed: <status>", "serviceLoginAuth2 failed: <status>", "location redirect failed:
// <status>", "_sign not found in serviceLogin response", "serviceToken cookie missing"; else the message
// of the HTTP client, the cookie store or the JSON reader.

#include <asio/awaitable.hpp>
#include <string>

#include "account/micloud/mi_cloud_endpoints.hpp"
#include "lib/error.hpp"
#include "net/system_proxy.hpp"
#include "records/cloud_records.hpp"

namespace tarvelin::micloud {

inline constexpr const char* kWrongPasswordText = "登录失败：用户名或密码错误";
inline constexpr const char* kSecondFactorMarker = "2-f-a=";

// `ua` is sent as the User-Agent of every request; one with a line break fails before anything is sent.
Result<MiAccountToken> login_mi_account(const std::string& username, const std::string& password,
                                        const std::string& ua, const MiCloudEndpoints& endpoints,
                                        const net::SystemProxy& proxy = net::default_system_proxy());

// The same on the runtime's blocking pool.
asio::awaitable<Result<MiAccountToken>> get_login_mi_account(
    std::string username, std::string password, std::string ua, MiCloudEndpoints endpoints,
    const net::SystemProxy& proxy = net::default_system_proxy());

}  // namespace tarvelin::micloud
