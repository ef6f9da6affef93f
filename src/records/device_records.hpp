#pragma once
// Records of known watches: MiWearState with its BLE characteristic pair and session keys.
// authkey and the SecurityKeys vectors are key material: they go only to config.json, to the front end's
// device commands and to plug-ins' device API, never into logs or error texts.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "records/record.hpp"
#include "records/uuid.hpp"

namespace tarvelin {

struct MiWearBleCharaUuid {
  Uuid recv;  // notifications from the watch
  Uuid sent;  // writes to the watch
  friend bool operator==(const MiWearBleCharaUuid&, const MiWearBleCharaUuid&) = default;
};

struct SecurityKeys {
  std::vector<std::uint8_t> enc_key;
  std::vector<std::uint8_t> dec_key;
  std::vector<std::uint8_t> enc_nonce;
  std::vector<std::uint8_t> dec_nonce;
  friend bool operator==(const SecurityKeys&, const SecurityKeys&) = default;
};

struct MiWearState {
  std::string name;
  std::string addr;
  std::string authkey;
  MiWearBleCharaUuid bleservice;
  std::uint64_t max_frame_size = 0;
  std::optional<SecurityKeys> sec_keys;
  std::uint16_t network_mtu = 0;
  std::string codename;
  friend bool operator==(const MiWearState&, const MiWearState&) = default;
};

template <>
struct records::Record<MiWearBleCharaUuid> {
  static constexpr std::string_view name = "MiWearBleCharaUuid";
  static constexpr auto fields = std::tuple{
      field("recv", &MiWearBleCharaUuid::recv),
      field("sent", &MiWearBleCharaUuid::sent),
  };
};

template <>
struct records::Record<SecurityKeys> {
  static constexpr std::string_view name = "SecurityKeys";
  static constexpr auto fields = std::tuple{
      field("enc_key", &SecurityKeys::enc_key, kSecret),
      field("dec_key", &SecurityKeys::dec_key, kSecret),
      field("enc_nonce", &SecurityKeys::enc_nonce, kSecret),
      field("dec_nonce", &SecurityKeys::dec_nonce, kSecret),
  };
};

// Every field has a default, so {} and [] read as the default record.
template <>
struct records::Record<MiWearState> {
  static constexpr std::string_view name = "MiWearState";
  static constexpr auto fields = std::tuple{
      field("name", &MiWearState::name, kDefault),
      field("addr", &MiWearState::addr, kDefault),
      field("authkey", &MiWearState::authkey, kDefault | kSecret),
      field("bleservice", &MiWearState::bleservice, kDefault),
      field("max_frame_size", &MiWearState::max_frame_size, kDefault),
      field("sec_keys", &MiWearState::sec_keys, kDefault | kSecret),
      field("network_mtu", &MiWearState::network_mtu, kDefault),
      field("codename", &MiWearState::codename, kDefault),
  };
};

// JSON text of the record, compact (front end, plug-ins) or pretty (inside config.json).
std::string write_miwear_state(const MiWearState& state, records::JsonLayout layout);
// The same as a JSON value, for merging patches.
nlohmann::ordered_json miwear_state_to_json(const MiWearState& state);
// Strict reads; the error text is the JSON reader's (with its position when read from text).
Result<MiWearState> read_miwear_state(std::string_view text);
Result<MiWearState> read_miwear_state_value(const nlohmann::json& value);

}  // namespace tarvelin
