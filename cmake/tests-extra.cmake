# Tests beyond one binary per folder. The window test needs an X server, so it runs only through
# xvfb-run inside its own command.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN AND TARGET shell_tests AND TARGET tarvelin AND NOT TARVELIN_SANITIZE)
  add_test(NAME shell_screenshot
           COMMAND sh "${PROJECT_SOURCE_DIR}/tests/shell/screenshot_test.sh" $<TARGET_FILE:tarvelin>
                   $<TARGET_FILE:shell_tests> "${PROJECT_BINARY_DIR}/screenshot.png")
  set_tests_properties(shell_screenshot PROPERTIES TIMEOUT 240)
endif()
find_program(TARVELIN_NODE_FOR_SHOTS node)
if(XVFB_RUN AND TARVELIN_NODE_FOR_SHOTS AND TARGET tarvelin AND NOT TARVELIN_SANITIZE)
  add_test(NAME shell_plugin_screenshot
           COMMAND sh "${PROJECT_SOURCE_DIR}/tests/shell/plugin_screenshot_test.sh" $<TARGET_FILE:tarvelin>
                   "${PROJECT_BINARY_DIR}/plugin-screenshot.png")
  set_tests_properties(shell_plugin_screenshot PROPERTIES TIMEOUT 240)
endif()
if(XVFB_RUN AND TARGET tarvelin AND NOT TARVELIN_SANITIZE)
  add_test(NAME settings_screenshots
           COMMAND sh "${PROJECT_SOURCE_DIR}/tests/shell/settings_screenshots_test.sh" $<TARGET_FILE:tarvelin>
                   "${PROJECT_BINARY_DIR}/screenshots")
  set_tests_properties(settings_screenshots PROPERTIES TIMEOUT 300)
endif()
if(XVFB_RUN AND TARGET shell_tests)
  add_test(NAME shell_gtk
           COMMAND sh "${PROJECT_SOURCE_DIR}/tests/shell/with_temp_home.sh" "${XVFB_RUN}" -a
                   -s "-screen 0 1920x1080x24" $<TARGET_FILE:shell_tests> --gtest_also_run_disabled_tests
                   --gtest_filter=GtkShellUnderXvfb.*:GtkBridgeUnderXvfb.* --gtest_brief=1)
  set_tests_properties(shell_gtk PROPERTIES TIMEOUT 180)
endif()
if(XVFB_RUN AND TARGET shell_tests AND TARGET tarvelin AND NOT TARVELIN_SANITIZE)
  add_test(NAME shell_bridge_rig
           COMMAND sh "${PROJECT_SOURCE_DIR}/tests/shell/bridge_program_test.sh" $<TARGET_FILE:tarvelin>
                   $<TARGET_FILE:shell_tests>)
  set_tests_properties(shell_bridge_rig PROPERTIES TIMEOUT 120)
endif()

# The desktop keyring against gnome-keyring on a private session bus.
find_program(GNOME_KEYRING_DAEMON gnome-keyring-daemon)
find_program(DBUS_RUN_SESSION dbus-run-session)
if(GNOME_KEYRING_DAEMON AND DBUS_RUN_SESSION AND TARGET providers_tests AND TARGET tarvelin-invoke)
  add_test(NAME keyring_session
           COMMAND sh "${PROJECT_SOURCE_DIR}/tests/providers/keyring_session_test.sh" $<TARGET_FILE:providers_tests>
                   $<TARGET_FILE:tarvelin-invoke>)
  set_tests_properties(keyring_session PROPERTIES TIMEOUT 120)
endif()
