// Encode and decode of the packets on the device link's main road, our codec beside libprotobuf's
// generated code for the same schema and the same bytes.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "miwear/device/auth/auth_packets.hpp"
#include "miwear/device/mass/mass_packets.hpp"
#include "miwear/device/service_packet.hpp"
#include "miwear/device/system/system_packets.hpp"
#include "miwear/device/thirdpartyapp/app_packets.hpp"
#include "miwear/device/watchface/watchface_packets.hpp"
#include "pb/watch.hpp"
#include "watch.pb.h"

namespace {

namespace pb = tarvelin::pb;
using Reference = tarvelin::watch::WatchPacket;

// The sum is cut to its low eight bits, so longer runs wrap: with seed 5, byte 36 is 5 + 252 =
// 257, stored as 1. The same arguments give the same bytes, which keeps runs comparable.
pb::Bytes filled(std::size_t n, std::uint8_t seed) {
  pb::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

// The inner emplace selects the outer payload and hands back a reference, and the outer emplace
// then selects the reply inside its packet. The result must be bound as a reference: a copy would
// be filled while p stayed empty.
pb::WatchPacket auth_start_reply() {
  pb::WatchPacket p = tarvelin::miwear::make_packet(tarvelin::miwear::auth::kType, 26);
  auto& reply = pb::emplace<31>(pb::emplace<3>(p.payload).packet);
  reply.f1 = filled(16, 1);
  reply.f2 = filled(32, 2);
  return p;
}

pb::WatchPacket device_status_reply() {
  pb::WatchPacket p = tarvelin::miwear::make_packet(tarvelin::miwear::system::kType, 1);
  auto& status = pb::emplace<2>(pb::emplace<4>(p.payload).packet);
  status.battery.capacity = 87;
  status.battery.charge_status = 1;
  // charge_info is optional, so emplace() has to create it before the next line reaches through ->
  // to set the timestamp.
  status.battery.charge_info.emplace().state = 2;
  status.battery.charge_info->timestamp = 1700000000;
  return p;
}

pb::WatchPacket device_identity_reply() {
  pb::WatchPacket p = tarvelin::miwear::make_packet(tarvelin::miwear::system::kType, 2);
  auto& id = pb::emplace<3>(pb::emplace<4>(p.payload).packet);
  id.serial_number = "52147/A1B2C3D4E5";
  id.firmware_version = "1.2.345.67";
  id.imei = "860000000000000";
  id.model = "M2345B1";
  id.f5 = "global";
  return p;
}

// Builds a list whose size grows with faces, each entry mixing strings, flags, numbers and two
// repeated fields. With 20 faces, the first is the current one and the ten with even indexes are
// editable.
pb::WatchPacket watchface_list_reply(int faces) {
  pb::WatchPacket p = tarvelin::miwear::make_packet(tarvelin::miwear::watchface::kType, 0);
  auto& list = pb::emplace<1>(pb::emplace<6>(p.payload).packet);
  for (int i = 0; i < faces; ++i) {
    pb::WatchFaceItem item;
    // Starting the counter at 100000 keeps the ids the same length: face 0 gets 16777100000 and
    // face 19 gets 16777100019, eleven characters each.
    item.id = "16777" + std::to_string(100000 + i);
    item.name = "Watch face number " + std::to_string(i);
    item.is_current = i == 0;
    item.can_remove = true;
    item.version_code = 65536 + i;
    item.can_edit = i % 2 == 0;
    item.background_color = "#FF2A2A2A";
    item.background_image = "/data/faces/bg" + std::to_string(i) + ".png";
    item.style = "digital";
    item.f10 = {1, 2, 3};
    item.background_image_list = {"a.png", "b.png"};
    list.f1.push_back(std::move(item));
  }
  return p;
}

pb::WatchPacket app_list_reply(int apps) {
  pb::WatchPacket p = tarvelin::miwear::make_packet(tarvelin::miwear::quickapp::kType, 0);
  auto& list = pb::emplace<1>(pb::emplace<22>(p.payload).packet);
  for (int i = 0; i < apps; ++i) {
    pb::AppItem item;
    item.package_name = "com.example.quickapp" + std::to_string(i);
    // The index seeds the filler, so neighbouring apps carry different fingerprints: app 0 starts
    // 0, 7, 14 and app 1 starts 1, 8, 15.
    item.fingerprint = filled(32, static_cast<std::uint8_t>(i));
    item.version_code = 10000 + i;
    item.can_remove = true;
    item.app_name = "Quick app " + std::to_string(i);
    list.f1.push_back(std::move(item));
  }
  return p;
}

pb::WatchPacket mass_prepare_request() {
  return tarvelin::miwear::mass::make_prepare_request(tarvelin::miwear::mass::data_type::kWatchFace,
                                                      filled(16, 9), 1 << 20);
}

// Carries a 1024-byte block, so copying bulk bytes weighs more here than in the lists, which are
// made of many small fields.
pb::WatchPacket qaic_message() {
  return tarvelin::miwear::quickapp::make_message(
      tarvelin::miwear::quickapp::make_identity("com.example.app", filled(32, 3)), filled(1024, 5));
}

// ROAD_BENCHMARKS pastes these names into both the benchmark's name and the enumerator. A new
// entry also needs a case in packet_for, or its benchmarks abort while preparing their packet.
enum class Road {
  AuthStartReply,
  DeviceStatus,
  DeviceIdentity,
  WatchFaceList,
  AppList,
  MassPrepare,
  QaicMessage
};

pb::WatchPacket packet_for(Road road) {
  switch (road) {
    case Road::AuthStartReply:
      return auth_start_reply();
    case Road::DeviceStatus:
      return device_status_reply();
    case Road::DeviceIdentity:
      return device_identity_reply();
    case Road::WatchFaceList:
      return watchface_list_reply(20);
    case Road::AppList:
      return app_list_reply(30);
    case Road::MassPrepare:
      return mass_prepare_request();
    case Road::QaicMessage:
      return qaic_message();
  }
  std::abort();
}

// The same content as libprotobuf's message; the two encodings must agree byte for byte.
Reference reference_for(const pb::WatchPacket& ours) {
  // The reference message is filled by parsing our own encoding, so no second set of builders has
  // to be kept in step with the ones above.
  const auto bytes = ours.encode_to_vec();
  Reference ref;
  // The partial calls skip libprotobuf's check for missing required fields, so a packet that fills
  // just some of its fields can still be compared.
  if (!ref.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()))) std::abort();
  std::string theirs;
  ref.SerializePartialToString(&theirs);
  if (theirs != std::string(bytes.begin(), bytes.end())) {
    std::fprintf(stderr, "libprotobuf encodes differently\n");
    std::abort();
  }
  return ref;
}

