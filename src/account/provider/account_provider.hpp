#pragma once
// A sign-in service whose accounts the account store keeps under the provider's name. Providers are shared
// between tasks; a caller keeps its handle alive until the operation it awaits has ended.

#include <asio/awaitable.hpp>
#include <string>

#include "lib/error.hpp"
#include "records/progress_records.hpp"

namespace tarvelin {

class AccountProvider {
 public:
  virtual ~AccountProvider() = default;

  // Signs a user in; answers the signed-in account.
  virtual asio::awaitable<Result<Account>> login() = 0;
  // The second half of a sign-in that comes back through a deep link.
  virtual asio::awaitable<Result<void>> complete_login(std::string code, std::string state) = 0;
  virtual asio::awaitable<Result<void>> logout(Account account) = 0;
  virtual asio::awaitable<Result<void>> refresh_token(Account account) = 0;
  // The key in ACCOUNT_PROVIDERS and in the account store.
  [[nodiscard]] virtual std::string name() const = 0;
};

}  // namespace tarvelin
