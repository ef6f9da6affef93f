# Tests beyond one binary per folder. The window test needs an X server, so it runs only through
# xvfb-run inside its own command.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN AND TARGET shell_tests AND TARGET tarvelin)
  add_test(NAME shell_screenshot
           COMMAND sh "${PROJECT_SOURCE_DIR}/tests/shell/screenshot_test.sh" $<TARGET_FILE:tarvelin>
                   $<TARGET_FILE:shell_tests> "${PROJECT_BINARY_DIR}/screenshot.png")
  set_tests_properties(shell_screenshot PROPERTIES TIMEOUT 120)
endif()
