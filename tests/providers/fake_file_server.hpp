#pragma once
// A fake repository host on 127.0.0.1: fixed bodies by request path (any method of GET), 404 for the rest.

#include <map>
#include <mutex>
#include <string>

#include "providers/fake_http_server.hpp"

namespace tarvelin::testing {

class FakeFileServer {
 public:
  FakeFileServer() {
    server_.routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m_);
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    server_.start();
  }
  // Serves `body` at `path` from now on, replacing what was there.
  void put(const std::string& path, std::string body) {
    std::lock_guard lock(m_);
    files_[path] = std::move(body);
  }
  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string origin() const { return server_.origin(); }
  // The origin with a trailing "/".
  [[nodiscard]] std::string base() const { return server_.origin() + "/"; }

 private:
  FakeHttpServer server_;
  std::mutex m_;
  std::map<std::string, std::string> files_;
};

}  // namespace tarvelin::testing
