# The launch gate, the mod-commit job and the screens' pieces around them (file browser, game
# panel, mods screen, PlayStation presets): tests in tests/launcher/gate
# (test_launcher_gate, label "launcher"; ImGui frames without a window), and the job and gate
# tests again under ThreadSanitizer on a real worker thread (tests named "tsan_gate.*").
if(TARGET launcher_shell)
  file(GLOB gate_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gate/*.cpp)
  if(gate_sources)
    add_executable(test_launcher_gate ${gate_sources})
    target_include_directories(test_launcher_gate PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(test_launcher_gate PRIVATE launcher_shell launcher GTest::gtest
                          GTest::gtest_main Threads::Threads)
    gtest_discover_tests(test_launcher_gate
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      PROPERTIES LABELS launcher ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy"
      DISCOVERY_TIMEOUT 60)
  endif()
  if(REZ_HAVE_TSAN)
    file(GLOB gate_tsan_sources CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/launcher/*.cpp ${CMAKE_SOURCE_DIR}/launcher/binds/*.cpp
         ${CMAKE_SOURCE_DIR}/platform/*.cpp)
    add_executable(test_launcher_gate_tsan ${CMAKE_CURRENT_LIST_DIR}/gate/test_mod_commit_job.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/gate/test_launch_gate.cpp
                   ${CMAKE_SOURCE_DIR}/launcher/screens/mod_commit_job.cpp
                   ${CMAKE_SOURCE_DIR}/launcher/screens/launch_gate.cpp ${gate_tsan_sources})
    target_include_directories(test_launcher_gate_tsan PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
    target_compile_options(test_launcher_gate_tsan PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(test_launcher_gate_tsan PRIVATE -fsanitize=thread)
    find_package(SDL2 REQUIRED)
    target_link_libraries(test_launcher_gate_tsan PRIVATE SDL2::SDL2 GTest::gtest GTest::gtest_main
                          Threads::Threads)
    gtest_discover_tests(test_launcher_gate_tsan
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      TEST_PREFIX tsan_gate.
      PROPERTIES LABELS launcher ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:exitcode=66"
      DISCOVERY_TIMEOUT 60)
  endif()
endif()

# libFuzzer target over the option values, binding tokens, author links, search texts and
# file-name patterns the mods screen and the file browser read (label "fuzz").
rez_fuzz_target(NAME fuzz_launcher_gate_values LABEL launcher
  HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_gate_values.cpp
  SOURCES ${CMAKE_SOURCE_DIR}/launcher/screens/mod_values.cpp
          ${CMAKE_SOURCE_DIR}/launcher/screens/builtin_picker.cpp
          ${CMAKE_SOURCE_DIR}/launcher/launcher_text.cpp
          ${CMAKE_SOURCE_DIR}/platform/pl_clock.cpp ${CMAKE_SOURCE_DIR}/platform/pl_os.cpp
  COMPILE_FLAGS -isystem /usr/include/SDL2 -D_REENTRANT
  LINK_FLAGS -lSDL2
  ARGS -max_len=2048)
