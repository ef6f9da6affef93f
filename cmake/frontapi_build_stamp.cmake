# Script mode: writes OUTPUT, the C++ source of the build stamp, unless it already names the current commit.
# Inputs: SOURCE_DIR, OUTPUT, VERSION.

find_package(Git QUIET)
set(commit "")
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
string(TOLOWER "${commit}" commit)
if(NOT commit MATCHES "^[0-9a-f]+$")
  # A tree outside git still gets 40 hexadecimal digits.
  string(REPEAT "0" 40 commit)
endif()

if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  string(FIND "${previous}" "\"${commit}\"" found)
  if(NOT found EQUAL -1)
    return()
  endif()
endif()

string(TIMESTAMP build_time "%Y-%m-%dT%H:%M:%S.%f+00:00" UTC)
set(user "$ENV{USER}")
if(user STREQUAL "")
  set(user "$ENV{LOGNAME}")
endif()
if(user STREQUAL "")
  execute_process(COMMAND id -un OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(user STREQUAL "")
  set(user "unknown")
endif()

file(WRITE "${OUTPUT}" "#include \"frontapi/build_info.hpp\"

namespace tarvelin::frontapi {

const BuildStamp& build_stamp() {
  static const BuildStamp stamp{\"${commit}\", \"${build_time}\", R\"stamp(${user})stamp\", \"${VERSION}\"};
  return stamp;
}

}  // namespace tarvelin::frontapi
")
