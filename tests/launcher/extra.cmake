# The launcher model suite also runs under AddressSanitizer and UBSan: a program of its own
# built from the launcher's and the platform layer's sources with the sanitizers (a
# REZ_SANITIZE=ON build instruments everything and needs no extra program).
if(NOT REZ_SANITIZE AND NOT REZ_TSAN)
  rez_check_sanitizer(REZ_HAVE_ASAN_UBSAN "-fsanitize=address,undefined")
  if(REZ_HAVE_ASAN_UBSAN)
    file(GLOB launcher_asan_sources CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/launcher/*.cpp ${CMAKE_SOURCE_DIR}/launcher/binds/*.cpp
         ${CMAKE_SOURCE_DIR}/platform/*.cpp)
    set(asan_target test_launcher_asan)
    add_executable(${asan_target} ${test_sources})
    rez_sanitized_sources(TARGET ${asan_target} SANITIZER asan SOURCES ${launcher_asan_sources})
    target_include_directories(${asan_target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
    find_package(SDL2 REQUIRED)
    target_link_libraries(${asan_target} PRIVATE SDL2::SDL2 GTest::gtest GTest::gtest_main
                          Threads::Threads)
    gtest_discover_tests(${asan_target}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      TEST_PREFIX asan.
      TEST_LIST launcher_asan_tests
      DISCOVERY_TIMEOUT 60)
    # List-valued properties (two labels, two variables) do not survive the discovery's
    # PROPERTIES: a script that ctest reads after the discovered list sets them.
    set(asan_script ${CMAKE_CURRENT_BINARY_DIR}/launcher_asan_properties.cmake)
    file(WRITE ${asan_script}
      "foreach(t IN LISTS launcher_asan_tests)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"launcher;asan\" ENVIRONMENT\n"
      "    \"ASAN_OPTIONS=detect_leaks=1:halt_on_error=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${asan_script})
  else()
    message(STATUS "AddressSanitizer not available: the launcher's sanitized tests are not built")
  endif()
endif()

# The prepare jobs hand records between the UI thread and a worker under one lock, so the
# job tests also run under ThreadSanitizer: a program of their own built from the launcher's
# and the platform layer's sources with -fsanitize=thread (tests named "tsan.*").
if(NOT REZ_SANITIZE AND NOT REZ_TSAN)
  rez_check_sanitizer(REZ_HAVE_TSAN "-fsanitize=thread")
  if(REZ_HAVE_TSAN)
    file(GLOB launcher_tsan_sources CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/launcher/*.cpp ${CMAKE_SOURCE_DIR}/launcher/binds/*.cpp
         ${CMAKE_SOURCE_DIR}/platform/*.cpp)
    set(tsan_target test_launcher_tsan)
    add_executable(${tsan_target} ${CMAKE_CURRENT_LIST_DIR}/test_launcher_jobs.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/test_launcher_discs.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/test_launcher_cover.cpp)
    rez_sanitized_sources(TARGET ${tsan_target} SANITIZER tsan SOURCES ${launcher_tsan_sources})
    target_include_directories(${tsan_target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
    find_package(SDL2 REQUIRED)
    target_link_libraries(${tsan_target} PRIVATE SDL2::SDL2 GTest::gtest GTest::gtest_main
                          Threads::Threads)
    gtest_discover_tests(${tsan_target}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      TEST_PREFIX tsan.
      TEST_FILTER "LauncherJobs*:LauncherLaunchRequest*:LauncherSessionStart*:LauncherCoverJob*"
      PROPERTIES LABELS launcher ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:exitcode=66"
      DISCOVERY_TIMEOUT 60)
  else()
    message(STATUS "ThreadSanitizer not available: the launcher's job tests under TSan are not built")
  endif()
endif()

# The ROM identification tests read the stand-in cartridge and call the system's Python.
foreach(rom_target ${target} test_launcher_asan)
  if(TARGET ${rom_target})
    if(TARGET rez_standin_rom)
      add_dependencies(${rom_target} rez_standin_rom)
    endif()
    target_compile_definitions(${rom_target} PRIVATE REZ_STANDIN_ROM="${REZ_STANDIN_ROM}"
                               REZ_PYTHON="${REZ_NETPEERS_PYTHON}")
  endif()
endforeach()
if(TARGET test_launcher_asan)
  target_compile_definitions(test_launcher_asan PRIVATE REZ_TESTROMS_DIR="${REZ_TESTROMS_DIR}")
endif()

# Fuzz target for the patch appliers and the image identification (libFuzzer + ASan/UBSan),
# built with clang++ from the launcher's and the platform layer's sources; label "fuzz".
rez_find_clang_fuzzer()
if(REZ_CLANGXX AND REZ_CLANG_FUZZER_WORKS)
  file(GLOB launcher_fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/launcher/*.cpp ${CMAKE_SOURCE_DIR}/launcher/binds/*.cpp
       ${CMAKE_SOURCE_DIR}/platform/pl_file.cpp ${CMAKE_SOURCE_DIR}/platform/pl_os.cpp
       ${CMAKE_SOURCE_DIR}/platform/pl_digest.cpp ${CMAKE_SOURCE_DIR}/platform/pl_dialog.cpp
       ${CMAKE_SOURCE_DIR}/platform/pl_dialog_desktop.cpp
       ${CMAKE_SOURCE_DIR}/platform/pl_process.cpp ${CMAKE_SOURCE_DIR}/platform/pl_socket.cpp
       ${CMAKE_SOURCE_DIR}/platform/pl_clock.cpp)
  rez_fuzz_target(NAME fuzz_launcher_rom_patch_apply LABEL launcher
    HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_rom_patch_apply.cpp
    SOURCES ${launcher_fuzz_sources}
    COMPILE_FLAGS -isystem /usr/include/SDL2
    LINK_FLAGS -lSDL2
    ARGS -rss_limit_mb=2048)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/binds.cmake)

# The launcher window: its test host (the NES description over the test main loop), the
# window tests that run it under the virtual X server and read its screenshots back (labels
# "launcher" and "window"; without a display they skip), and the fuzz targets of its readers.
if(TARGET launcher_shell)
  add_executable(launcher_testhost ${CMAKE_CURRENT_LIST_DIR}/support/launcher_testhost.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/support/test_backend.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/support/gallery_services.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/support/gallery_gate.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/support/gallery_cards.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/support/testhost_pad_hook.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/support/testhost_loading.cpp)
  target_include_directories(launcher_testhost PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(launcher_testhost PRIVATE launcher_shell launcher)
  file(GLOB launcher_window_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/window/*.cpp)
  if(launcher_window_sources)
    add_executable(test_launcher_window ${launcher_window_sources})
    target_include_directories(test_launcher_window PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
    target_compile_definitions(test_launcher_window PRIVATE
      REZ_LAUNCHER_TESTHOST="$<TARGET_FILE:launcher_testhost>"
      REZ_LAUNCHER_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden/window"
      REZ_LAUNCHER_ASSETS_DIR="${REZ_LAUNCHER_ASSETS_DIR}")
    target_link_libraries(test_launcher_window PRIVATE launcher_shell launcher GTest::gtest
                          GTest::gtest_main Threads::Threads)
    # The emoji sequence test draws the colour font's glyphs itself, with FreeType and HarfBuzz.
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(REZ_TEST_EMOJI_LIBS REQUIRED IMPORTED_TARGET freetype2 harfbuzz)
    target_link_libraries(test_launcher_window PRIVATE PkgConfig::REZ_TEST_EMOJI_LIBS)
    add_dependencies(test_launcher_window launcher_testhost)
    if(TARGET launcher_assets)
      add_dependencies(test_launcher_window launcher_assets)
    endif()
    gtest_discover_tests(test_launcher_window
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      TEST_LIST launcher_window_tests
      DISCOVERY_TIMEOUT 60)
    # The discovered tests' properties lose the second label of a list: both labels are set
    # by a script that ctest reads after the discovered list.
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/launcher_window_labels.cmake)
    file(WRITE ${label_script}
      "foreach(t IN LISTS launcher_window_tests)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"launcher;window\")\n"
      "  if(t MATCHES \"^KbProfilesWindow\\\\.\")\n"
      "    set_tests_properties(\"\${t}\" PROPERTIES RUN_SERIAL TRUE)\n"
      "  endif()\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
  endif()
endif()
if(TARGET launcher_shell)
  # libFuzzer target over the shell's text readers (theme_game.ini, emoji scanner, size file,
  # UI script, hand-off status line); label "fuzz".
  file(GLOB shell_fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/launcher/*.cpp
       ${CMAKE_SOURCE_DIR}/launcher/binds/*.cpp ${CMAKE_SOURCE_DIR}/platform/pl_file.cpp
       ${CMAKE_SOURCE_DIR}/platform/pl_os.cpp ${CMAKE_SOURCE_DIR}/platform/pl_digest.cpp
       ${CMAKE_SOURCE_DIR}/platform/pl_dialog.cpp ${CMAKE_SOURCE_DIR}/platform/pl_dialog_desktop.cpp
       ${CMAKE_SOURCE_DIR}/platform/pl_process.cpp
       ${CMAKE_SOURCE_DIR}/platform/pl_socket.cpp ${CMAKE_SOURCE_DIR}/platform/pl_clock.cpp)
  list(APPEND shell_fuzz_sources ${CMAKE_SOURCE_DIR}/launcher/shell/launcher_debug.cpp
       ${CMAKE_SOURCE_DIR}/launcher/shell/vorel_emoji.cpp ${CMAKE_SOURCE_DIR}/launcher/shell/vorel_emoji_freetype.cpp
       ${CMAKE_SOURCE_DIR}/launcher/shell/launcher_gl.cpp
       ${CMAKE_SOURCE_DIR}/launcher/shell/launcher_platform_sdl2.cpp)
  rez_fuzz_target(NAME fuzz_launcher_shell_texts LABEL launcher
    HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_shell_texts.cpp
    SOURCES ${shell_fuzz_sources}
    COMPILE_FLAGS -isystem /usr/include/SDL2 -D_REENTRANT
    LINK_FLAGS -lSDL2 -lGL
    ARGS -max_len=4096)
  # libFuzzer target over the labels of the files other players still have to select (the
  # keys text a peer sends into the lobby room); label "fuzz". The function lives among the
  # room's screens, which reach the whole launcher: built when its test first runs.
  file(GLOB labels_fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/launcher/*.cpp
       ${CMAKE_SOURCE_DIR}/launcher/binds/*.cpp ${CMAKE_SOURCE_DIR}/launcher/screens/*/*.cpp)
  foreach(name launcher_background launcher_debug launcher_fonts launcher_gl launcher_input
          launcher_platform_sdl2 launcher_widgets vorel_emoji vorel_emoji_freetype)
    list(APPEND labels_fuzz_sources ${CMAKE_SOURCE_DIR}/launcher/shell/${name}.cpp)
  endforeach()
  foreach(name pl_clock pl_dialog pl_dialog_desktop pl_digest pl_file pl_os pl_process pl_socket)
    list(APPEND labels_fuzz_sources ${CMAKE_SOURCE_DIR}/platform/${name}.cpp)
  endforeach()
  set(labels_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz/lobby_file_labels_seeds)
  rez_fuzz_target(NAME fuzz_lobby_file_labels LABEL launcher ON_DEMAND TIMEOUT 1200
    HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_lobby_file_labels.cpp
    SOURCES ${labels_fuzz_sources}
    COMPILE_FLAGS -isystem /usr/include/SDL2 -isystem /usr/include/imgui -D_REENTRANT
    LINK_FLAGS -limgui -lstb -lSDL2 -lGL
    SEED "mkdir -p '@CORPUS@' && cp '${labels_seeds}'/* '@CORPUS@'/"
    ARGS -max_len=1024)
