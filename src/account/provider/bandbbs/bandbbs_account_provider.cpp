#include "account/provider/bandbbs/bandbbs_account_provider.hpp"

#include "community/not_available.hpp"

namespace tarvelin {

asio::awaitable<Result<Account>> BandBBSAccountProvider::login() {
  return unavailable_operation<Account>("login");
}

asio::awaitable<Result<void>> BandBBSAccountProvider::complete_login(std::string, std::string) {
  return unavailable_operation<void>("complete_login");
}

asio::awaitable<Result<void>> BandBBSAccountProvider::logout(Account) {
  return unavailable_operation<void>("logout");
}

asio::awaitable<Result<void>> BandBBSAccountProvider::refresh_token(Account) {
  return unavailable_operation<void>("refresh_token");
}

std::string BandBBSAccountProvider::name() const { return "bandbbs"; }

}  // namespace tarvelin
