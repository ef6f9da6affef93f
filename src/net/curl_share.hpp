#pragma once
// A libcurl share handle with the locking libcurl asks for, so that easy handles on several threads may
// use it at once.

#include <curl/curl.h>

#include <array>
#include <initializer_list>
#include <mutex>

namespace tarvelin::net {

class CurlShare {
 public:
  explicit CurlShare(std::initializer_list<curl_lock_data> kinds);
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  [[nodiscard]] CURLSH* get() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// curl_global_init, once per process.
void ensure_curl_initialised();

}  // namespace tarvelin::net
