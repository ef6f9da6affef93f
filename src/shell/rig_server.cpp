/*
 * Serves the page assets over HTTP and turns WebSocket connections into bridge hub peers. start()
 * listens, learns the real port and registers three handlers that share one Impl. A request for
 * the bridge path passes check() before join() makes its socket a peer, while ordinary page
 * requests go to serve(). Text frames travel from the socket straight into the hub; texts from the
 * hub are queued on the main loop and leave through send(). The socket map links both directions:
 * join() adds an entry, and closed() or the destructor releases it.
 */
#include "shell/rig_server.hpp"

#include <libsoup/soup.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cstdlib>
#include <map>
#include <utility>

#include "assets/content_policy.hpp"
#include "logger/log.hpp"
#include "tools/hex.hpp"

namespace tarvelin {

namespace {

constexpr std::string_view kTarget = "app_lib::shell::rig";
constexpr const char* kBridgePath = "/bridge";

// Runs `job` later on `ctx`'s loop; never at once, so a send never re-enters the caller.
void post_to(GMainContext* ctx, std::function<void()> job) {
  // The source owns the heap copy of the job: its destroy callback deletes the copy once the
  // source is finished, or if the loop goes away before running it.
  GSource* src = g_idle_source_new();
  g_source_set_callback(
      src,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // One run per job; G_SOURCE_CONTINUE would send the same text again on each idle turn.
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  // After attaching, the context holds its own reference, so dropping ours leaves the source alive
  // until it has run.
  g_source_attach(src, ctx);
  g_source_unref(src);
}

// Gives the decoded "token" parameter, or an empty string when the query is missing, malformed or
// has no such key. An empty result can't match the 32-digit token, so these cases need no separate
// error. The value is copied out because the table owns the text.
std::string query_token(GUri* uri) {
  const char* query = g_uri_get_query(uri);
  if (!query) return {};
  GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
  if (!params) return {};
  const char* token = static_cast<const char*>(g_hash_table_lookup(params, "token"));
  std::string out = token ? token : "";
  g_hash_table_unref(params);
  return out;
}

}  // namespace

// Held by shared_ptr so that queued sends can keep a weak reference and do nothing once the server
// is gone. The libsoup callbacks get a plain pointer instead, which is why the destructor has to
// detach them.
struct RigServer::Impl : std::enable_shared_from_this<RigServer::Impl> {
  bridge::BridgeHub& hub;
  AssetServer assets;
  std::function<void(bridge::PeerId)> on_peer_gone;
  std::string token = new_rig_token();
  // The port really bound, filled in by start() after listening. The Host and Origin checks and
  // url() depend on it.
  std::uint16_t port = 0;
  GMainContext* context = nullptr;
  SoupServer* server = nullptr;
  // Each entry owns one reference to its socket, taken in join().
  std::map<bridge::PeerId, SoupWebsocketConnection*> sockets;

  Impl(bridge::BridgeHub& h, AssetServer a, std::function<void(bridge::PeerId)> gone)
      : hub(h), assets(std::move(a)), on_peer_gone(std::move(gone)) {}

