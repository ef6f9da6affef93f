// simwatch: a simulated watch listening on a Unix socket, for running the program against it by hand.
//   simwatch --socket PATH [--stream] [--split] [--merge] [--garbage N] [--stray]
//            [--crc-flip I,J,..] [--lose-ack I,J,..] [--silent-after N] [--close-after N]
//            [--close-mid-frame] [--seed S] [--auth-key HEX32 [--slice N]] [--tap NAME]
//            [--quick-app PACKAGE:MESSAGE] [--reply-delay MS] [--late-ack I,J,..]
// Runs until interrupted. Connect the program to the address it prints. It answers the hello request
// and the system service's status and identity requests; given its key, it also authenticates and
// receives installs (parts of N - 6 bytes, 1000 by default), printing one line per file that arrived whole:
//   simwatch received type T size N md5 HEX
// With --tap (root only) its NetWork channel is bridged to a TAP device of that name.
// With --quick-app, once a connection is authenticated it announces the quick app PACKAGE and sends it
// MESSAGE, then prints what the app side sends the quick app and which pages it opens:
//   simwatch quickapp PACKAGE got TEXT
//   simwatch quickapp PACKAGE launch PAGE

#include <openssl/evp.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "simwatch/sim_auth.hpp"
#include "simwatch/sim_mass.hpp"
#include "simwatch/sim_net.hpp"
#include "simwatch/sim_quickapp.hpp"
#include "simwatch/sim_services.hpp"
#include "simwatch/sim_watch.hpp"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

std::set<std::size_t> index_list(const std::string& text) {
  std::set<std::size_t> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.insert(std::stoul(item));
  return out;
}

// 32 hexadecimal digits as 16 bytes.
tarvelin::simwatch::Bytes key_bytes(const std::string& text) {
  if (text.size() != 32) throw std::invalid_argument("auth key");
  tarvelin::simwatch::Bytes out;
  for (std::size_t at = 0; at < 32; at += 2) {
    std::size_t used = 0;
    out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(at, 2), &used, 16)));
    if (used != 2) throw std::invalid_argument("auth key");
  }
  return out;
}

