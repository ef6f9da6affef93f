#pragma once
// The events a FakeShell received, as (name, payload JSON) pairs that compare and print.

#include <string>
#include <utility>
#include <vector>

#include "app/fake_shell.hpp"

namespace tarvelin::testing {

using EventList = std::vector<std::pair<std::string, std::string>>;

inline EventList events_of(const FakeShell& shell) {
  EventList out;
  for (const auto& e : shell.events()) out.emplace_back(e.name, e.payload_json);
  return out;
}

}  // namespace tarvelin::testing