endif()

# The controller, settings and dashboard screens: ImGui frames without a window, SDL's
# virtual game controllers and the host's input evaluation (which reads the staged codes).
if(TARGET launcher_shell AND TARGET host)
  file(GLOB launcher_screens_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/screens/*.cpp)
  if(launcher_screens_sources)
    add_executable(test_launcher_screens ${launcher_screens_sources})
    target_include_directories(test_launcher_screens PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(test_launcher_screens PRIVATE launcher_shell launcher host GTest::gtest
                          GTest::gtest_main Threads::Threads)
    # The pictures test reads the build's assets folder.
    target_compile_definitions(test_launcher_screens PRIVATE REZ_LAUNCHER_ASSETS_DIR="${REZ_LAUNCHER_ASSETS_DIR}")
    if(TARGET launcher_assets)
      add_dependencies(test_launcher_screens launcher_assets)
    endif()
    gtest_discover_tests(test_launcher_screens
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      TEST_LIST launcher_screens_tests
      DISCOVERY_TIMEOUT 60)
    # List-valued properties do not survive discovery: a script ctest reads after the
    # discovered list sets them.
    set(screens_script ${CMAKE_CURRENT_BINARY_DIR}/launcher_screens_properties.cmake)
    file(WRITE ${screens_script}
      "foreach(t IN LISTS launcher_screens_tests)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES LABELS launcher\n"
      "    ENVIRONMENT \"SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${screens_script})
  endif()
  # The same tests but the host's evaluation, under AddressSanitizer and UBSan: a program of
  # its own built from the launcher's, the shell's, the screens' and the platform's sources
  # (unless REZ_SHELL_ASAN is off).
  if(REZ_HAVE_ASAN_UBSAN AND REZ_SHELL_ASAN)
    set(screens_asan_tests ${launcher_screens_sources})
    list(FILTER screens_asan_tests EXCLUDE REGEX "_host\\.cpp$")
    file(GLOB screens_asan_sources CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/launcher/*.cpp ${CMAKE_SOURCE_DIR}/launcher/binds/*.cpp
         ${CMAKE_SOURCE_DIR}/launcher/shell/*.cpp ${CMAKE_SOURCE_DIR}/launcher/screens/*/*.cpp
         ${CMAKE_SOURCE_DIR}/platform/*.cpp)
    # The window entry needs the screens' main loop, which these tests do not run.
    list(FILTER screens_asan_sources EXCLUDE REGEX "/launcher_run_window\\.cpp$")
    add_executable(test_launcher_screens_asan ${screens_asan_tests})
    rez_sanitized_sources(TARGET test_launcher_screens_asan SANITIZER asan SOURCES ${screens_asan_sources})
    target_include_directories(test_launcher_screens_asan PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
    target_compile_definitions(test_launcher_screens_asan PRIVATE REZ_LAUNCHER_ASSETS_DIR="${REZ_LAUNCHER_ASSETS_DIR}")
    target_link_libraries(test_launcher_screens_asan PRIVATE rez_imgui GTest::gtest GTest::gtest_main
                          Threads::Threads)
    gtest_discover_tests(test_launcher_screens_asan
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      TEST_PREFIX asan.
      TEST_LIST launcher_screens_asan_tests
      DISCOVERY_TIMEOUT 60)
    set(screens_asan_script ${CMAKE_CURRENT_BINARY_DIR}/launcher_screens_asan_properties.cmake)
    file(WRITE ${screens_asan_script}
      "foreach(t IN LISTS launcher_screens_asan_tests)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"launcher;asan\"\n"
      "    ENVIRONMENT \"SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy;ASAN_OPTIONS=detect_leaks=1:halt_on_error=1;"
      "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/screens/lsan.supp;"
      "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${screens_asan_script})
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/services.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/gate.cmake)

# The cover download through the system's curl against our own HTTPS source
# (cover/cover_server.py) on 127.0.0.1:443 - the cover URL rules allow no port. A program of
# its own, kept out of the sanitizer programs: its tests take turns at the one port
# (RESOURCE_LOCK), and the one that waits out curl's 20-second limit is also labelled "slow".
add_executable(test_launcher_cover_curl ${CMAKE_CURRENT_LIST_DIR}/cover/test_cover_curl.cpp)
target_include_directories(test_launcher_cover_curl PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(test_launcher_cover_curl PRIVATE
  REZ_COVER_SERVER="${CMAKE_CURRENT_LIST_DIR}/cover/cover_server.py"
  REZ_PYTHON="${REZ_NETPEERS_PYTHON}")
target_link_libraries(test_launcher_cover_curl PRIVATE launcher GTest::gtest GTest::gtest_main
                      Threads::Threads)
gtest_discover_tests(test_launcher_cover_curl
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  TEST_LIST launcher_cover_curl_tests
  DISCOVERY_TIMEOUT 60)
set(cover_label_script ${CMAKE_CURRENT_BINARY_DIR}/launcher_cover_curl_labels.cmake)
file(WRITE ${cover_label_script}
  "foreach(t IN LISTS launcher_cover_curl_tests)\n"
  "  if(t MATCHES \"Silent\")\n"
  "    set_tests_properties(\"\${t}\" PROPERTIES LABELS \"launcher;slow\" RESOURCE_LOCK tcp443 TIMEOUT 300)\n"
  "  else()\n"
  "    set_tests_properties(\"\${t}\" PROPERTIES LABELS \"launcher\" RESOURCE_LOCK tcp443 TIMEOUT 300)\n"
  "  endif()\n"
  "endforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${cover_label_script})

# libFuzzer target over the readers of outside input: the cover picture check, the
# moderation list reader and the endpoint texts; label "fuzz".
rez_fuzz_target(NAME fuzz_launcher_outside_input LABEL launcher
  HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_outside_input.cpp
  SOURCES ${CMAKE_SOURCE_DIR}/launcher/launcher_cover.cpp ${CMAKE_SOURCE_DIR}/launcher/vorel_moderation.cpp
          ${CMAKE_SOURCE_DIR}/launcher/launcher_udp_port.cpp ${CMAKE_SOURCE_DIR}/platform/pl_file.cpp
          ${CMAKE_SOURCE_DIR}/platform/pl_os.cpp ${CMAKE_SOURCE_DIR}/platform/pl_process.cpp
          ${CMAKE_SOURCE_DIR}/platform/pl_socket.cpp ${CMAKE_SOURCE_DIR}/platform/pl_clock.cpp
  SEED "${REZ_NETPEERS_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/fuzz/outside_input_seeds.py @CORPUS@"
  ARGS -max_len=16384)
include(${CMAKE_CURRENT_LIST_DIR}/online.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/walk.cmake)
