#pragma once
// A store of this program's secrets by account name. The program uses the desktop's keyring (the Secret
// Service, through libsecret); tests hand in their own. The code above it never sees how a secret is kept.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace tarvelin {

class Keyring {
 public:
  virtual ~Keyring() = default;
  // Keeps `secret` for `account`, replacing one kept before. On error nothing was stored.
  virtual Result<void> store(std::string_view account, std::string_view secret) = 0;
  // The secret kept for `account`, or none when there is none.
  virtual Result<std::optional<std::string>> lookup(std::string_view account) = 0;
  // Forgets the secret of `account`; forgetting one that is not kept succeeds.
  virtual Result<void> clear(std::string_view account) = 0;
};

// The desktop keyring, reached over the session bus; the entries carry the program's own schema name.
// Calls block until the keyring answers: run them off the main thread and the shared runtime.
std::unique_ptr<Keyring> make_desktop_keyring();

// The one the program uses, created on first use.
Keyring& desktop_keyring();

}  // namespace tarvelin
