#pragma once
// The BandBBS forum's sign-in, named "bandbbs". Only its creation is built so far: every operation but its
// name answers that it is not available yet.

#include <string>

#include "account/provider/account_provider.hpp"

namespace tarvelin {

class BandBBSAccountProvider final : public AccountProvider {
 public:
  BandBBSAccountProvider() = default;

  asio::awaitable<Result<Account>> login() override;
  asio::awaitable<Result<void>> complete_login(std::string code, std::string state) override;
  asio::awaitable<Result<void>> logout(Account account) override;
  asio::awaitable<Result<void>> refresh_token(Account account) override;
  [[nodiscard]] std::string name() const override;
};

}  // namespace tarvelin
