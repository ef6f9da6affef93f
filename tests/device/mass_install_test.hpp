#pragma once
// What install tests against SimWatch share: a clean device config and no resume record before and after
// each test, a shell of their own, and install files in a folder of the test's own.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/helpers_temp_dir.hpp"
#include "device_test_env.hpp"
#include "face_content.hpp"
#include "lib/async/runtime.hpp"
#include "miwear/device/mass/mass_state.hpp"

namespace tarvelin::test_util {

class MassInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_device_config();
    async::block_on(miwear::clear_mass_resume_record());
  }
  void TearDown() override { async::block_on(miwear::clear_mass_resume_record()); }

  // `content` in a new file of the test's folder; its path.
  std::string write(const std::vector<std::uint8_t>& content) {
    return write_bytes(dir_ / ("file" + std::to_string(files_++)), content);
  }

  ScopedShell shell_;
  tarvelin::testing::TempDir dir_;

 private:
  int files_ = 0;
};

}  // namespace tarvelin::test_util
