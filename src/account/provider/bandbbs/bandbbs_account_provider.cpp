/*
 * Signs a user in to the forum, renews the tokens and revokes them, as coroutines that share deps_
 * and one pending_ sign-in. login stores a Pending holding the state, the verifier and the sending
 * half of a oneshot, opens the browser and waits on the other half; complete_login takes that
 * Pending out, lets finish trade the code for tokens and a user record, and sends the account back
 * through it. finish and refresh_token both get tokens through token_request, which checks the
 * answer before either uses it. refresh_token and logout read back the keys finish wrote.
 */
#include "account/provider/bandbbs/bandbbs_account_provider.hpp"

// GCC 12 takes asio's recycling coroutine-frame allocator for a mismatched new/delete in the larger
// coroutines below (a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/globals.hpp"
#include "logger/log.hpp"
#include "records/cloud_records.hpp"
#include "records/record.hpp"
#include "tools/open_link.hpp"

namespace tarvelin {
namespace {

constexpr const char* kTarget = "app_lib::account::provider::bandbbs";
constexpr const char* kScopes =
    "user:read resource:read resource_category:read resource_rating:read thread:read";

// The text is longer than the byte count: 32 bytes become 43 characters, 16 bytes become 22.
// Failure is thrown, not returned as a Result.
std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1)
    throw std::runtime_error("no secure random bytes");
  return base64url(raw);
}

using Form = std::vector<std::pair<std::string, std::string>>;

CoreError cancelled() { return CoreError::message("Authorization was cancelled"); }

