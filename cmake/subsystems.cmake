# One library per subsystem; a target links only the subsystems before it.
# Sources are picked up from the subsystem's folders, so adding a file needs no edit here.

function(tarvelin_subsystem name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS;EXCLUDE" ${ARGN})
  set(globs)
  foreach(dir IN LISTS ARG_DIRS)
    list(APPEND globs "${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp" "${PROJECT_SOURCE_DIR}/src/${dir}/*.c")
  endforeach()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${globs})
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  if(NOT srcs)
    set(srcs "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src" "${PROJECT_BINARY_DIR}/generated")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE tarvelin_warnings)
endfunction()

tarvelin_subsystem(tarvelin_core
  DIRS lib app config logger fs tools records interface
  DEPS nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog OpenSSL::Crypto LibArchive::LibArchive ICU::uc
       tarvelin_asio Threads::Threads)

# Build settings of the shell context.
set(TARVELIN_APP_IDENTIFIER "com.quorvanelab.tarvelin" CACHE STRING "Reverse-domain application identifier")
set(TARVELIN_SITE_HOST "tarvelin.example.com" CACHE STRING "Product web site host claimed by mobile deep links")
if(NOT TARVELIN_APP_IDENTIFIER MATCHES "^[a-z0-9]+\\.[a-z0-9]+\\.[a-z0-9]+$")
  message(FATAL_ERROR "TARVELIN_APP_IDENTIFIER must be three dot-separated lower-case parts")
endif()
set_property(SOURCE "${PROJECT_SOURCE_DIR}/src/app/shell_context.cpp" APPEND PROPERTY COMPILE_DEFINITIONS
  TARVELIN_APP_IDENTIFIER="${TARVELIN_APP_IDENTIFIER}" TARVELIN_SITE_HOST="${TARVELIN_SITE_HOST}")

include(cmake/pb.cmake OPTIONAL)
if(NOT TARGET tarvelin_pb)
  tarvelin_subsystem(tarvelin_pb DIRS pb DEPS tarvelin_core)
endif()

tarvelin_subsystem(tarvelin_device
  DIRS bt miwear crypto plugins
  EXCLUDE "/src/miwear/network_stack/"
  DEPS tarvelin_pb tarvelin_core OpenSSL::Crypto PkgConfig::GIO PkgConfig::BLUEZ)
tarvelin_subsystem(tarvelin_net DIRS miwear/network_stack DEPS tarvelin_device)
pkg_check_modules(LWIP REQUIRED IMPORTED_TARGET lwip)
pkg_check_modules(PCAP REQUIRED IMPORTED_TARGET libpcap)
target_link_libraries(tarvelin_net PRIVATE PkgConfig::LWIP PkgConfig::PCAP)
# The plug-in runtime (thread, manager, contexts, console, timers, permission check and the core APIs).
# API modules that need the HTTP client, the providers or the device services live in
# src/pluginsystem/apis/services/ and form tarvelin_plugin_apis, above the providers; they register themselves
# with the runtime at start-up (register_api_module), so the runtime never links upward.
pkg_check_modules(JSC REQUIRED IMPORTED_TARGET javascriptcoregtk-4.1)
tarvelin_subsystem(tarvelin_plugins DIRS pluginsystem EXCLUDE "/src/pluginsystem/apis/services/"
  DEPS tarvelin_net tarvelin_device PkgConfig::JSC)
find_package(CURL 7.85 REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
tarvelin_subsystem(tarvelin_providers DIRS account auth net community pluginstore
  DEPS tarvelin_plugins CURL::libcurl PkgConfig::GIO PkgConfig::LIBSECRET)
tarvelin_subsystem(tarvelin_plugin_apis DIRS pluginsystem/apis/services DEPS tarvelin_providers)
# Guessing the encoding of unlabelled legacy text that a plug-in has the user pick.
pkg_check_modules(UCHARDET REQUIRED IMPORTED_TARGET uchardet)
target_link_libraries(tarvelin_plugin_apis PRIVATE PkgConfig::UCHARDET)
tarvelin_subsystem(tarvelin_frontapi DIRS frontapi DEPS tarvelin_plugin_apis)
tarvelin_subsystem(tarvelin_shell DIRS shell assets DEPS tarvelin_frontapi PkgConfig::GTK3 PkgConfig::WEBKIT
                   PkgConfig::SOUP)
# The program's start-up wiring: the one place that reaches every subsystem.
tarvelin_subsystem(tarvelin_bindings DIRS bindings DEPS tarvelin_frontapi)

# Program entry points live in src/programs/, which no library globs.
add_executable(tarvelin src/programs/tarvelin_main.cpp)
target_link_libraries(tarvelin PRIVATE tarvelin_shell tarvelin_bindings tarvelin_warnings)
set_target_properties(tarvelin PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}")
# The loader looks each symbol up in every library in load order until one defines it: ~2.4 million
# probes for ~82k bindings before main when WebKit's dependencies come in the order the linker finds
# them. Named first, in the order of how many symbols bind to them (counted with LD_DEBUG=bindings), the
# libraries most symbols bind to are found at once: a speech voice WebKit pulls in (~31k relocations
# against its own symbols), the C and C++ runtimes, GLib, WebKit's own. A library that is missing is
# left out. Each symbol still binds to the library it did, but for `in6addr_any`, which lwIP defines
# too: it now binds to the C library's (both are the same 16 zero bytes).
set(TARVELIN_EARLY_LIBRARIES
    libjavascriptcoregtk-4.1.so.0 libc.so.6 libcrypto.so.3 libepoxy.so.0 libglib-2.0.so.0 libstdc++.so.6
    libsqlite3.so.0 libwebkit2gtk-4.1.so.0 libgobject-2.0.so.0 libyuv.so.0 libgio-2.0.so.0
    libspdlog.so.1.10 libicuuc.so.72 libflite.so.1 libnettle.so.8 libgnutls.so.30 libasound.so.2
    libgstreamer-1.0.so.0 libgdk-3.so.0 libunistring.so.2 libdbus-1.so.3 libsoup-3.0.so.0 libxml2.so.2
    libX11.so.6 libgtk-3.so.0 libcairo.so.2 libpango-1.0.so.0 libharfbuzz.so.0)
set(early_libraries "")
foreach(soname IN ITEMS libflite_cmu_time_awb.so.1 ${TARVELIN_EARLY_LIBRARIES})
  string(MAKE_C_IDENTIFIER "TARVELIN_EARLY_${soname}" var)
  find_library(${var} NAMES ${soname})
  if(${var})
    list(APPEND early_libraries "${${var}}")
  endif()
endforeach()
if(early_libraries)
  target_link_options(tarvelin PRIVATE "LINKER:--push-state,--no-as-needed" ${early_libraries}
                      "LINKER:--pop-state")
endif()
include(cmake/frontapi.cmake OPTIONAL)
