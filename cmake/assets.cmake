# The embedded front end. tools/assetgen turns an export folder into a C++ table that tarvelin_shell
# compiles in: the front end's own build when frontend/ has its packages and npm is found, else the
# placeholder export in src/assets/placeholder. The placeholder's start page is always built in as well,
# for the window to show before the front end loads.

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

file(GLOB assetgen_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tools/assetgen/*.cpp")
add_executable(tarvelin_assetgen ${assetgen_sources})
target_link_libraries(tarvelin_assetgen PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto tarvelin_warnings)
set_target_properties(tarvelin_assetgen PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tools")

set(ASSET_GEN_DIR "${PROJECT_BINARY_DIR}/generated/assets")

# Generates `output`, defining tarvelin::assets::<function>() over every file of `export_dir`; the
# remaining arguments are what the export depends on.
function(tarvelin_asset_table output function export_dir)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND tarvelin_assetgen --function "${function}" "${export_dir}" "${output}"
    DEPENDS tarvelin_assetgen ${ARGN}
    COMMENT "Embedding ${export_dir} as ${function}"
    VERBATIM)
endfunction()

set(placeholder_dir "${PROJECT_SOURCE_DIR}/src/assets/placeholder")
file(GLOB_RECURSE placeholder_files CONFIGURE_DEPENDS "${placeholder_dir}/*")
tarvelin_asset_table("${ASSET_GEN_DIR}/placeholder_table.cpp" placeholder_asset_table "${placeholder_dir}"
                     ${placeholder_files})

set(frontend_dir "${PROJECT_SOURCE_DIR}/frontend")
find_program(NPM_EXECUTABLE npm)
if(EXISTS "${frontend_dir}/node_modules" AND NPM_EXECUTABLE)
  set(frontend_out "${PROJECT_BINARY_DIR}/frontend-out")
  set(frontend_stamp "${PROJECT_BINARY_DIR}/frontend-out.stamp")
  file(GLOB_RECURSE frontend_inputs CONFIGURE_DEPENDS
       "${frontend_dir}/src/*" "${frontend_dir}/public/*" "${frontend_dir}/index.html"
       "${frontend_dir}/package.json" "${frontend_dir}/package-lock.json" "${frontend_dir}/vite.config.*"
       "${frontend_dir}/build.mjs" "${frontend_dir}/first-frame.mjs"
       "${frontend_dir}/tsconfig*.json" "${PROJECT_SOURCE_DIR}/tools/licences/*"
       "${PROJECT_SOURCE_DIR}/scripts/install-deps")
  add_custom_command(
    OUTPUT "${frontend_stamp}"
    COMMAND "${NPM_EXECUTABLE}" run build -- --outDir "${frontend_out}" --emptyOutDir
    COMMAND "${CMAKE_COMMAND}" -E touch "${frontend_stamp}"
    WORKING_DIRECTORY "${frontend_dir}"
    DEPENDS ${frontend_inputs}
    COMMENT "Building the front end"
    VERBATIM)
  tarvelin_asset_table("${ASSET_GEN_DIR}/program_table.cpp" program_asset_table "${frontend_out}"
                       "${frontend_stamp}")
else()
  message(STATUS "No front end to build (frontend/node_modules or npm missing): embedding the placeholder")
  tarvelin_asset_table("${ASSET_GEN_DIR}/program_table.cpp" program_asset_table "${placeholder_dir}"
                       ${placeholder_files})
  # Configure again once the front end or its packages appear: a folder's time changes when entries come.
  if(EXISTS "${frontend_dir}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${frontend_dir}")
  else()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}")
  endif()
endif()

target_sources(tarvelin_shell PRIVATE "${ASSET_GEN_DIR}/program_table.cpp" "${ASSET_GEN_DIR}/placeholder_table.cpp")
target_link_libraries(tarvelin_shell PRIVATE PkgConfig::BROTLIDEC)

# The tests read a small fixture export through the same generator.
if(TARGET shell_tests)
  set(fixture_dir "${PROJECT_SOURCE_DIR}/tests/shell/fixtures/assets")
  file(GLOB_RECURSE fixture_files CONFIGURE_DEPENDS "${fixture_dir}/*")
  tarvelin_asset_table("${ASSET_GEN_DIR}/fixture_table.cpp" fixture_asset_table "${fixture_dir}" ${fixture_files})
  target_sources(shell_tests PRIVATE "${ASSET_GEN_DIR}/fixture_table.cpp")
endif()

if(TARGET bench_asset_store)
  target_link_libraries(bench_asset_store PRIVATE PkgConfig::BROTLIENC)
endif()
