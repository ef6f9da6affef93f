# One GoogleTest binary per subsystem: tests/<folder>/*.cpp -> build/tests/<folder>_tests.
find_package(GTest REQUIRED)

function(tarvelin_test_binary folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp")
  if(NOT srcs)
    return()
  endif()
  set(name "${folder}_tests")
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main tarvelin_warnings)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(${name} PRIVATE
    TARVELIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TARVELIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
  add_test(NAME ${folder} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${folder} PROPERTIES TIMEOUT 600)
endfunction()

tarvelin_test_binary(core DEPS tarvelin_core tarvelin_bindings)
tarvelin_test_binary(pb DEPS tarvelin_pb)
tarvelin_test_binary(device DEPS tarvelin_device)
tarvelin_test_binary(net DEPS tarvelin_net)
tarvelin_test_binary(plugins DEPS tarvelin_plugins)
tarvelin_test_binary(providers DEPS tarvelin_providers)
tarvelin_test_binary(frontapi DEPS tarvelin_frontapi)
tarvelin_test_binary(plugin_apis DEPS tarvelin_plugin_apis)
tarvelin_test_binary(shell DEPS tarvelin_shell tarvelin_bindings)

# Fake HTTP services on 127.0.0.1 for the provider and command tests.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
foreach(t IN ITEMS providers_tests frontapi_tests plugin_apis_tests)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE PkgConfig::HTTPLIB)
  endif()
endforeach()

include(cmake/tests-extra.cmake OPTIONAL)
include(cmake/simwatch.cmake OPTIONAL)

# Ties run only downward: no library source includes a header of a target it does not link.
add_test(NAME include_layers COMMAND python3 "${PROJECT_SOURCE_DIR}/tools/layers/check_includes.py")
add_test(NAME include_layers_check COMMAND bash "${PROJECT_SOURCE_DIR}/tests/layers/check_includes_test.sh")

# co_await sites that GCC 12 compiles wrongly (see spawn_blocking in src/lib/async/runtime.hpp).
add_test(NAME co_await_sites
         COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tools/lint/check_co_await.py"
                 "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")

include(cmake/sanitize.cmake)
