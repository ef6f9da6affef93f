# Runtime settings for every test of the sanitize build: the first error or leak fails the test. The tests
# that drive GTK and WebKit under Xvfb take their own suppressions for what those libraries keep.

function(tarvelin_sanitize_tests)
  set(dir "${PROJECT_SOURCE_DIR}/tests/sanitize")
  get_property(tests DIRECTORY "${PROJECT_SOURCE_DIR}" PROPERTY TESTS)
  foreach(t IN LISTS tests)
    set(supp "${dir}/lsan.supp")
    if(t MATCHES "^shell_(gtk|screenshot|bridge_rig)$")
      set(supp "${dir}/lsan-gtk.supp")
    endif()
    set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_odr_violation=0:strict_init_order=1"
      "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
      "LSAN_OPTIONS=suppressions=${supp}:print_suppressions=0")
  endforeach()
endfunction()

if(TARVELIN_SANITIZE)
  cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL tarvelin_sanitize_tests)
endif()
