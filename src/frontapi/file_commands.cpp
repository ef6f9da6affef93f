#include "frontapi/file_commands.hpp"

#include <utility>

#include "miwear/device/resutils/watchface_id.hpp"

namespace tarvelin::frontapi {

asio::awaitable<Answer> modify_watchface_id_command(CommandCall& call) {
  FRONTAPI_CO_ARG(original, call.args.text("originalPath"));
  FRONTAPI_CO_ARG(new_id, call.args.text("newId"));
  auto done = co_await miwear::modify_watchface_id(std::string(original), std::string(new_id));
  if (!done.ok()) co_return std::move(done).error();
  co_return nullptr;
}

}  // namespace tarvelin::frontapi
