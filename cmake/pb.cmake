# tarvelin_pb: the protocol runtime in src/pb plus the message code that tools/pbgen generates from
# src/pb/protocol/watch.proto at build time.

set(PB_SCHEMA "${PROJECT_SOURCE_DIR}/src/pb/protocol/watch.proto")
set(PB_GEN_DIR "${PROJECT_BINARY_DIR}/generated/pb/protocol")
file(GLOB PB_GENERATOR CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tools/pbgen/*.py")
set(PB_GENERATOR_MAIN "${PROJECT_SOURCE_DIR}/tools/pbgen/pbgen.py")
# The services named after their payload tag are those the program only decodes and writes back.
# WatchPacket holds them boxed, and each lives with its messages in a header of its own
# (watch_service_tag10.pb.hpp, ...), so that code using the main-road services through pb/watch.hpp
# compiles none of them.
set(PB_GENERATOR_ARGS --boxed "ServiceTag[0-9]+")

# The set of generated files follows the schema (one source per group of messages), so it is read
# at configure time; editing the schema or the generator re-runs configure.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PB_SCHEMA}" ${PB_GENERATOR})
execute_process(
  COMMAND "${Python3_EXECUTABLE}" "${PB_GENERATOR_MAIN}" "${PB_SCHEMA}" "${PB_GEN_DIR}" ${PB_GENERATOR_ARGS}
          --list-outputs
  OUTPUT_VARIABLE pb_outputs
  ERROR_VARIABLE pb_list_error
  RESULT_VARIABLE pb_list_result
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT pb_list_result EQUAL 0)
  message(FATAL_ERROR "pbgen could not read the schema:\n${pb_list_error}")
endif()
string(REPLACE "\n" ";" pb_outputs "${pb_outputs}")
set(pb_generated_sources ${pb_outputs})
list(FILTER pb_generated_sources INCLUDE REGEX "\\.cpp$")

add_custom_command(
  OUTPUT ${pb_outputs}
  COMMAND "${Python3_EXECUTABLE}" "${PB_GENERATOR_MAIN}" "${PB_SCHEMA}" "${PB_GEN_DIR}" ${PB_GENERATOR_ARGS}
  DEPENDS "${PB_SCHEMA}" ${PB_GENERATOR}
  COMMENT "Generating protocol messages from watch.proto"
  VERBATIM)
add_custom_target(tarvelin_pb_generated DEPENDS ${pb_outputs})

file(GLOB_RECURSE pb_runtime_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/pb/*.cpp")
add_library(tarvelin_pb STATIC ${pb_runtime_sources} ${pb_generated_sources})
add_dependencies(tarvelin_pb tarvelin_pb_generated)
target_include_directories(tarvelin_pb PUBLIC "${PROJECT_SOURCE_DIR}/src" "${PROJECT_BINARY_DIR}/generated")
target_link_libraries(tarvelin_pb PUBLIC tarvelin_core PRIVATE tarvelin_warnings)

if(TARVELIN_BUILD_TESTS)
  find_program(PROTOC_EXECUTABLE protoc REQUIRED)
  # Checks the schema against the reference compiler: syntax, types, numbers, defaults.
  enable_testing()
  add_test(NAME pb_schema_protoc
    COMMAND "${PROTOC_EXECUTABLE}" "--proto_path=${PROJECT_SOURCE_DIR}/src/pb/protocol"
            --descriptor_set_out=/dev/null "${PB_SCHEMA}")
  # The two oneof tables, wire forms of chosen values and the non-zero defaults, through protoc.
  add_test(NAME pb_schema_check COMMAND bash "${PROJECT_SOURCE_DIR}/tests/pb_schema/check.sh" "${PB_SCHEMA}")
endif()
