#pragma once
// The program's command table: all 64 commands of the front end, in matching order, then the keyring's three.

#include <vector>

#include "frontapi/command.hpp"

namespace tarvelin::frontapi {

std::vector<Command> command_table();

}  // namespace tarvelin::frontapi
