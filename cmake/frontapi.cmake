# The command surface's extras: the build stamp that get_build_info answers, and tarvelin-invoke, a headless
# rig that runs the real dispatcher with JSON lines on stdin and stdout.

# The stamp is checked on every build but rewritten only when the commit changes, so an unchanged tree
# relinks nothing.
set(frontapi_stamp "${PROJECT_BINARY_DIR}/generated/frontapi/build_stamp.cpp")
add_custom_target(tarvelin_build_stamp
  COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${frontapi_stamp} -DVERSION=1.0.0
          -P "${PROJECT_SOURCE_DIR}/cmake/frontapi_build_stamp.cmake"
  BYPRODUCTS "${frontapi_stamp}"
  COMMENT "Checking the build stamp"
  VERBATIM)
target_sources(tarvelin_frontapi PRIVATE "${frontapi_stamp}")
add_dependencies(tarvelin_frontapi tarvelin_build_stamp)

add_executable(tarvelin-invoke "${PROJECT_SOURCE_DIR}/src/programs/invoke_main.cpp")
target_link_libraries(tarvelin-invoke PRIVATE tarvelin_bindings tarvelin_warnings)
set_target_properties(tarvelin-invoke PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}")

# frontapi_tests drives the rig as a child process; the test targets are defined after this file.
function(tarvelin_frontapi_test_needs_rig)
  if(TARGET frontapi_tests)
    add_dependencies(frontapi_tests tarvelin-invoke)
  endif()
endfunction()
cmake_language(DEFER CALL tarvelin_frontapi_test_needs_rig)
