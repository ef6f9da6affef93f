/*
 * Wraps a libcurl share whose lock callbacks find their mutex through the user data pointer. That
 * pointer is the object itself, so it must stay at its address while handles use the share.
 */
#include "net/curl_share.hpp"

namespace tarvelin::net {

void ensure_curl_initialised() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

CurlShare::CurlShare(std::initializer_list<curl_lock_data> kinds) {
  ensure_curl_initialised();
  share_ = curl_share_init();
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  for (curl_lock_data kind : kinds) curl_share_setopt(share_, CURLSHOPT_SHARE, kind);
}

CurlShare::~CurlShare() { curl_share_cleanup(share_); }

void CurlShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  // The kind of data is the index, so a thread working on cookies does not hold up one using the
  // DNS cache.
  static_cast<CurlShare*>(self)->mutexes_[static_cast<std::size_t>(data)].lock();
}

void CurlShare::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CurlShare*>(self)->mutexes_[static_cast<std::size_t>(data)].unlock();
}

}  // namespace tarvelin::net