int usage() {
  std::fprintf(stderr,
               "usage: simwatch --socket PATH [--stream] [--split] [--merge] [--garbage N] [--stray]\n"
               "                [--crc-flip I,..] [--lose-ack I,..] [--silent-after N] [--close-after N]\n"
               "                [--close-mid-frame] [--seed S] [--auth-key HEX32 [--slice N]] [--tap NAME]\n"
               "                [--quick-app PACKAGE:MESSAGE] [--reply-delay MS] [--late-ack I,..]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvelin::simwatch;
  std::string path;
  SocketKind kind = SocketKind::SeqPacket;
  FaultScript script;
  std::optional<Bytes> auth_key;
  SimMassOptions mass_options;
  std::string tap;
  std::string quick_app;
  std::string quick_message;
  int i = 1;
  auto value = [&]() -> std::string {
    if (i + 1 >= argc) throw std::invalid_argument(argv[i]);
    return argv[++i];
  };
  const std::map<std::string, std::function<void()>> options = {
      {"--socket", [&] { path = value(); }},
      {"--stream",
       [&] {
         kind = SocketKind::Stream;
         script.max_chunk = 977;
       }},
      {"--split", [&] { script.random_splits = true; }},
      {"--merge", [&] { script.merge_frames = true; }},
      {"--garbage", [&] { script.garbage_before = std::stoul(value()); }},
      {"--stray", [&] { script.stray_headers = true; }},
      {"--crc-flip", [&] { script.corrupt_crc = index_list(value()); }},
      {"--lose-ack", [&] { script.lose_ack = index_list(value()); }},
      {"--late-ack", [&] { script.late_ack = index_list(value()); }},
      {"--reply-delay", [&] { script.reply_delay = std::chrono::milliseconds(std::stoul(value())); }},
      {"--silent-after", [&] { script.silent_after = std::stoul(value()); }},
      {"--close-after", [&] { script.close_after = std::stoul(value()); }},
      {"--close-mid-frame", [&] { script.close_mid_frame = true; }},
      {"--seed", [&] { script.seed = static_cast<std::uint32_t>(std::stoul(value())); }},
      {"--auth-key", [&] { auth_key = key_bytes(value()); }},
      {"--tap", [&] { tap = value(); }},
      {"--quick-app",
       [&] {
         const std::string v = value();
         const auto colon = v.find(':');
         if (colon == std::string::npos || colon == 0) throw std::invalid_argument("--quick-app");
         quick_app = v.substr(0, colon);
         quick_message = v.substr(colon + 1);
       }},
      {"--slice",
       [&] { mass_options.expected_slice_length = static_cast<std::uint32_t>(std::stoul(value())); }},
  };
  try {
    for (; i < argc; ++i) {
      auto option = options.find(argv[i]);
      if (option == options.end()) return usage();
      option->second();
    }
  } catch (const std::exception&) {
    return usage();
  }
  if (path.empty()) return usage();

  SimWatch watch(path, kind, script);
  serve_standard_watch(watch);
  // Authentication and installs are served only for a watch given its key.
  std::optional<SimAuth> auth;
  SimMass mass(mass_options);
  if (auth_key) {
    auth.emplace(*auth_key);
    auth->install(watch);
    mass.install(watch);
  }
  SimQuickApps quick_apps;
  quick_apps.install(watch);
  const Bytes fingerprint = {0x51, 0x41, 0x46, 0x50};
  std::optional<SimNetBridge> net;
  if (!tap.empty()) {
    net.emplace(tap);
    if (!net->ok()) {
      std::fprintf(stderr, "simwatch: cannot create the TAP device %s\n", tap.c_str());
      return 1;
    }
    net->install(watch);
  }
  std::string error;
  if (!watch.start(&error)) {
    std::fprintf(stderr, "simwatch: %s\n", error.c_str());
    return 1;
  }
  std::signal(SIGINT, [](int) { stop_requested = 1; });
  std::signal(SIGTERM, [](int) { stop_requested = 1; });
  std::printf("simwatch listening on %s (%s)\n", watch.address().c_str(),
              kind == SocketKind::SeqPacket ? "SOCK_SEQPACKET" : "SOCK_STREAM");
  std::fflush(stdout);
  std::size_t reported = 0;
  std::size_t announced_on = 0;
  std::size_t messages_shown = 0;
  std::size_t launches_shown = 0;
  while (!stop_requested) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The app takes the watch's unasked packets once the link is encrypted, so they wait for the keys.
    if (!quick_app.empty() && watch.link_keys() && announced_on < watch.connections()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (SimQuickApps::announce(watch, quick_app, fingerprint) &&
          SimQuickApps::send_message(watch, quick_app, fingerprint, quick_message)) {
        announced_on = watch.connections();
      }
    }
    const auto messages = quick_apps.messages();
    for (; messages_shown < messages.size(); ++messages_shown) {
      std::printf("simwatch quickapp %s got %s\n", messages[messages_shown].package.c_str(),
                  messages[messages_shown].data.c_str());
      std::fflush(stdout);
    }
    const auto launches = quick_apps.launches();
    for (; launches_shown < launches.size(); ++launches_shown) {
      std::printf("simwatch quickapp %s launch %s\n", launches[launches_shown].package.c_str(),
                  launches[launches_shown].page.c_str());
      std::fflush(stdout);
    }
    const auto files = mass.files();
    for (; reported < files.size(); ++reported) {
      const auto& file = files[reported];
      unsigned char md5[EVP_MAX_MD_SIZE];
      unsigned int n = 0;
      EVP_Digest(file.payload.data(), file.payload.size(), md5, &n, EVP_md5(), nullptr);
      std::printf("simwatch received type %u size %zu md5 ", static_cast<unsigned>(file.data_type),
                  file.payload.size());
      for (unsigned int b = 0; b < n; ++b) std::printf("%02x", md5[b]);
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  if (net) net->stop();
  watch.stop();
  return 0;
}
