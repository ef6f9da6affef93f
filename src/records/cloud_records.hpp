#pragma once
// Records of the maker's account service (the two sign-in answers), its health cloud (the device list) and
// the forum's "/api/me/" answer, with the signed-in token the front end keeps.
// ssecurity, passToken, psecurity, service_token, beaconkey, encrypt_key, irq_key and token are
// credentials or device keys: a reader error inside them never shows the value.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "records/record.hpp"

namespace tarvelin {

// First sign-in step; an empty _sign is a failure for the sign-in.
struct ServiceLoginRespone {
  std::string _sign;  // sent back by the second step
  friend bool operator==(const ServiceLoginRespone&, const ServiceLoginRespone&) = default;
};

// Second sign-in step. code: 0 accepted, 70016 wrong user name or password, else a failure described by
// description. A present notificationUrl asks for a further verification step.
struct ServiceLoginAuthRespone {
  std::string qs;
  std::string ssecurity;
  std::uint32_t code = 0;
  std::string passToken;
  std::string description;
  std::uint32_t securityStatus = 0;
  std::uint64_t nonce = 0;
  std::uint32_t userId = 0;
  std::string cUserId;
  std::string result;
  std::string psecurity;
  std::string location;  // followed next to obtain the service token
  std::uint32_t pwd = 0;
  std::uint32_t child = 0;
  std::string desc;
  std::optional<std::string> notificationUrl;
  friend bool operator==(const ServiceLoginAuthRespone&, const ServiceLoginAuthRespone&) = default;
};

// The signed-in state as the front end keeps it and hands back for cloud calls.
struct MiAccountToken {
  std::string ssecurity;
  std::string service_token;  // the "serviceToken" cookie
  std::string c_user_id;
  friend bool operator==(const MiAccountToken&, const MiAccountToken&) = default;
};

// Every field is a text that defaults to empty.
struct DeviceDetail {
  std::string beaconkey;
  std::string encrypt_key;
  std::string fw_ver;
  std::string irq_key;
  std::string last_bind_time;
  std::string mac;
  std::string phone_id;
  std::string sn;
  std::string token;
  friend bool operator==(const DeviceDetail&, const DeviceDetail&) = default;
};

// One bound device; passed to the front end unchanged.
struct DeviceInfo {
  std::string sid;
  std::string identifier;
  std::string name;
  std::string model;
  std::uint32_t status = 0;
  std::uint64_t create_time = 0;
  std::uint64_t update_time = 0;
  DeviceDetail detail;
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

struct DeviceListResult {
  std::vector<DeviceInfo> list;  // in the cloud's order
  friend bool operator==(const DeviceListResult&, const DeviceListResult&) = default;
};

struct DeviceListRespone {
  std::uint32_t code = 0;
  std::string message;
  DeviceListResult result;
  friend bool operator==(const DeviceListRespone&, const DeviceListRespone&) = default;
};

// The signed-in forum user.
struct Me {
  std::uint32_t user_id = 0;
  std::string username;
  std::map<std::string, std::string> avatar_urls;  // by size key
  friend bool operator==(const Me&, const Me&) = default;
};

struct MeResponse {
  Me me;
  friend bool operator==(const MeResponse&, const MeResponse&) = default;
};

template <>
struct records::Record<ServiceLoginRespone> {
  static constexpr std::string_view name = "ServiceLoginRespone";
  static constexpr auto fields = std::tuple{field("_sign", &ServiceLoginRespone::_sign)};
};

template <>
struct records::Record<ServiceLoginAuthRespone> {
  using R = ServiceLoginAuthRespone;
  static constexpr std::string_view name = "ServiceLoginAuthRespone";
  static constexpr auto fields = std::tuple{
      field("qs", &R::qs, kDefault),
      field("ssecurity", &R::ssecurity, kDefault | kSecret),
      field("code", &R::code),
      field("passToken", &R::passToken, kDefault | kSecret),
      field("description", &R::description, kDefault),
      field("securityStatus", &R::securityStatus),
      field("nonce", &R::nonce, kDefault),
      field("userId", &R::userId, kDefault),
      field("cUserId", &R::cUserId, kDefault),
      field("result", &R::result),
      field("psecurity", &R::psecurity, kDefault | kSecret),
      field("location", &R::location),
      field("pwd", &R::pwd),
      field("child", &R::child),
      field("desc", &R::desc, kDefault),
      field("notificationUrl", &R::notificationUrl),
  };
};

template <>
struct records::Record<MiAccountToken> {
  static constexpr std::string_view name = "MiAccountToken";
  static constexpr auto fields = std::tuple{
      field("ssecurity", &MiAccountToken::ssecurity, kSecret),
      field("service_token", &MiAccountToken::service_token, kSecret),
      field("c_user_id", &MiAccountToken::c_user_id),
  };
};

template <>
struct records::Record<DeviceDetail> {
  using D = DeviceDetail;
  static constexpr std::string_view name = "DeviceDetail";
  static constexpr auto fields = std::tuple{
      field("beaconkey", &D::beaconkey, kDefault | kSecret),
      field("encrypt_key", &D::encrypt_key, kDefault | kSecret),
      field("fw_ver", &D::fw_ver, kDefault),
      field("irq_key", &D::irq_key, kDefault | kSecret),
      field("last_bind_time", &D::last_bind_time, kDefault),
      field("mac", &D::mac, kDefault),
      field("phone_id", &D::phone_id, kDefault),
      field("sn", &D::sn, kDefault),
      field("token", &D::token, kDefault | kSecret),
  };
};

template <>
struct records::Record<DeviceInfo> {
  static constexpr std::string_view name = "DeviceInfo";
  static constexpr auto fields = std::tuple{
      field("sid", &DeviceInfo::sid),
      field("identifier", &DeviceInfo::identifier),
      field("name", &DeviceInfo::name),
      field("model", &DeviceInfo::model),
      field("status", &DeviceInfo::status),
      field("create_time", &DeviceInfo::create_time),
      field("update_time", &DeviceInfo::update_time),
      field("detail", &DeviceInfo::detail),
  };
};

template <>
struct records::Record<DeviceListResult> {
  static constexpr std::string_view name = "DeviceListResult";
  static constexpr auto fields = std::tuple{field("list", &DeviceListResult::list)};
};

template <>
struct records::Record<DeviceListRespone> {
  static constexpr std::string_view name = "DeviceListRespone";
  static constexpr auto fields = std::tuple{
      field("code", &DeviceListRespone::code),
      field("message", &DeviceListRespone::message),
      field("result", &DeviceListRespone::result),
  };
};

template <>
struct records::Record<Me> {
  static constexpr std::string_view name = "Me";
  static constexpr auto fields = std::tuple{
      field("user_id", &Me::user_id),
      field("username", &Me::username),
      field("avatar_urls", &Me::avatar_urls),
  };
};

template <>
struct records::Record<MeResponse> {
  static constexpr std::string_view name = "MeResponse";
  static constexpr auto fields = std::tuple{field("me", &MeResponse::me)};
};

}  // namespace tarvelin
