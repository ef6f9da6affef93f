#include <gtest/gtest.h>

#include <string>

#include "account/keyring/keyring.hpp"

namespace tarvelin {
namespace {

// These run against a real Secret Service on the session bus: tests/providers/keyring_session_test.sh starts
// a private bus with an unlocked gnome-keyring and runs them; a desktop session's keyring is never touched.
class DesktopKeyring : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* account : {"ann", "bob", "ann2"}) (void)keyring_->clear(account);
  }
  std::optional<std::string> read(const char* account) {
    auto found = keyring_->lookup(account);
    EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error().full_text());
    return found.ok() ? *found : std::optional<std::string>("(failed)");
  }
  std::unique_ptr<Keyring> keyring_ = make_desktop_keyring();
};

TEST_F(DesktopKeyring, DISABLED_KeepsReplacesAndForgetsAPasswordPerAccount) {
  EXPECT_EQ(read("ann"), std::nullopt);
  ASSERT_TRUE(keyring_->store("ann", "first secret").ok());
  ASSERT_TRUE(keyring_->store("bob", "b\xC3\xA9 \"x\"").ok());
  EXPECT_EQ(read("ann"), "first secret");
  ASSERT_TRUE(keyring_->store("ann", "second").ok());
  EXPECT_EQ(read("ann"), "second");
  // A name that begins like another is another account.
  EXPECT_EQ(read("ann2"), std::nullopt);
  ASSERT_TRUE(keyring_->clear("ann").ok());
  EXPECT_EQ(read("ann"), std::nullopt);
  EXPECT_TRUE(keyring_->clear("ann").ok());
  EXPECT_EQ(read("bob"), "b\xC3\xA9 \"x\"");
}

TEST_F(DesktopKeyring, DISABLED_ASecondKeyringObjectSeesTheSameEntries) {
  ASSERT_TRUE(keyring_->store("ann", "shared").ok());
  auto other = make_desktop_keyring();
  auto found = other->lookup("ann");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, "shared");
}

}  // namespace
}  // namespace tarvelin