// The whole text must be a number that fits 64 bits. One leading "+" is skipped by hand because
// from_chars refuses it: "+3600" gives 3600, while "", "-5" and "36x" fail.
Result<std::uint64_t> parse_u64(const std::string& text, const char* what) {
  std::string_view digits(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return CoreError::message(std::string("invalid ") + what + " in the BandBBS account");
  return n;
}

// A missing key and a value that is not a string both give "", so callers test for empty alone.
std::string text_of(const nlohmann::json& value, const char* key) {
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  // Fewer than 6 bits are left over before each byte, so at most 13 wait in acc at once; older
  // bits shifted out at the top have already been written.
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  // The last 2 or 4 bits are padded with zeros on the right to make a full digit. The single byte
  // 0xFF first writes digit 63, "_", then its 2 remaining bits become 110000, digit 48, giving
  // "_w".
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The hash is taken over the verifier's text as it is sent later, not over the random bytes
  // behind it.
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

BandBBSAccountProvider::BandBBSAccountProvider(BandBBSAccountDeps deps) : deps_(std::move(deps)) {
  if (!deps_.open_browser) {
    // The application handle is looked up on each call, so the provider can be constructed before
    // start-up has stored one. Without a handle, open_link gets an empty opener.
    deps_.open_browser = [](const std::string& url) {
      auto shell = app_handle();
      UrlOpener open;
      if (shell.ok()) open = [app = *shell](const std::string& link) { return app->open_url(link); };
      return open_link(open, url);
    };
  }
}

std::string BandBBSAccountProvider::name() const { return "bandbbs"; }

net::HttpClient BandBBSAccountProvider::client() const {
  return deps_.client ? *deps_.client : net::HTTP_CLIENT();
}

Result<std::uint64_t> BandBBSAccountProvider::now() const {
  if (deps_.now) return deps_.now();
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A negative count would turn into a huge number in the unsigned cast below.
  if (since.count() < 0) return CoreError::message("the system clock is before 1970");
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

asio::awaitable<Result<Account>> BandBBSAccountProvider::login() {
  TLOG_INFO(kTarget, "Starting BandBBS login process...");
  // Both values are fresh for each sign-in. The verifier stays here until the token request; the
  // browser sees its hash alone, while the state travels through the browser and must come back
  // unchanged.
  const std::string verifier = random_token(32);
  const std::string state = random_token(16);
  const auto& s = deps_.settings;
  Form query;
  query.emplace_back("response_type", "code");
  query.emplace_back("client_id", s.client_id);
  query.emplace_back("state", state);
  query.emplace_back("code_challenge", pkce_challenge(verifier));
  query.emplace_back("code_challenge_method", "S256");
  query.emplace_back("redirect_uri", s.redirect_uri);
  query.emplace_back("scope", kScopes);
  const std::string url = s.forum_base + "/oauth2/authorize?" + net::form_urlencoded(query);
  auto [sender, receiver] = async::make_oneshot<Account>();
  {
    // The sign-in is stored before the browser opens, because complete_login does nothing when it
    // finds none pending. The lock ends with this block: complete_login takes the same mutex, so
    // holding it while waiting below would block the answer being waited for.
    auto guard = co_await pending_mutex_.lock();
    // A sign-in still pending is dropped with its sender, which ends its login as cancelled.
    pending_ = Pending{state, verifier, std::move(sender)};
  }
  TLOG_INFO(kTarget, "BandBBS login URL: {}", url);
  if (auto opened = deps_.open_browser(url); !opened.ok()) co_return std::move(opened).error();
  auto received = co_await receiver.receive();
  // Receiving fails when the sender was destroyed without sending, through a newer login or a
  // complete_login that returned early.
  if (!received.ok()) co_return cancelled();
  deps_.accounts->remove("bandbbs", 0);
  co_return std::move(*received.value);
}

asio::awaitable<Result<void>> BandBBSAccountProvider::complete_login(std::string code, std::string state) {
  // Held until the function returns, network requests included, so a login started meanwhile waits
  // here before it can store its own Pending.
  auto guard = co_await pending_mutex_.lock();
  // Taken out before any check, so one sign-in gets one attempt: on each error return below the
  // local Pending dies with its sender, and the waiting login ends as cancelled.
  std::optional<Pending> pending = std::exchange(pending_, std::nullopt);
  if (!pending) co_return ok();
  if (state != pending->state) co_return CoreError::message("Invalid state parameter");
  auto account = co_await finish(*pending, code);
  if (!account.ok()) co_return std::move(account).error();
  pending->reply.send(std::move(account).value());
  co_return ok();
}

// The Pending is borrowed across suspensions; that works because complete_login keeps it in its
// own frame while awaiting this.
asio::awaitable<Result<Account>> BandBBSAccountProvider::finish(const Pending& pending,
                                                                const std::string& code) const {
  const auto& s = deps_.settings;
  Form form;
  form.emplace_back("grant_type", "authorization_code");
  form.emplace_back("code", code);
  // The forum hashes this verifier and compares it with the challenge from the authorization URL,
  // so it must come from the same Pending as the state.
  form.emplace_back("code_verifier", pending.code_verifier);
  form.emplace_back("client_id", s.client_id);
  form.emplace_back("redirect_uri", s.redirect_uri);
  auto tokens = co_await token_request(std::move(form));
  if (!tokens.ok()) co_return std::move(tokens).error();

  net::HttpRequest me_request;
  me_request.url = s.forum_base + "/api/me/";
  me_request.headers.emplace_back("Authorization", "Bearer " + tokens->access_token);
  // A named copy in the coroutine frame keeps the client alive while the request is suspended.
  const net::HttpClient http = client();
  auto response = co_await http.send(std::move(me_request));
  if (!response.ok()) co_return std::move(response).error();
  if (!response->success())
    co_return CoreError::message("Failed to get user information: " + response->status_text());
  auto me = records::read_json<MeResponse>(response->body);
  if (!me.ok()) co_return std::move(me).error();
  TLOG_DEBUG(kTarget, "user_info: username={} user_id={} avatar_urls={}", me->me.username, me->me.user_id,
             records::write_json(me->me.avatar_urls));
  // Size "m" is required: a user record without it fails the sign-in even though tokens were
  // already issued.
  auto avatar = me->me.avatar_urls.find("m");
  if (avatar == me->me.avatar_urls.end())
    co_return CoreError::message("the forum gave no avatar picture of size m");
  // Taken from the local clock, the one refresh_token later compares issue_date with.
  auto issued = now();
  if (!issued.ok()) co_return std::move(issued).error();

  Account account;
  account.id = std::to_string(me->me.user_id);
  account.username = me->me.username;
  account.avatar = avatar->second;
  // Member by member: GCC 12 miscompiles initializer lists inside coroutines.
  account.data["access_token"] = tokens->access_token;
  // The data values are text, so the numbers are written in decimal here and read back by
  // parse_u64. The verifier is kept because refresh_token sends it again.
  account.data["refresh_token"] = tokens->refresh_token;
  account.data["expires_in"] = std::to_string(tokens->expires_in);
  account.data["issue_date"] = std::to_string(*issued);
  account.data["code_verifier"] = pending.code_verifier;
  TLOG_DEBUG(kTarget, "account: id={} username={} avatar={}", account.id, account.username, account.avatar);
  co_return account;
}

asio::awaitable<Result<BandBBSAccountProvider::TokenResponse>> BandBBSAccountProvider::token_request(
    std::vector<std::pair<std::string, std::string>> form) const {
  net::HttpRequest request;
  request.method = "POST";
  request.url = deps_.settings.forum_base + "/api/oauth2/token";
  request.headers.emplace_back("Accept", "application/json");
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = net::form_urlencoded(form);
  const net::HttpClient http = client();
  auto response = co_await http.send(std::move(request));
  if (!response.ok()) co_return std::move(response).error();
  // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
  // ends in one of the error returns below.
  const auto body = nlohmann::json::parse(response->body, nullptr, false);
  if (!response->success()) {
    // The standard error response; its texts are the server's, never a token of ours.
    std::string error = body.is_object() ? text_of(body, "error") : std::string();
    const std::string description = body.is_object() ? text_of(body, "error_description") : std::string();
    // Without a usable "error" text the HTTP status stands in, for instance when a proxy answers
    // with an HTML page. With both texts the message reads "token request failed: invalid_grant:
    // code expired".
    if (error.empty()) error = "unexpected answer " + response->status_text();
    co_return CoreError::message("token request failed: " + error +
                                 (description.empty() ? "" : ": " + description));
  }
  if (!body.is_object())
    co_return CoreError::message("token request failed: the answer is not a JSON object");
  TokenResponse tokens;
  tokens.access_token = text_of(body, "access_token");
  tokens.refresh_token = text_of(body, "refresh_token");
  // A lifetime must be a non-negative JSON integer: 3600 passes, while -1, 3600.5 and the string
  // "3600" are refused. Checking here lets callers store the tokens without looking again.
  auto expires = body.find("expires_in");
  if (tokens.access_token.empty() || tokens.refresh_token.empty() || expires == body.end() ||
      !expires->is_number_unsigned())
    co_return CoreError::message(
        "token request failed: the answer lacks access_token, refresh_token or expires_in");
  tokens.expires_in = expires->get<std::uint64_t>();
  co_return tokens;
}

asio::awaitable<Result<void>> BandBBSAccountProvider::logout(Account account) {
  auto token = account.data.find("refresh_token");
  // Returns before any request, leaving the account store as it was.
  if (token == account.data.end()) co_return CoreError::message("No refresh token found in account data");
  const auto& s = deps_.settings;
  net::HttpRequest request;
  request.method = "POST";
  request.url = s.forum_base + "/api/oauth2/revoke";
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  Form form;
  form.emplace_back("client_id", s.client_id);
  form.emplace_back("client_secret", s.client_secret);
  form.emplace_back("refresh_token", token->second);
  form.emplace_back("token_type_hint", "refresh_token");
  request.body = net::form_urlencoded(form);
  const net::HttpClient http = client();
  auto response = co_await http.send(std::move(request));
  // The account stays stored when no answer arrived. The status is not checked, so an error answer
  // from the forum still leads to the removal below.
  if (!response.ok()) co_return std::move(response).error();
  TLOG_DEBUG(kTarget, "logout resp: url={} status={} headers={}", s.forum_base + "/api/oauth2/revoke",
             response->status, response->headers.size());
  deps_.accounts->remove("bandbbs", 0);
  co_return ok();
}

// With issue_date 1000 and expires_in 3600 the limit is 3540 s: at time 4540 the call returns
// without a request, at 4541 it renews.
asio::awaitable<Result<void>> BandBBSAccountProvider::refresh_token(Account account) {
  auto current = now();
  if (!current.ok()) co_return std::move(current).error();
  const auto issue_text = account.data.find("issue_date");
  const auto expires_text = account.data.find("expires_in");
  if (issue_text == account.data.end() || expires_text == account.data.end())
    co_return CoreError::message("the BandBBS account lacks expires_in or issue_date");
  auto issued = parse_u64(issue_text->second, "issue_date");
  if (!issued.ok()) co_return std::move(issued).error();
  auto expires = parse_u64(expires_text->second, "expires_in");
  if (!expires.ok()) co_return std::move(expires).error();
  // Unsigned arithmetic on purpose: a lifetime below 60 s never refreshes, a future issue date always does.
  if (*current - *issued <= *expires - 60) co_return ok();

  // From here until the add below, each early return leaves the removed account out of the store,
  // so a failed renewal means signing in again.
  deps_.accounts->remove("bandbbs", 0);
  auto token = account.data.find("refresh_token");
  if (token == account.data.end()) co_return CoreError::message("No refresh token found in account data");
  auto verifier = account.data.find("code_verifier");
  if (verifier == account.data.end()) co_return CoreError::message("No code verifier found in account data");
  const auto& s = deps_.settings;
  Form form;
  form.emplace_back("grant_type", "refresh_token");
  form.emplace_back("refresh_token", token->second);
  form.emplace_back("client_id", s.client_id);
  form.emplace_back("code_verifier", verifier->second);
  form.emplace_back("redirect_uri", s.redirect_uri);
  auto tokens = co_await token_request(std::move(form));
  if (!tokens.ok()) {
    TLOG_ERROR(kTarget, "Failed to refresh token: {}", tokens.error().plain_text());
    co_return CoreError::message("Failed to refresh token: " + tokens.error().plain_text());
  }
  account.data["access_token"] = tokens->access_token;
  account.data["refresh_token"] = tokens->refresh_token;
  account.data["expires_in"] = std::to_string(tokens->expires_in);
  // The time read before the request is used, so the new lifetime counts from slightly too early
  // and renewal comes sooner rather than later.
  account.data["issue_date"] = std::to_string(*current);
  deps_.accounts->add("bandbbs", std::move(account));
  co_return ok();
}

}  // namespace tarvelin
