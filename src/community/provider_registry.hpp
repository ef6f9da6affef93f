#pragma once
// A process-wide registry of providers of one kind: their names mapped to shared handles, behind an
// asynchronous read-write lock. One provider per name; names are compared exactly.
//
// Callers look a provider up, keep the handle and call it with no registry lock held, so a slow download
// never holds back registration or other lookups. A replaced provider lives on until its last caller lets
// go of it.

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/async/rw_lock.hpp"

namespace tarvelin {

template <class Provider>
class ProviderRegistry {
 public:
  using Handle = std::shared_ptr<Provider>;

  ProviderRegistry() = default;
  ProviderRegistry(const ProviderRegistry&) = delete;
  ProviderRegistry& operator=(const ProviderRegistry&) = delete;

  // Stores the provider under its name, replacing one registered under the same name. Cannot fail.
  asio::awaitable<void> insert(Handle provider) {
    std::string name = provider->name();
    Handle replaced;
    {
      auto guard = co_await lock_.write();
      auto [it, inserted] = providers_.try_emplace(std::move(name), provider);
      if (!inserted) replaced = std::exchange(it->second, std::move(provider));
    }
    // The replaced provider, if this was its last handle, goes away here, outside the lock.
  }

  // The provider registered under exactly this name, or null.
  asio::awaitable<Handle> find(std::string name) const {
    auto guard = co_await lock_.read();
    auto it = providers_.find(name);
    co_return it == providers_.end() ? nullptr : it->second;
  }

  // Every registered name, in the map's order (not defined).
  asio::awaitable<std::vector<std::string>> names() const {
    auto guard = co_await lock_.read();
    std::vector<std::string> out;
    out.reserve(providers_.size());
    for (const auto& entry : providers_) out.push_back(entry.first);
    co_return out;
  }

 private:
  mutable async::AsyncRwLock lock_;
  std::unordered_map<std::string, Handle> providers_;
};

}  // namespace tarvelin
