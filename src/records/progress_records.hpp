#pragma once
// Small records the core exchanges with the front end: progress messages of mass transfers and downloads,
// the state of a provider, the "open_file" event's payload, stored accounts, the forum's date of birth and
// the search options of a page request.
// An Account's data holds provider tokens: it goes only to the front end, "account.json" and the owning
// provider, never into logs or error texts.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "records/record.hpp"

namespace tarvelin {

// Sent after each part of a mass transfer is queued.
struct SendMassCallbackData {
  float progress = 0;  // current_part_num / total_parts
  std::uint16_t total_parts = 0;
  std::uint16_t current_part_num = 0;         // from 1
  std::uint64_t actual_data_payload_len = 0;  // bytes of the part, its 4-byte part header included
  friend bool operator==(const SendMassCallbackData&, const SendMassCallbackData&) = default;
};

// The message for part current_part_num (from 1) of total_parts.
SendMassCallbackData send_mass_progress(std::uint16_t current_part_num, std::uint16_t total_parts,
                                        std::uint64_t actual_data_payload_len);

struct ProgressData {
  float progress = 0;       // 0 to 1
  std::string status;       // state word: "downloading", "finished"
  std::string status_text;  // for the user
  friend bool operator==(const ProgressData&, const ProgressData&) = default;
};

// State of a community or plug-in store provider: "Ready", "Updating", or {"Failed": error text}.
class ProviderState {
 public:
  enum class Kind { kReady, kUpdating, kFailed };
  static ProviderState ready() { return ProviderState(Kind::kReady, {}); }
  static ProviderState updating() { return ProviderState(Kind::kUpdating, {}); }
  static ProviderState failed(std::string error) { return ProviderState(Kind::kFailed, std::move(error)); }
  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::string& error() const { return error_; }  // empty unless failed
  friend bool operator==(const ProviderState&, const ProviderState&) = default;

 private:
  ProviderState(Kind kind, std::string error) : kind_(kind), error_(std::move(error)) {}
  Kind kind_;
  std::string error_;
};

// Payload of the "open_file" event.
struct FileOpen {
  std::string path;       // as the second launch passed it
  std::string file_type;  // resource type text, such as "watchface"
  friend bool operator==(const FileOpen&, const FileOpen&) = default;
};

// Payload of "network-speed": bytes per second of the shared network, each way.
struct NetWorkSpeed {
  double write = 0;  // toward the watch
  double read = 0;   // from the watch
  friend bool operator==(const NetWorkSpeed&, const NetWorkSpeed&) = default;
};

struct Account {
  std::string id;  // the account's identifier at its provider
  std::string username;
  std::string avatar;                       // address of the avatar image
  std::map<std::string, std::string> data;  // provider-specific values such as tokens; key material
  friend bool operator==(const Account&, const Account&) = default;
};

// Date of birth as the forum reports it; only read.
struct Dob {
  std::optional<std::uint32_t> year;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
  friend bool operator==(const Dob&, const Dob&) = default;
};

// Search options of a community provider's page request, each as the provider understands it.
struct SearchConfig {
  std::optional<std::string> filter;
  std::optional<std::string> sort;
  std::optional<std::string> device;
  friend bool operator==(const SearchConfig&, const SearchConfig&) = default;
};

template <>
struct records::Record<SendMassCallbackData> {
  static constexpr std::string_view name = "SendMassCallbackData";
  static constexpr auto fields = std::tuple{
      field("progress", &SendMassCallbackData::progress),
      field("total_parts", &SendMassCallbackData::total_parts),
      field("current_part_num", &SendMassCallbackData::current_part_num),
      field("actual_data_payload_len", &SendMassCallbackData::actual_data_payload_len),
  };
};

template <>
struct records::Record<ProgressData> {
  static constexpr std::string_view name = "ProgressData";
  static constexpr auto fields = std::tuple{
      field("progress", &ProgressData::progress),
      field("status", &ProgressData::status),
      field("status_text", &ProgressData::status_text),
  };
};

// Only written: the unit states as their names, a failure as a one-key object.
template <>
struct records::JsonCodec<ProviderState> {
  template <class Writer>
  static void write(Writer& w, const ProviderState& v) {
    switch (v.kind()) {
      case ProviderState::Kind::kReady:
        w.string_value("Ready");
        return;
      case ProviderState::Kind::kUpdating:
        w.string_value("Updating");
        return;
      case ProviderState::Kind::kFailed:
        w.begin_object();
        w.key("Failed");
        w.string_value(v.error());
        w.end_object();
        return;
    }
  }
};

template <>
struct records::Record<NetWorkSpeed> {
  static constexpr std::string_view name = "NetWorkSpeed";
  static constexpr auto fields = std::tuple{
      field("write", &NetWorkSpeed::write),
      field("read", &NetWorkSpeed::read),
  };
};

template <>
struct records::Record<FileOpen> {
  static constexpr std::string_view name = "FileOpen";
  static constexpr auto fields = std::tuple{
      field("path", &FileOpen::path),
      field("file_type", &FileOpen::file_type),
  };
};

template <>
struct records::Record<Account> {
  static constexpr std::string_view name = "Account";
  static constexpr auto fields = std::tuple{
      field("id", &Account::id),
      field("username", &Account::username),
      field("avatar", &Account::avatar),
      field("data", &Account::data, kSecret),
  };
};

template <>
struct records::Record<Dob> {
  static constexpr std::string_view name = "Dob";
  static constexpr auto fields = std::tuple{
      field("year", &Dob::year),
      field("month", &Dob::month),
      field("day", &Dob::day),
  };
};

template <>
struct records::Record<SearchConfig> {
  static constexpr std::string_view name = "SearchConfig";
  static constexpr auto fields = std::tuple{
      field("filter", &SearchConfig::filter),
      field("sort", &SearchConfig::sort),
      field("device", &SearchConfig::device),
  };
};

}  // namespace tarvelin
