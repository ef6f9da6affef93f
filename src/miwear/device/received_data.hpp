#pragma once
// ReceivedData: the content of one Data packet from the watch, as a sequence waiter gets it.

#include <variant>

#include "miwear/packet/link_packet.hpp"
#include "pb/protocol/watch.pb.hpp"

namespace tarvelin::miwear {

// Pb (and every channel byte read as Pb): the decoded packet.
struct ReceivedPb {
  pb::WatchPacket packet;
};
// Mass and FileFitness.
struct ReceivedMass {
  Bytes data;
};
struct ReceivedNetWork {
  Bytes data;
};
// MassVoice, FileSensor, OTA, Lyra, FileResearch.
struct ReceivedRaw {
  DataChannel channel;
  Bytes data;
};

using ReceivedData = std::variant<ReceivedPb, ReceivedMass, ReceivedNetWork, ReceivedRaw>;

}  // namespace tarvelin::miwear
