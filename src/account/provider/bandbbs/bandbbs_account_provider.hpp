#pragma once
// The BandBBS forum's sign-in, named "bandbbs": OAuth2 authorization code with PKCE. login opens the
// forum's authorization page in the browser and waits; the forum's redirect comes back as a "tarvelin://"
// deep link whose code and state complete_login exchanges, after checking the state against the pending
// sign-in. The account (index 0 of "bandbbs" in the account store) holds the tokens and the PKCE verifier;
// none of them is ever logged or put into an error text.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/account_store.hpp"
#include "account/provider/account_provider.hpp"
#include "account/provider/bandbbs/bandbbs_settings.hpp"
#include "lib/async/mutex.hpp"
#include "lib/async/oneshot.hpp"
#include "net/http_client.hpp"

namespace tarvelin {

// What the provider reaches outside itself; tests hand in their own.
struct BandBBSAccountDeps {
  BandBBSSettings settings;
  std::optional<net::HttpClient> client;  // none: the shared HTTP_CLIENT
  AccountStore* accounts = &ACCOUNTS;
  // Opens the authorization page; none: the system browser through the application handle.
  std::function<Result<void>(const std::string& url)> open_browser;
  // Unix time in whole seconds; none: the system clock.
  std::function<Result<std::uint64_t>()> now;
};

class BandBBSAccountProvider final : public AccountProvider {
 public:
  explicit BandBBSAccountProvider(BandBBSAccountDeps deps = {});

  // Waits with no time limit for the deep link; "Authorization was cancelled" when a newer sign-in
  // replaces this one or its completion fails. On success the previous current account is removed; the
  // caller stores the new one.
  asio::awaitable<Result<Account>> login() override;
  // Nothing pending: success, nothing done. Another state: "Invalid state parameter".
  asio::awaitable<Result<void>> complete_login(std::string code, std::string state) override;
  // Revokes the refresh token (any HTTP answer counts) and removes the current account.
  asio::awaitable<Result<void>> logout(Account account) override;
  // Renews the tokens when fewer than 60 s of their lifetime remain, replacing the stored account.
  asio::awaitable<Result<void>> refresh_token(Account account) override;
  [[nodiscard]] std::string name() const override;

 private:
  struct Pending {
    std::string state;
    std::string code_verifier;
    async::OneshotSender<Account> reply;
  };
  struct TokenResponse {
    std::string access_token;
    std::string refresh_token;
    std::uint64_t expires_in = 0;
  };

  [[nodiscard]] net::HttpClient client() const;
  Result<std::uint64_t> now() const;
  asio::awaitable<Result<TokenResponse>> token_request(
      std::vector<std::pair<std::string, std::string>> form) const;
  asio::awaitable<Result<Account>> finish(const Pending& pending, const std::string& code) const;

  BandBBSAccountDeps deps_;
  async::AsyncMutex pending_mutex_;
  std::optional<Pending> pending_;  // under pending_mutex_
};

// Base64url without padding (RFC 4648 section 5).
std::string base64url(std::string_view bytes);
// The PKCE S256 challenge of a verifier.
std::string pkce_challenge(std::string_view verifier);

}  // namespace tarvelin
