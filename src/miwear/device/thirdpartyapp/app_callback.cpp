/*
 * Sorts the type 20 packets that reach the device's packet callback. The callback checks the
 * payload's service and then its member: an identity is stored and then answered, a message goes
 * to the delivery function, and anything else has no effect. Sending and delivering are spawned as
 * tasks, so the callback returns without awaiting them.
 */
#include "miwear/device/thirdpartyapp/app_callback.hpp"

#include <utility>

#include "lib/async/runtime.hpp"
#include "miwear/device/thirdpartyapp/app_packets.hpp"

namespace tarvelin::miwear {

namespace {

// An announcement supplies the package name and the fingerprint; the remaining AppInfo fields stay
// as AppInfo initialises them.
AppInfo announced_app(const pb::AppIdentity& identity) {
  AppInfo app;
  app.package_name = quickapp::package_name(identity);
  app.fingerprint = identity.fingerprint;
  return app;
}

// Queues the encoded answer and drops the pool's outcome: a closed pool or a failed write is not reported.
asio::awaitable<void> push_app_reply(std::vector<std::uint8_t> bytes, std::shared_ptr<MiWearDevice> device) {
  // Both parameters are taken by value, so the coroutine frame owns the bytes and a share of the
  // device across this await, after the spawning callback has returned.
  auto sent = co_await device->send(bytes, DataChannel::Pb, DataEncryption::Encrypted);
  (void)sent;
}

void on_identity(const std::shared_ptr<MiWearDevice>& device, const pb::AppIdentity& identity) {
  // Recorded before the answer is spawned, so the app can already be found when the watch receives
  // the answer.
  device->known_apps().insert(announced_app(identity));
  const pb::WatchPacket answer = quickapp::make_identity_answer(identity);
  async::spawn(push_app_reply(pb::encode_to_vec(answer), device));
}

}  // namespace

std::function<void(const pb::WatchPacket&)> app_packet_callback(const std::shared_ptr<MiWearDevice>& device,
                                                                QaicDelivery deliver) {
  std::weak_ptr<MiWearDevice> weak = device;
  return [weak, deliver = std::move(deliver)](const pb::WatchPacket& packet) {
    const auto* service = pb::get_if<pb::WatchPacket::kAppService>(packet.payload);
    if (service == nullptr) return;
    if (const auto* identity = pb::get_if<pb::AppService::kAppIdentity>(service->packet)) {
      // Once the device is gone the lock fails, and the announcement is neither recorded nor
      // answered.
      if (auto device = weak.lock()) on_identity(device, *identity);
      return;
    }
    if (const auto* message = pb::get_if<pb::AppService::kQaicMessage>(service->packet)) {
      // Calling an empty std::function throws, so without a delivery function the message is
      // dropped here.
      if (!deliver) return;
      std::string package = quickapp::package_name(quickapp::message_app(*message));
      // The data is copied because the packet is merely borrowed for the length of this call,
      // while the delivery runs on.
      async::spawn(deliver(std::move(package), message->data));
    }
  };
}

// shared_from_this needs a device that a shared_ptr already owns, so this cannot be called from
// the device's constructor.
void register_app_callbacks(MiWearDevice& device, QaicDelivery deliver) {
  device.register_packet_callback(static_cast<std::uint32_t>(quickapp::kType),
                                  app_packet_callback(device.shared_from_this(), std::move(deliver)));
}

}  // namespace tarvelin::miwear