  ~Impl() {
    for (auto& [peer, socket] : sockets) {
      // Signals are detached before the close below, so closed() can't run and erase entries while
      // this loop walks the map. For the same reason on_peer_gone is not called at shutdown.
      g_signal_handlers_disconnect_by_data(socket, this);
      hub.remove_peer(peer);
      if (soup_websocket_connection_get_state(socket) == SOUP_WEBSOCKET_STATE_OPEN) {
        soup_websocket_connection_close(socket, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
      }
      g_object_unref(socket);
    }
    if (server) {
      soup_server_disconnect(server);
      g_object_unref(server);
    }
    if (context) g_main_context_unref(context);
  }

  // Runs from a queued job, so the peer may have left since the text was posted; a text for an
  // unknown peer or a socket that is no longer open is dropped silently.
  void send(bridge::PeerId peer, const std::string& text) {
    auto it = sockets.find(peer);
    if (it == sockets.end()) return;
    if (soup_websocket_connection_get_state(it->second) != SOUP_WEBSOCKET_STATE_OPEN) return;
    soup_websocket_connection_send_text(it->second, text.c_str());
  }

  // The signal names only the socket, so the peer is found by searching the map. The entry goes
  // first, so a send for this peer from then on finds nothing; the hub forgets the peer before
  // on_peer_gone hears of it, and our reference is dropped last because the socket is used until
  // then.
  void closed(SoupWebsocketConnection* socket) {
    for (auto it = sockets.begin(); it != sockets.end(); ++it) {
      if (it->second != socket) continue;
      const bridge::PeerId peer = it->first;
      sockets.erase(it);
      g_signal_handlers_disconnect_by_data(socket, this);
      hub.remove_peer(peer);
      if (on_peer_gone) on_peer_gone(peer);
      g_object_unref(socket);
      return;
    }
  }

  void join(SoupWebsocketConnection* socket) {
    std::weak_ptr<Impl> weak = weak_from_this();
    GMainContext* ctx = context;
    // The hub wants the send callback before it hands out the peer id, so the callback reads the
    // id from this shared cell. It is filled right after add_peer returns; the queued job reads it
    // only when the loop runs it.
    auto peer_ref = std::make_shared<bridge::PeerId>(0);
    const bridge::PeerId peer =
        hub.add_peer(bridge::PeerOrigin{"main", true}, [weak, ctx, peer_ref](std::string text) {
          post_to(ctx, [weak, peer_ref, text = std::move(text)] {
            if (auto self = weak.lock()) self->send(*peer_ref, text);
          });
        });
    *peer_ref = peer;
    // The handler must take its own reference to keep the connection alive after it returns.
    sockets[peer] = static_cast<SoupWebsocketConnection*>(g_object_ref(socket));
    // Raises libsoup's default limit of 128 KiB to 16 MiB (16777216 bytes); a larger incoming
    // message makes libsoup close the connection.
    soup_websocket_connection_set_max_incoming_payload_size(socket, 16 * 1024 * 1024);
    g_signal_connect(socket, "message",
                     G_CALLBACK(+[](SoupWebsocketConnection* s, gint type, GBytes* bytes, gpointer p) {
                       auto& self = *static_cast<Impl*>(p);
                       // The bridge speaks text only; a binary frame is ignored and the connection
                       // stays open.
                       if (type != SOUP_WEBSOCKET_DATA_TEXT) {
                         TLOG_WARN(kTarget, "binary frame on the bridge socket; dropped");
                         return;
                       }
                       for (const auto& [id, socket] : self.sockets) {
                         if (socket != s) continue;
                         gsize size = 0;
                         const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                         // An empty frame may have a null data pointer, so it is passed as an
                         // empty view. Returning right after the call means the loop never
                         // advances over a map that the call may have changed.
                         self.hub.receive(id, std::string_view(data ? data : "", size));
                         return;
                       }
                     }),
                     this);
    g_signal_connect(
        socket, "closed",
        G_CALLBACK(+[](SoupWebsocketConnection* s, gpointer p) { static_cast<Impl*>(p)->closed(s); }), this);
  }

  // A page that a rebinding name led to this port carries its own name as the Host: it gets nothing.
  bool host_refused(SoupServerMessage* msg) {
    const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
    // A request without a Host header is refused as well.
    if (rig_host_allowed(port, host)) return false;
    TLOG_WARN(kTarget, "bridge server request refused (Host does not match)");
    forbid(msg);
    return true;
  }

  static void forbid(SoupServerMessage* msg) {
    soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
    // SOUP_MEMORY_STATIC makes libsoup keep the pointer without copying, so the text must have
    // static storage.
    static constexpr std::string_view kBody = "Forbidden";
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, kBody.data(), kBody.size());
  }

  void serve(SoupServerMessage* msg) {
    if (host_refused(msg)) return;
    const char* method = soup_server_message_get_method(msg);
    // HEAD takes the same path as GET, so both give the same status and headers.
    if (g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
      soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
      return;
    }
    const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
    auto asset = assets(path ? path : "/");
    if (!asset.ok()) {
      const std::string text = asset.error().plain_text();
      soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
      soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text.data(),
                                       text.size());
      return;
    }
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    // Set on served assets only; the plain-text error answers above go out without it.
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Content-Security-Policy",
                                 kPageContentSecurityPolicy);
    // The bytes are copied because the asset is a local that dies on return, before the response
    // is written.
    soup_server_message_set_response(msg, asset->mime_type.c_str(), SOUP_MEMORY_COPY,
                                     reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
  }

