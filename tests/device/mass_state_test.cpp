// MASS_STATE: where a transfer starts, and how acknowledgements move the record.

#include "miwear/device/mass/mass_state.hpp"

#include <gtest/gtest.h>

#include "lib/async/runtime.hpp"

namespace tarvelin::miwear {
namespace {

// The base transfer of these tests: five parts, so part 5 is the one that ends it.
MassResumeKey key_a() { return MassResumeKey{"unix:/a", crypto::Md5Digest{1}, 0x10, 244, 5}; }

// Asking for the resume point also writes: when the key does not match the record, a new record
// for that key at part 1 replaces it.
std::uint16_t resume(const MassResumeKey& k) { return async::block_on(mass_resume_point(k)); }
void acked(const MassResumeKey& k, std::uint16_t p) { async::block_on(mass_part_acknowledged(k, p)); }
std::optional<MassResumeState> record() { return async::block_on(mass_resume_record()); }

class MassStateTest : public ::testing::Test {
 protected:
  void SetUp() override { async::block_on(clear_mass_resume_record()); }
  void TearDown() override { async::block_on(clear_mass_resume_record()); }
};

TEST_F(MassStateTest, SameTransferResumesAtTheFirstUnacknowledgedPart) {
  EXPECT_EQ(resume(key_a()), 1);
  acked(key_a(), 1);
  acked(key_a(), 2);
  acked(key_a(), 3);
  EXPECT_EQ(resume(key_a()), 4);
  EXPECT_EQ(record(), (MassResumeState{key_a(), 4}));
}

TEST_F(MassStateTest, AnyDifferenceInTheKeyStartsOver) {
  struct Case {
    const char* what;
    MassResumeKey key;
  };
  // Applies one change to a copy of key_a, so each case differs from it in a single field and
  // shows that this field alone is compared.
  auto k = [](auto change) {
    MassResumeKey key = key_a();
    change(key);
    return key;
  };
  const Case cases[] = {
      {"another watch", k([](MassResumeKey& x) { x.addr = "unix:/b"; })},
      {"another file", k([](MassResumeKey& x) { x.md5[15] = 9; })},
      {"another data type", k([](MassResumeKey& x) { x.data_type = 0x20; })},
      {"another part size", k([](MassResumeKey& x) { x.part_len = 100; })},
      {"another part count", k([](MassResumeKey& x) { x.total_parts = 6; })},
  };
  for (const auto& c : cases) {
    async::block_on(clear_mass_resume_record());
    EXPECT_EQ(resume(key_a()), 1);
    // Moves the record on to part 3, so that a resume point of 1 below can only mean a fresh
    // start.
    acked(key_a(), 2);
    EXPECT_EQ(resume(c.key), 1) << c.what;
    EXPECT_EQ(record(), (MassResumeState{c.key, 1})) << c.what;
    EXPECT_EQ(resume(key_a()), 1) << c.what << ": the old record was replaced";
  }
}

TEST_F(MassStateTest, AcknowledgementsOfAnotherTransferAreIgnored) {
  EXPECT_EQ(resume(key_a()), 1);
  MassResumeKey other = key_a();
  other.addr = "unix:/other";
  // Were this taken for key_a, its record would move to part 4 and a later resume would skip parts
  // its watch had not acknowledged.
  acked(other, 3);
  EXPECT_EQ(record(), (MassResumeState{key_a(), 1}));
}

TEST_F(MassStateTest, TheLastPartClearsTheRecord) {
  EXPECT_EQ(resume(key_a()), 1);
  // An Ack of part 4 moves the record straight from 1 to 5; parts 1 to 3 need no Acks of their own
  // here. The Ack of part 5 equals the part count and so removes the record.
  acked(key_a(), 4);
  EXPECT_EQ(record(), (MassResumeState{key_a(), 5}));
  acked(key_a(), 5);
  EXPECT_EQ(record(), std::nullopt);
  EXPECT_EQ(resume(key_a()), 1);
}

}  // namespace
}  // namespace tarvelin::miwear
