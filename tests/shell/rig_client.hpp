/*
 * Each call that waits starts an asynchronous libsoup operation, then turns the main context until
 * the completion callback has set a flag. After a successful connect, the socket's message handler
 * parses what comes in and appends it to one queue. The lookups for answers and events take the
 * first match out of that queue and leave the rest, so messages can be picked up in another order
 * than they arrived. Sending needs a connect that returned 101 first.
 */
#pragma once
// A small libsoup client for the bridge test rig: HTTP GETs and one WebSocket, driven on the calling
// thread's default main context with bounded waits.

#include <libsoup/soup.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvelin::testing {

// Turns the default main context until `done` holds; false after 20 s.
inline bool spin_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The condition is tested before the clock, so one that already holds returns true without
  // turning the context.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // The iteration does not block; the 1 ms pause comes only when nothing was dispatched. This
    // way a flag set outside the main context is noticed as well, without a busy loop.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The status stays 0 when no HTTP response arrived at all.
struct HttpAnswer {
  unsigned status = 0;
  std::string content_type;
  std::string body;
};

class RigClient {
 public:
  RigClient() : session_(soup_session_new()) {}
  ~RigClient() {
    close();
    g_object_unref(session_);
  }
  RigClient(const RigClient&) = delete;
  RigClient& operator=(const RigClient&) = delete;

  // `host`, when given, replaces the Host header the URL would give.
  HttpAnswer get(const std::string& url, const char* host = nullptr) {
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    if (host) soup_message_headers_replace(soup_message_get_request_headers(msg), "Host", host);
    // The callback is a plain C function pointer and cannot capture, so it reaches these locals
    // through the user data pointer.
    struct State {
      bool done = false;
      GBytes* body = nullptr;
    } st;
    soup_session_send_and_read_async(
        session_, msg, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* s, GAsyncResult* r, gpointer p) {
          auto* st = static_cast<State*>(p);
          // The finish call hands over a reference to the body, or null on failure. The error
          // itself is dropped; a caller judges by the status.
          st->body = soup_session_send_and_read_finish(SOUP_SESSION(s), r, nullptr);
          st->done = true;
        },
        &st);
    spin_until([&] { return st.done; });
    HttpAnswer out;
    out.status = soup_message_get_status(msg);
    // Passing null for the parameters leaves them out: "text/html; charset=utf-8" is reported as
    // "text/html".
    if (const char* ct =
            soup_message_headers_get_content_type(soup_message_get_response_headers(msg), nullptr)) {
      out.content_type = ct;
    }
    if (st.body) {
      gsize n = 0;
      const char* data = static_cast<const char*>(g_bytes_get_data(st.body, &n));
      // GBytes may give a null pointer for an empty body, which must not reach assign.
      out.body.assign(data ? data : "", n);
      g_bytes_unref(st.body);
    }
    g_object_unref(msg);
    return out;
  }

  // Opens the socket; the HTTP status of the handshake (101 on success). `origin` may be null.
  unsigned connect(const std::string& url, const char* origin) {
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    struct State {
      bool done = false;
      SoupWebsocketConnection* socket = nullptr;
    } st;
    soup_session_websocket_connect_async(
        session_, msg, origin, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* s, GAsyncResult* r, gpointer p) {
          auto* st = static_cast<State*>(p);
          st->socket = soup_session_websocket_connect_finish(SOUP_SESSION(s), r, nullptr);
          st->done = true;
        },
        &st);
    spin_until([&] { return st.done; });
    const unsigned status = soup_message_get_status(msg);
    g_object_unref(msg);
    // The reference from the finish call now belongs to this object until close(); a refused
    // handshake leaves null here.
    socket_ = st.socket;
    if (socket_) {
      // The handler runs while the main context turns on this thread, so the queue needs no lock.
      // It holds `this`, one reason the class cannot be copied.
      g_signal_connect(socket_, "message",
                       G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* b, gpointer p) {
                         gsize n = 0;
                         const char* d = static_cast<const char*>(g_bytes_get_data(b, &n));
                         static_cast<RigClient*>(p)->received_.push_back(
                             nlohmann::json::parse(std::string(d ? d : "", n)));
                       }),
                       this);
    }
    return status;
  }

  // socket_ is null before a successful connect and after close(), so call this only in between.
  void send(const nlohmann::json& message) {
    soup_websocket_connection_send_text(socket_, message.dump().c_str());
  }

  // The next received message that `match` accepts (earlier ones are kept); none after the wait.
  std::optional<nlohmann::json> next(const std::function<bool(const nlohmann::json&)>& match) {
    std::optional<nlohmann::json> found;
    // The queue is searched before the first wait, so a message that came during an earlier call
    // is found at once.
    spin_until([&] {
      for (auto it = received_.begin(); it != received_.end(); ++it) {
        if (match(*it)) {
          found = *it;
          // Erasing invalidates the iterator, hence the copy before it and the return right after.
          received_.erase(it);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::optional<nlohmann::json> answer(std::uint32_t id) {
    // The defaults keep a message that lacks a field from throwing; it is compared as an empty
    // kind or id 0.
    return next(
        [id](const nlohmann::json& m) { return m.value("kind", "") == "answer" && m.value("id", 0u) == id; });
  }
  std::optional<nlohmann::json> event(const std::string& name) {
    return next([&](const nlohmann::json& m) {
      return m.value("kind", "") == "event" && m.value("name", "") == name;
    });
  }

  const std::vector<nlohmann::json>& received() const { return received_; }

  void close() {
    if (!socket_) return;
    // The handler goes first: libsoup may keep the socket alive past our reference, and a late
    // message would then call into a destroyed client.
    g_signal_handlers_disconnect_by_data(socket_, this);
    if (soup_websocket_connection_get_state(socket_) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(socket_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    }
    g_object_unref(socket_);
    socket_ = nullptr;
  }

 private:
  SoupSession* session_;
  SoupWebsocketConnection* socket_ = nullptr;
  std::vector<nlohmann::json> received_;
};

inline nlohmann::json invoke(std::uint32_t id, const std::string& cmd,
                             nlohmann::json args = nlohmann::json::object()) {
  return {{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

}  // namespace tarvelin::testing
