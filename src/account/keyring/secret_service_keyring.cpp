/*
 * Keeps secrets in the desktop keyring through libsecret's blocking password calls. Storing,
 * reading and clearing pass the same schema and the same "account" attribute, which is what makes
 * an entry stored under a name findable and removable by that name. A GError from any of them goes
 * through one helper that turns it into the program's error and frees it.
 */
#include <libsecret/secret.h>

#include <cstring>

#include "account/keyring/keyring.hpp"

namespace tarvelin {
namespace {

// The schema names the entries; its one attribute is the account, so entries of other programs never match.
const SecretSchema* schema() {
  // Static, so the returned address stays valid for the whole run. libsecret reads the attributes
  // up to the entry with the null name.
  static const SecretSchema s = {"com.quorvanelab.tarvelin.Password",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Takes over `error` and frees it once its message is copied. With null the text ends after the
// step, as in "keyring: storing failed".
CoreError keyring_error(const char* step, GError* error) {
  std::string text = std::string("keyring: ") + step + " failed";
  if (error) {
    text += ": ";
    text += error->message;
    g_error_free(error);
  }
  return CoreError::library(std::move(text));
}

class SecretServiceKeyring final : public Keyring {
 public:
  Result<void> store(std::string_view account, std::string_view secret) override {
    // A string_view need not end in a zero byte and libsecret takes C strings, hence the copies.
    const std::string name(account);
    const std::string value(secret);
    const std::string label = "Tarvelin: " + name;
    GError* error = nullptr;
    // The last nullptr ends the list of attribute names and values; without it the variadic call
    // would read on.
    const gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                   &error, "account", name.c_str(), nullptr);
    if (!stored) return keyring_error("storing", error);
    return ok();
  }

  Result<std::optional<std::string>> lookup(std::string_view account) override {
    const std::string name(account);
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "account", name.c_str(), nullptr);
    // A null result stands for both a failure and a missing entry, so the error has to be looked
    // at first.
    if (error) return keyring_error("reading", error);
    if (!found) return std::optional<std::string>();
    std::optional<std::string> secret(found);
    // The optional has its own copy by now; libsecret's buffer must go back through its own free
    // function, which also wipes it.
    secret_password_free(found);
    return secret;
  }

  Result<void> clear(std::string_view account) override {
    const std::string name(account);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "account", name.c_str(), nullptr);
    // The call's boolean is also false when no entry matched, so only the error decides and
    // clearing an absent account succeeds.
    if (error) return keyring_error("removing", error);
    return ok();
  }
};

}  // namespace

std::unique_ptr<Keyring> make_desktop_keyring() { return std::make_unique<SecretServiceKeyring>(); }

Keyring& desktop_keyring() {
  static const std::unique_ptr<Keyring> keyring = make_desktop_keyring();
  return *keyring;
}

}  // namespace tarvelin
