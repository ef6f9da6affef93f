#pragma once
// A cpp-httplib server on 127.0.0.1 at a free port, serving on its own thread for the life of the object.
// The socket listens from construction on, so requests made right away queue until the loop runs.

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvelin::testing {

class FakeHttpServer {
 public:
  FakeHttpServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no free port on 127.0.0.1");
  }
  ~FakeHttpServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // Add handlers first, then start.
  httplib::Server& routes() { return server_; }
  // Returns once the loop runs, so that stop() in the destructor cannot come before it (at most 5 s).
  void start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tarvelin::testing
