# The binding stores' extra programs: the shared-file test against the NES host's reader
# (linked with the host library, so it is a program of its own) and the libFuzzer target
# over the binding readers and the INI key writer.
if(TARGET test_launcher_asan)
  target_compile_definitions(test_launcher_asan PRIVATE REZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

file(GLOB binds_host_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/hostfiles/*.cpp)
if(binds_host_sources AND TARGET host)
  add_executable(test_launcher_hostfiles ${binds_host_sources})
  target_include_directories(test_launcher_hostfiles PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(test_launcher_hostfiles PRIVATE host launcher GTest::gtest GTest::gtest_main
                        Threads::Threads)
  gtest_discover_tests(test_launcher_hostfiles
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS "launcher;host"
    DISCOVERY_TIMEOUT 60)
endif()

rez_find_clang_fuzzer()
find_package(SDL2 REQUIRED)
if(REZ_CLANGXX AND REZ_CLANG_FUZZER_WORKS AND TARGET SDL2::SDL2)
  set(binds_fuzz_lib
    ${CMAKE_SOURCE_DIR}/launcher/binds/binds_text.cpp ${CMAKE_SOURCE_DIR}/launcher/binds/keybinds.cpp
    ${CMAKE_SOURCE_DIR}/launcher/binds/nes_binds.cpp ${CMAKE_SOURCE_DIR}/launcher/binds/launcher_ini.cpp
    ${CMAKE_SOURCE_DIR}/launcher/binds/launcher_hotkeys.cpp ${CMAKE_SOURCE_DIR}/launcher/launcher_settings.cpp
    ${CMAKE_SOURCE_DIR}/launcher/launcher_text.cpp ${CMAKE_SOURCE_DIR}/launcher/launcher_profiles.cpp
    ${CMAKE_SOURCE_DIR}/platform/pl_file.cpp ${CMAKE_SOURCE_DIR}/platform/pl_os.cpp)
  get_target_property(binds_sdl_includes SDL2::SDL2 INTERFACE_INCLUDE_DIRECTORIES)
  set(binds_sdl_flags)
  foreach(dir ${binds_sdl_includes})
    list(APPEND binds_sdl_flags -I${dir})
  endforeach()
  rez_fuzz_target(NAME fuzz_launcher_binds LABEL launcher
    HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_binds_texts.cpp
    SOURCES ${binds_fuzz_lib}
    COMPILE_FLAGS ${binds_sdl_flags}
    LINK_FLAGS -lSDL2 -ldl
    SEED "mkdir -p '@CORPUS@' && cp -n '${CMAKE_CURRENT_LIST_DIR}'/golden/*.ini '@CORPUS@/'"
    ARGS -max_len=8192)
endif()

# The other consoles' stores and the start-from list's parsers.
rez_fuzz_target(NAME fuzz_launcher_other_stores LABEL launcher
  HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_other_stores.cpp
  SOURCES ${CMAKE_SOURCE_DIR}/launcher/binds/pad_binds.cpp ${CMAKE_SOURCE_DIR}/launcher/binds/psx_binds.cpp
          ${CMAKE_SOURCE_DIR}/launcher/binds/n64_binds.cpp ${CMAKE_SOURCE_DIR}/launcher/binds/genesis_binds.cpp
          ${CMAKE_SOURCE_DIR}/launcher/binds/gb_binds.cpp ${CMAKE_SOURCE_DIR}/launcher/binds/kb_profiles.cpp
          ${CMAKE_SOURCE_DIR}/launcher/binds/binds_text.cpp ${CMAKE_SOURCE_DIR}/launcher/binds/launcher_ini.cpp
          ${CMAKE_SOURCE_DIR}/launcher/psx_start_from.cpp ${CMAKE_SOURCE_DIR}/launcher/launcher_text.cpp
          ${CMAKE_SOURCE_DIR}/platform/pl_file.cpp ${CMAKE_SOURCE_DIR}/platform/pl_os.cpp
          ${CMAKE_SOURCE_DIR}/platform/pl_digest.cpp
  COMPILE_FLAGS ${binds_sdl_flags}
  LINK_FLAGS -lSDL2
  SEED "mkdir -p @CORPUS@ && cp -n ${CMAKE_CURRENT_LIST_DIR}/golden/*.ini @CORPUS@/ 2>/dev/null; true"
  ARGS -max_len=8192)
