# Front-end tests for CTest, registered once the front end's packages are installed (scripts/install-deps
# runs npm ci; re-run cmake afterwards): frontend_unit (Vitest) and e2e_mock (chromium against the mock bridge).

set(TARVELIN_FRONTEND_DIST "" CACHE PATH "A built front end for the browser tests; empty: they build their own")

if(NOT EXISTS "${PROJECT_SOURCE_DIR}/frontend/node_modules")
  message(STATUS "frontend/node_modules is missing: front-end tests not registered")
  return()
endif()

find_program(TARVELIN_NPM npm)
find_program(TARVELIN_NODE node)
if(NOT TARVELIN_NPM OR NOT TARVELIN_NODE)
  message(STATUS "node or npm not found: front-end tests not registered")
  return()
endif()

add_test(NAME frontend_unit COMMAND "${TARVELIN_NPM}" test WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}/frontend")
add_test(NAME e2e_mock COMMAND "${TARVELIN_NODE}" tests/e2e/run.mjs mock WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
set_tests_properties(frontend_unit e2e_mock PROPERTIES LABELS frontend TIMEOUT 300)
if(TARVELIN_FRONTEND_DIST)
  set_tests_properties(e2e_mock PROPERTIES ENVIRONMENT "TARVELIN_FRONTEND_DIST=${TARVELIN_FRONTEND_DIST}")
endif()

# The real program's browser rig, with the simulated watch as its device; it runs the program under xvfb-run.
find_program(TARVELIN_XVFB_RUN xvfb-run)
if(TARVELIN_XVFB_RUN)
  add_test(NAME e2e_core COMMAND "${TARVELIN_NODE}" tests/e2e/run.mjs core WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
  set_tests_properties(e2e_core PROPERTIES LABELS frontend TIMEOUT 240
    ENVIRONMENT "TARVELIN_PROGRAM=$<TARGET_FILE:tarvelin>;TARVELIN_SIMWATCH=$<TARGET_FILE:simwatch_server>;TARVELIN_FRONTEND_DIST=${PROJECT_BINARY_DIR}/frontend-out")
endif()
