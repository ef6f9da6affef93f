/*
 * Lets a test act as quick apps on the watch: it sends announcements and messages, and collects
 * what the app side sends back. The handlers run on the watch's thread and append to lists under a
 * mutex, then signal the waiting methods. Sending keeps no state of its own and goes straight
 * through the watch's current connection and link keys.
 */
#include "simwatch/sim_quickapp.hpp"

#include "simwatch/sim_link_keys.hpp"

namespace tarvelin::simwatch {

namespace {

constexpr std::int32_t kAppType = 20;
constexpr std::uint8_t kPbChannel = 1;
constexpr std::uint8_t kPlain = 1;
constexpr std::uint8_t kEncrypted = 2;

pb::AppIdentity identity(const std::string& package, const Bytes& fingerprint) {
  pb::AppIdentity app;
  app.f1 = package;
  app.fingerprint = fingerprint;
  return app;
}

// Gives null when the payload holds another service, which makes the handlers below skip the
// packet.
const pb::AppService* service_of(const pb::WatchPacket& p) {
  return pb::get_if<pb::WatchPacket::kAppService>(p.payload);
}

// There is no request whose encryption could be mirrored, so the presence of keys decides. The
// watch's sending direction uses dec_key, the key the app decrypts with.
bool send(SimWatch& watch, const pb::WatchPacket& packet) {
  const Bytes plain = packet.encode_to_vec();
  const auto keys = watch.link_keys();
  if (keys) return watch.send_data(kPbChannel, kEncrypted, sim_link_cipher(keys->dec_key, plain));
  return watch.send_data(kPbChannel, kPlain, plain);
}

}  // namespace

// The handlers capture this object, so it has to outlive the watch's thread. A packet with the
// right id but another member inside is dropped without being recorded.
void SimQuickApps::install(SimWatch& watch) {
  watch.on_packet(kAppType, 7, [this](SimSession&, const pb::WatchPacket& p, const DataFrameView&) {
    const auto* s = service_of(p);
    const auto* answer = s ? pb::get_if<pb::AppService::kAppIdentityAnswer>(s->packet) : nullptr;
    if (!answer) return;
    std::lock_guard lock(m_);
    answers_.push_back(answer->f1.f1);
    changed_.notify_all();
  });
  watch.on_packet(kAppType, 8, [this](SimSession&, const pb::WatchPacket& p, const DataFrameView&) {
    const auto* s = service_of(p);
    const auto* message = s ? pb::get_if<pb::AppService::kQaicMessage>(s->packet) : nullptr;
    if (!message) return;
    std::lock_guard lock(m_);
    // Built from the byte range, so zero bytes inside the data are kept and do not end the string.
    messages_.push_back(
        {message->f1.f1, message->f1.fingerprint, std::string(message->data.begin(), message->data.end())});
    changed_.notify_all();
  });
  watch.on_packet(kAppType, 4, [this](SimSession&, const pb::WatchPacket& p, const DataFrameView&) {
    const auto* s = service_of(p);
    const auto* launch = s ? pb::get_if<pb::AppService::kAppLaunchRequest>(s->packet) : nullptr;
    if (!launch) return;
    std::lock_guard lock(m_);
    launches_.push_back({launch->f1.f1, launch->f2});
    changed_.notify_all();
  });
}

bool SimQuickApps::announce(SimWatch& watch, const std::string& package, const Bytes& fingerprint) {
  pb::WatchPacket p = sim_packet(kAppType, 5);
  // The outer emplace selects the service in the packet, the inner one selects the message within
  // that service; both are needed for the app to find the identity.
  pb::emplace<pb::AppService::kAppIdentity>(pb::emplace<pb::WatchPacket::kAppService>(p.payload).packet,
                                            identity(package, fingerprint));
  return send(watch, p);
}

bool SimQuickApps::send_message(SimWatch& watch, const std::string& package, const Bytes& fingerprint,
                                const std::string& data) {
  pb::QaicMessage message;
  message.f1 = identity(package, fingerprint);
  // The text is sent byte for byte, with no terminator added.
  message.data = Bytes(data.begin(), data.end());
  pb::WatchPacket p = sim_packet(kAppType, 9);
  pb::emplace<pb::AppService::kQaicMessage>(pb::emplace<pb::WatchPacket::kAppService>(p.payload).packet,
                                            std::move(message));
  return send(watch, p);
}

// This and the next two getters return copies, so the caller can go through them while the watch's
// thread keeps appending.
std::vector<std::string> SimQuickApps::identity_answers() const {
  std::lock_guard lock(m_);
  return answers_;
}

std::vector<SimAppMessage> SimQuickApps::messages() const {
  std::lock_guard lock(m_);
  return messages_;
}

std::vector<SimAppLaunch> SimQuickApps::launches() const {
  std::lock_guard lock(m_);
  return launches_;
}

// Messages are not removed once recorded, so the count is a running total: after two messages,
// waiting for 2 returns at once and waiting for 3 waits for one more.
bool SimQuickApps::wait_for_messages(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_);
  return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

bool SimQuickApps::wait_for_answers(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_);
  return changed_.wait_for(lock, timeout, [&] { return answers_.size() >= count; });
}

}  // namespace tarvelin::simwatch
