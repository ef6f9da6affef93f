#pragma once
// The fixture of the file-system plug-in's tests: a temporary home whose XDG folders exist, a folder
// "outside" beside them that no grant reaches, and the access control a front-end call is checked against.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/shell_context.hpp"
#include "core/helpers_temp_dir.hpp"

namespace tarvelin::testing {

class FsHomeTest : public ::testing::Test {
 protected:
  FsHomeTest()
      : paths_(AppPaths::from_env_map({{"XDG_CONFIG_HOME", (home_ / "config").string()},
                                       {"XDG_DATA_HOME", (home_ / "data").string()},
                                       {"XDG_STATE_HOME", (home_ / "state").string()},
                                       {"XDG_CACHE_HOME", (home_ / "cache").string()}})
                   .value()) {
    for (const auto& d : {paths_.config_dir, paths_.data_dir, paths_.cache_dir, paths_.log_dir})
      std::filesystem::create_directories(d);
    std::filesystem::create_directories(outside());
  }

  std::filesystem::path outside() const { return home_ / "outside"; }
  // The scopes of fs.<command> for the main window's top frame, or the refusal.
  Result<ResolvedScopes> fs_scopes(const char* command) const {
    return check_plugin_call(acl_, "fs", command, {"main", true});
  }

  TempDir home_;
  AppPaths paths_;
  ShellAccessControl acl_ = build_access_control();
};

}  // namespace tarvelin::testing