// Called after the timing loop, when iterations() holds the final count: 1000 iterations of a
// 500-byte packet are reported as 500000 bytes.
void set_bytes(benchmark::State& state, std::size_t per_iteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * per_iteration));
}

// The packet is built before the loop, so the time covers encoding and the allocation and release
// of the output vector. DoNotOptimize keeps the otherwise unused result from being removed.
void BM_EncodeOurs(benchmark::State& state, Road road) {
  const pb::WatchPacket p = packet_for(road);
  for (auto _ : state) {
    auto bytes = p.encode_to_vec();
    benchmark::DoNotOptimize(bytes.data());
  }
  set_bytes(state, p.encoded_len());
}

void BM_EncodeLibprotobuf(benchmark::State& state, Road road) {
  const Reference ref = reference_for(packet_for(road));
  for (auto _ : state) {
    // A fresh string in each iteration makes libprotobuf pay for its output buffer as our encoder
    // does; one kept outside the loop would reuse its capacity.
    std::string bytes;
    ref.SerializePartialToString(&bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  set_bytes(state, ref.ByteSizeLong());
}

// The input is encoded once, outside the loop. The decoded packet is destroyed at the end of an
// iteration, so freeing its fields is part of the measured time.
void BM_DecodeOurs(benchmark::State& state, Road road) {
  const auto bytes = packet_for(road).encode_to_vec();
  for (auto _ : state) {
    auto r = pb::WatchPacket::decode(bytes);
    if (!r.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r);
  }
  set_bytes(state, bytes.size());
}

void BM_DecodeLibprotobuf(benchmark::State& state, Road road) {
  const auto bytes = packet_for(road).encode_to_vec();
  for (auto _ : state) {
    // Declared inside the loop so that construction and destruction are timed, as they are for our
    // decoder. A message reused across iterations could keep memory from the previous parse.
    Reference ref;
    if (!ref.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size())))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(ref);
  }
  set_bytes(state, bytes.size());
}

// ROAD_BENCHMARKS(AppList) registers BM_EncodeOurs/AppList and its three companions, each passed
// Road::AppList. The last line has no semicolon because the place of use supplies it.
#define ROAD_BENCHMARKS(road)                                \
  BENCHMARK_CAPTURE(BM_EncodeOurs, road, Road::road);        \
  BENCHMARK_CAPTURE(BM_EncodeLibprotobuf, road, Road::road); \
  BENCHMARK_CAPTURE(BM_DecodeOurs, road, Road::road);        \
  BENCHMARK_CAPTURE(BM_DecodeLibprotobuf, road, Road::road)

ROAD_BENCHMARKS(AuthStartReply);
ROAD_BENCHMARKS(DeviceStatus);
ROAD_BENCHMARKS(DeviceIdentity);
ROAD_BENCHMARKS(WatchFaceList);
ROAD_BENCHMARKS(AppList);
ROAD_BENCHMARKS(MassPrepare);
ROAD_BENCHMARKS(QaicMessage);

}  // namespace
