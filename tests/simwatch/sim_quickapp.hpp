#pragma once
// The watch's quick-app side: it announces an app (AppIdentity) and sends it messages (QaicMessage)
// unasked, and records what the app side sends back: identity answers (20, 7), messages to the app
// (20, 8) and page launches (20, 4). The link acknowledges every frame, which is all a launch needs.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "simwatch/sim_watch.hpp"

namespace tarvelin::simwatch {

struct SimAppMessage {
  std::string package;
  Bytes fingerprint;
  std::string data;
};
struct SimAppLaunch {
  std::string package;
  std::string page;
};

class SimQuickApps {
 public:
  // Set before start().
  void install(SimWatch& watch);

  // From any thread, on the open connection (encrypted once the link keys are set); false without one.
  static bool announce(SimWatch& watch, const std::string& package, const Bytes& fingerprint);
  static bool send_message(SimWatch& watch, const std::string& package, const Bytes& fingerprint,
                           const std::string& data);

  std::vector<std::string> identity_answers() const;  // the package of each answer
  std::vector<SimAppMessage> messages() const;
  std::vector<SimAppLaunch> launches() const;
  // Waits until that many messages have come from the app, for at most `timeout`.
  bool wait_for_messages(std::size_t count, std::chrono::milliseconds timeout) const;
  bool wait_for_answers(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable changed_;
  std::vector<std::string> answers_;
  std::vector<SimAppMessage> messages_;
  std::vector<SimAppLaunch> launches_;
};

}  // namespace tarvelin::simwatch