  // Before any upgrade: a socket without the token or from another page is refused here, so it never
  // reaches the hub.
  void check(SoupServerMessage* msg) {
    if (host_refused(msg)) return;
    const std::string given = query_token(soup_server_message_get_uri(msg));
    const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
    // Leaving the status unset lets libsoup go on to the upgrade; setting one, as forbid() does,
    // ends the request here.
    if (rig_request_allowed(token, port, given.c_str(), origin)) return;
    TLOG_WARN(kTarget, "bridge socket refused (token or origin does not match)");
    forbid(msg);
  }
};

Result<std::unique_ptr<RigServer>> RigServer::start(bridge::BridgeHub& hub, AssetServer assets,
                                                    std::uint16_t port,
                                                    std::function<void(bridge::PeerId)> on_peer_gone) {
  auto impl = std::make_shared<Impl>(hub, std::move(assets), std::move(on_peer_gone));
  // This reference lets posted sends run on the loop that serves the sockets; the destructor
  // releases it.
  impl->context = g_main_context_ref_thread_default();
  impl->server = soup_server_new(nullptr, nullptr);
  GError* err = nullptr;
  if (!soup_server_listen_local(impl->server, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
    std::string text = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return CoreError::library(text).context("cannot start the bridge server on port " + std::to_string(port));
  }
  GSList* uris = soup_server_get_uris(impl->server);
  // Asking for port 0 lets the system choose, so the number is read back: if it picks 40123, the
  // checks expect 40123, not 0.
  if (uris) impl->port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  // A plain pointer is enough for the handlers, because Impl owns the server and disconnects it in
  // its destructor.
  Impl* self = impl.get();
  soup_server_add_early_handler(
      impl->server, kBridgePath,
      +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer p) {
        static_cast<Impl*>(p)->check(msg);
      },
      self, nullptr);
  // No origin or protocol filter is given here, since check() has already compared the Origin.
  soup_server_add_websocket_handler(
      impl->server, kBridgePath, nullptr, nullptr,
      +[](SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* socket, gpointer p) {
        static_cast<Impl*>(p)->join(socket);
      },
      self, nullptr);
  // A null path makes this the default handler for paths without a handler of their own.
  soup_server_add_handler(
      impl->server, nullptr,
      +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer p) {
        static_cast<Impl*>(p)->serve(msg);
      },
      self, nullptr);
  // The constructor is private, so std::make_unique can't reach it.
  return std::unique_ptr<RigServer>(new RigServer(std::move(impl)));
}

RigServer::~RigServer() = default;

std::uint16_t RigServer::port() const { return impl_->port; }
const std::string& RigServer::token() const { return impl_->token; }
std::string RigServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

std::string new_rig_token() {
  std::array<std::uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // Without randomness no token can be trusted; nobody can join.
    std::abort();
  }
  return hex_encode(bytes);
}

bool rig_request_allowed(std::string_view expected_token, std::uint16_t port, const char* given_token,
                         const char* origin) {
  // An empty expected token is refused, otherwise an empty given token would equal it.
  if (!given_token || !origin || expected_token.empty()) return false;
  const std::string_view given(given_token);
  // The sizes must match first, because CRYPTO_memcmp reads given.size() bytes from both buffers.
  const bool token_ok = given.size() == expected_token.size() &&
                        CRYPTO_memcmp(given.data(), expected_token.data(), given.size()) == 0;
  const bool origin_ok = std::string_view(origin) == "http://127.0.0.1:" + std::to_string(port);
  return token_ok && origin_ok;
}

bool rig_host_allowed(std::uint16_t port, const char* host) {
  return host && std::string_view(host) == "127.0.0.1:" + std::to_string(port);
}

}  // namespace tarvelin
