// simwatch: a simulated watch listening on a Unix socket, for running the program against it by hand.
//   simwatch --socket PATH [--stream] [--split] [--merge] [--garbage N] [--stray]
//            [--crc-flip I,J,..] [--lose-ack I,J,..] [--silent-after N] [--close-after N]
//            [--close-mid-frame] [--seed S]
// Runs until interrupted. Connect the program to the address it prints. It answers the hello request
// and the system service's status and identity requests.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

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

int usage() {
  std::fprintf(stderr,
               "usage: simwatch --socket PATH [--stream] [--split] [--merge] [--garbage N] [--stray]\n"
               "                [--crc-flip I,..] [--lose-ack I,..] [--silent-after N] [--close-after N]\n"
               "                [--close-mid-frame] [--seed S]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvelin::simwatch;
  std::string path;
  SocketKind kind = SocketKind::SeqPacket;
  FaultScript script;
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
      {"--silent-after", [&] { script.silent_after = std::stoul(value()); }},
      {"--close-after", [&] { script.close_after = std::stoul(value()); }},
      {"--close-mid-frame", [&] { script.close_mid_frame = true; }},
      {"--seed", [&] { script.seed = static_cast<std::uint32_t>(std::stoul(value())); }},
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
  while (!stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  watch.stop();
  return 0;
}
