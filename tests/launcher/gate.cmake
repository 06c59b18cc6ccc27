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
      TEST_LIST launcher_gate_tests
      DISCOVERY_TIMEOUT 60)
    # List-valued properties do not survive discovery: a script ctest reads after the
    # discovered list sets them.
    set(gate_script ${CMAKE_CURRENT_BINARY_DIR}/launcher_gate_properties.cmake)
    file(WRITE ${gate_script}
      "foreach(t IN LISTS launcher_gate_tests)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES LABELS launcher\n"
      "    ENVIRONMENT \"SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${gate_script})
  endif()
  if(REZ_HAVE_TSAN)
    file(GLOB gate_tsan_sources CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/launcher/*.cpp ${CMAKE_SOURCE_DIR}/launcher/binds/*.cpp
         ${CMAKE_SOURCE_DIR}/platform/*.cpp)
    add_executable(test_launcher_gate_tsan ${CMAKE_CURRENT_LIST_DIR}/gate/test_mod_commit_job.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/gate/test_launch_gate.cpp)
    rez_sanitized_sources(TARGET test_launcher_gate_tsan SANITIZER tsan
      SOURCES ${CMAKE_SOURCE_DIR}/launcher/screens/mods/mod_commit_job.cpp
              ${CMAKE_SOURCE_DIR}/launcher/screens/library/launch_gate.cpp ${gate_tsan_sources})
    target_include_directories(test_launcher_gate_tsan PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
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
  SOURCES ${CMAKE_SOURCE_DIR}/launcher/screens/mods/mod_values.cpp
          ${CMAKE_SOURCE_DIR}/launcher/screens/pickers/builtin_picker.cpp
          ${CMAKE_SOURCE_DIR}/launcher/launcher_text.cpp
          ${CMAKE_SOURCE_DIR}/platform/pl_clock.cpp ${CMAKE_SOURCE_DIR}/platform/pl_os.cpp
  COMPILE_FLAGS -isystem /usr/include/SDL2 -D_REENTRANT
  LINK_FLAGS -lSDL2
  ARGS -max_len=2048)

# The same tests without the thread sanitizer, under AddressSanitizer and UBSan (the option
# values at the ends of the 64-bit range among them): a program of its own built from the
# launcher's, the shell's, the screens' and the platform's sources (tests named "asan_gate.*";
# unless REZ_SHELL_ASAN is off).
if(TARGET launcher_shell AND REZ_HAVE_ASAN_UBSAN AND REZ_SHELL_ASAN AND gate_sources)
  file(GLOB gate_asan_sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/launcher/*.cpp ${CMAKE_SOURCE_DIR}/launcher/binds/*.cpp
       ${CMAKE_SOURCE_DIR}/launcher/shell/*.cpp ${CMAKE_SOURCE_DIR}/launcher/screens/*/*.cpp
       ${CMAKE_SOURCE_DIR}/platform/*.cpp)
  # The window entry needs the screens' main loop, which these tests do not run.
  list(FILTER gate_asan_sources EXCLUDE REGEX "/launcher_run_window\\.cpp$")
  add_executable(test_launcher_gate_asan ${gate_sources})
  rez_sanitized_sources(TARGET test_launcher_gate_asan SANITIZER asan SOURCES ${gate_asan_sources})
  target_include_directories(test_launcher_gate_asan PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(test_launcher_gate_asan PRIVATE rez_imgui GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(test_launcher_gate_asan
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    TEST_PREFIX asan_gate.
    TEST_LIST launcher_gate_asan_tests
    DISCOVERY_TIMEOUT 60)
  set(gate_asan_script ${CMAKE_CURRENT_BINARY_DIR}/launcher_gate_asan_properties.cmake)
  file(WRITE ${gate_asan_script}
    "foreach(t IN LISTS launcher_gate_asan_tests)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"launcher;asan\"\n"
    "    ENVIRONMENT \"SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy;ASAN_OPTIONS=detect_leaks=1:halt_on_error=1;"
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/screens/lsan.supp;"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${gate_asan_script})
endif()
