# SimWatch: the simulated watch, a library for in-process tests and an executable on a Unix socket.
file(GLOB simwatch_srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/simwatch/*.cpp")
list(FILTER simwatch_srcs EXCLUDE REGEX "/tests/simwatch/main\\.cpp$")
add_library(simwatch STATIC ${simwatch_srcs})
target_include_directories(simwatch PUBLIC "${PROJECT_SOURCE_DIR}/tests")
target_link_libraries(simwatch PUBLIC Threads::Threads tarvelin_pb PRIVATE OpenSSL::Crypto tarvelin_warnings)

add_executable(simwatch_server "${PROJECT_SOURCE_DIR}/tests/simwatch/main.cpp")
target_link_libraries(simwatch_server PRIVATE simwatch tarvelin_warnings)
set_target_properties(simwatch_server PROPERTIES OUTPUT_NAME simwatch RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")

if(TARGET device_tests)
  target_link_libraries(device_tests PRIVATE simwatch)
  # One test runs the executable itself.
  add_dependencies(device_tests simwatch_server)
endif()

if(TARGET frontapi_tests)
  # The command tests run the invoke rig against an in-process SimWatch.
  target_link_libraries(frontapi_tests PRIVATE simwatch)
endif()

if(TARGET net_tests)
  # The namespace test runs the program's connect against SimWatch and its TAP bridge.
  target_link_libraries(net_tests PRIVATE simwatch)
endif()
