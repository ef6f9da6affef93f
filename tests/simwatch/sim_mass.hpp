#pragma once
// The watch's side of installs for SimWatch: the prepare requests of the watch-face, system and quick-app
// services and of the mass service, the reassembly of the parts on the Mass channel, the checks of the
// reassembled body (layout, MD5, length, CRC-32, written here on their own) and the final message of the
// watch-face and quick-app installs. Parts received on one connection are kept for the next, so that a
// transfer cut off part-way can be resumed after the same file is prepared again.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pb/watch.hpp"
#include "simwatch/sim_watch.hpp"

namespace tarvelin::simwatch {

struct SimMassOptions {
  std::optional<std::uint32_t> expected_slice_length = 1000;  // absent: the field is left out
  bool send_final = true;                                     // (4, 5) or (20, 2) once a file is complete
};

struct SimReceivedFile {
  std::uint8_t data_type = 0;
  Bytes payload;
  friend bool operator==(const SimReceivedFile&, const SimReceivedFile&) = default;
};

class SimMass {
 public:
  explicit SimMass(SimMassOptions options = {});

  // Answers the prepare requests and takes the Mass channel; call before SimWatch::start.
  void install(SimWatch& watch);
  void set_options(SimMassOptions options);

  // Files that arrived whole and passed every check, in order.
  std::vector<SimReceivedFile> files() const;
  bool wait_for_files(std::size_t count, std::chrono::milliseconds timeout) const;
  // Part numbers in arrival order, over all transfers and connections.
  std::vector<std::uint16_t> parts_received() const;
  // Prepare requests as (type, id), in arrival order.
  std::vector<std::pair<std::int32_t, std::uint32_t>> prepares() const;
  std::vector<std::string> errors() const;

 private:
  struct Transfer {
    std::uint8_t data_type = 0;
    Bytes md5;
    std::uint32_t length = 0;
    std::size_t part_len = 0;
    std::map<std::uint16_t, Bytes> parts;
  };

  void on_service_prepare(SimSession& session, const pb::WatchPacket& packet, const DataFrameView& frame);
  void on_mass_prepare(SimSession& session, const pb::WatchPacket& packet, const DataFrameView& frame);
  void on_part(SimSession& session, const DataFrameView& frame);
  // Checks the whole body; the file on success, else the reason.
  std::optional<SimReceivedFile> finish(const Transfer& t, const Bytes& body);
  void fail(std::string what);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  SimMassOptions options_;
  std::optional<Transfer> transfer_;
  std::vector<SimReceivedFile> files_;
  std::vector<std::uint16_t> parts_received_;
  std::vector<std::pair<std::int32_t, std::uint32_t>> prepares_;
  std::vector<std::string> errors_;
};

}  // namespace tarvelin::simwatch
