#include "frontapi/file_commands.hpp"

#include <utility>

#include "lib/async/runtime.hpp"
#include "miwear/device/watchface/watchface_id.hpp"
#include "tools/resource_type.hpp"

namespace tarvelin::frontapi {

asio::awaitable<Answer> get_file_type_command(CommandCall& call) {
  FRONTAPI_CO_ARG(path, call.args.path("path"));
  // Detection reads from the disk; keep it off the runtime's workers. The work is a named local, see
  // spawn_blocking.
  auto detect = [p = std::string(path)] { return detect_resource_type(p); };
  auto type = co_await async::spawn_blocking(std::move(detect));
  co_return Answer(nlohmann::json(std::move(type)));
}

asio::awaitable<Answer> modify_watchface_id_command(CommandCall& call) {
  FRONTAPI_CO_ARG(original, call.args.path("originalPath"));
  FRONTAPI_CO_ARG(new_id, call.args.text("newId"));
  auto modify = miwear::modify_watchface_id(std::string(original), std::string(new_id));
  auto done = co_await std::move(modify);
  if (!done.ok()) co_return std::move(done).error();
  co_return nullptr;
}

}  // namespace tarvelin::frontapi
