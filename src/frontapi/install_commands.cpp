/*
 * Sends a watch face, a firmware image or an app from a file to the connected watch and reports
 * progress on a channel while it runs. Each install command reads its arguments, wraps its service
 * call in an Install function and leaves the common work to install_on_connected. That helper
 * finds the device, opens the file, builds the progress callback and awaits the install. The
 * answer is null on success or the first error on the way.
 */
#include "frontapi/install_commands.hpp"

#include <functional>
#include <memory>
#include <string>

#include "frontapi/channel.hpp"
#include "logger/log.hpp"
#include "miwear/device/connected_device.hpp"
#include "miwear/device/firmware/install_firmware.hpp"
#include "miwear/device/mass/mass_source.hpp"
#include "miwear/device/mass/send_mass.hpp"
#include "miwear/device/miwear_device.hpp"
#include "miwear/device/miwear_service_device.hpp"
#include "miwear/device/thirdpartyapp/install_third_app.hpp"
#include "miwear/device/watchface/install_watchface.hpp"
#include "records/progress_records.hpp"

namespace tarvelin::frontapi {
namespace {

constexpr const char* kTarget = "app_lib::frontapi";

using Install = std::function<asio::awaitable<Result<void>>(miwear::ServiceDevice&, const miwear::MassSource&,
                                                            const miwear::MassProgress&)>;

// A progress message that cannot be delivered does not stop the transfer.
miwear::MassProgress progress_on(Channel channel) {
  // The callback owns its channel, so it does not depend on the caller's copy.
  return [channel = std::move(channel)](const SendMassCallbackData& data) {
    auto sent = channel.send_record(data);
    if (!sent.ok()) TLOG_WARN(kTarget, "install progress not delivered: {}", sent.error().plain_text());
  };
}

// The file is opened here and read by the service as its parts go out.
asio::awaitable<Answer> install_on_connected(const std::string& path, const Channel& channel,
                                             const Install& install) {
  // The device is checked before the file is opened, so with no watch connected the answer is the
  // device error even if the path is bad too.
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  auto file = miwear::FileSource::open(path);
  if (!file.ok()) co_return std::move(file).error();
  // The service, the file and the callback are named locals because the install takes them by
  // reference and is suspended many times; they stay in this frame until it ends.
  miwear::MiWearServiceDevice service(*device);
  const miwear::MassProgress on_progress = progress_on(channel);
  auto done = co_await install(service, *file, on_progress);
  if (!done.ok()) co_return std::move(done).error();
  co_return nullptr;
}

}  // namespace

asio::awaitable<Answer> miwear_install_watchface_command(CommandCall& call) {
  FRONTAPI_CO_ARG(path, call.args.file_to_send("filePath"));
  FRONTAPI_CO_ARG(progress, call.args.channel("onProgress"));
  // A plain lambda that returns the service's awaitable, not a coroutine itself. It gives all
  // three installs the same shape for the helper.
  const Install install = [&](miwear::ServiceDevice& device, const miwear::MassSource& file,
                              const miwear::MassProgress& on_progress) {
    return miwear::install_watchface(device, file, on_progress);
  };
  auto answer = co_await install_on_connected(path, progress, install);
  co_return answer;
}

asio::awaitable<Answer> miwear_install_firmware_command(CommandCall& call) {
  FRONTAPI_CO_ARG(path, call.args.file_to_send("filePath"));
  FRONTAPI_CO_ARG(progress, call.args.channel("onProgress"));
  const Install install = [&](miwear::ServiceDevice& device, const miwear::MassSource& file,
                              const miwear::MassProgress& on_progress) {
    return miwear::install_firmware(device, file, on_progress);
  };
  auto answer = co_await install_on_connected(path, progress, install);
  co_return answer;
}

asio::awaitable<Answer> miwear_install_third_app_command(CommandCall& call) {
  FRONTAPI_CO_ARG(path, call.args.file_to_send("filePath"));
  FRONTAPI_CO_ARG(package_name, call.args.text("packageName"));
  FRONTAPI_CO_ARG(version_code, call.args.u32("versionCode"));
  FRONTAPI_CO_ARG(progress, call.args.channel("onProgress"));
  const Install install = [&](miwear::ServiceDevice& device, const miwear::MassSource& file,
                              const miwear::MassProgress& on_progress) {
    // The package name and version code are captured by reference from this command's frame. That
    // holds because the helper is awaited below before the frame ends; running the install
    // detached would leave the references dangling.
    return miwear::install_third_app(device, file, package_name, version_code, on_progress);
  };
  auto answer = co_await install_on_connected(path, progress, install);
  co_return answer;
}

asio::awaitable<Answer> miwear_is_sending_mass_command(CommandCall&) {
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  // Reads the device's current sending state without waiting for a transfer to end.
  co_return (*device)->sending_mass();
}

}  // namespace tarvelin::frontapi
