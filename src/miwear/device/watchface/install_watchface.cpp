/*
 * Installs a watch face through the shared install_body routine, under an id taken from the file
 * itself. The body is digested first, then the id is read from the head of the same file, and the
 * prepare request combines that id with the body's length. A read error stops the install, while a
 * file too short for an id goes on with a placeholder.
 */
#include "miwear/device/watchface/install_watchface.hpp"

#include <array>

#include "logger/log.hpp"
#include "miwear/device/reply_member.hpp"
#include "miwear/device/watchface/watchface_id.hpp"
#include "miwear/device/watchface/watchface_packets.hpp"

namespace tarvelin::miwear {

namespace {

constexpr std::string_view kNoId = "000000000000";
constexpr std::chrono::seconds kFinalWait{10};

// The id from the file's first bytes, or the placeholder for a file too short to hold one.
Result<std::string> id_of(const MassSource& file) {
  std::array<std::uint8_t, kWatchfaceIdEnd> head{};
  // The size is checked before reading, so read_at is never asked for bytes past the end: a
  // 49-byte file gets the placeholder unread, a 50-byte file is read in full.
  if (file.size() < head.size()) return std::string(kNoId);
  TRY_VOID(file.read_at(0, head));
  return watchface_id_of(head).value_or(std::string(kNoId));
}

}  // namespace

Result<void> watchface_prepare_ready(const pb::WatchPacket& reply) {
  auto status = reply_member<pb::WatchPacket::kWatchFaceService, pb::WatchFaceService::kPrepareStatus>(
      reply, {"WatchFace doesn't exsist!", "Prepare status doesn't exsist!"});
  if (!status) return std::move(status).error();
  // The member is itself the status, so it goes to prepare_ready without an accessor.
  return prepare_ready(**status);
}

asio::awaitable<Result<void>> install_watchface(ServiceDevice& device, const MassSource& file,
                                                const MassProgress& progress, InstallTimeouts timeouts) {
  auto body = co_await digest_mass_body(file, mass_type::kWatchFace);
  if (!body) co_return std::move(body).error();
  auto id = id_of(file);
  if (!id) co_return std::move(id).error();
  TLOG_INFO("app_lib::miwear::device::resutils", "watchface_id: {}", *id);
  // The lambda refers to the local id, which was checked above and lives until install_body has
  // been awaited.
  const InstallKind kind{
      mass_type::kWatchFace,
      [&id](const MassBody& b) { return watchface::make_prepare_request(*id, b.length()); },
      watchface_prepare_ready,
      pb::ProtoKey{watchface::kType, watchface::kInstalledId},
      kFinalWait,
  };
  auto installed = co_await install_body(device, kind, *body, progress, timeouts);
  co_return installed;
}

}  // namespace tarvelin::miwear
