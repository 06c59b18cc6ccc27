# The goldens of the software renderer are written zlib-compressed.
find_package(ZLIB REQUIRED)
target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
# The launcher bridge's tests read the pending netplay configuration of the netplay library.
target_link_libraries(${target} PRIVATE netplay)

# libFuzzer target over the runtime UI menu (model, standard menu, software renderer and
# pointer), run for a fixed time under the "fuzz" label.
file(GLOB runtime_ui_fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/vorel_runtime_*.cpp)
file(GLOB runtime_ui_fuzz_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*.h)
rez_fuzz_target(NAME fuzz_runtime_ui LABEL ui
  HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_runtime_ui.cpp
  SOURCES ${runtime_ui_fuzz_sources} ${CMAKE_SOURCE_DIR}/launcher/launcher_theme.cpp
          ${CMAKE_SOURCE_DIR}/platform/pl_file.cpp ${CMAKE_SOURCE_DIR}/platform/pl_os.cpp
  DEPENDS ${runtime_ui_fuzz_headers}
  ARGS -max_len=2048)

# A player's walk through the in-game overlays: the window program on its own virtual X screen
# (Xvfb), driven by real X key input (xdotool) and the control port; skipped without them.
if(TARGET zorvan4 AND TARGET rez_standin_rom)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME ui_overlay_walk
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/walk/overlay_walk.py $<TARGET_FILE:zorvan4>
            ${REZ_STANDIN_ROM} ${CMAKE_BINARY_DIR}/overlay_walk)
  set_tests_properties(ui_overlay_walk PROPERTIES LABELS "ui;window" TIMEOUT 300 SKIP_RETURN_CODE 77)
  # What a person meets in the window: no sound said, the Controls page, a resting menu, the
  # F12 note and a minimised window.
  add_test(NAME ui_person_walk
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/walk/person_walk.py $<TARGET_FILE:zorvan4>
            ${REZ_STANDIN_ROM} ${CMAKE_BINARY_DIR}/person_walk)
  set_tests_properties(ui_person_walk PROPERTIES LABELS "ui;window" TIMEOUT 300 SKIP_RETURN_CODE 77)
  # Quick key presses and 5 ms clicks as X input, in the launcher (resting between them) and in
  # the game window.
  foreach(mode launcher game)
    add_test(NAME ui_quick_input_${mode}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/walk/quick_input_walk.py ${mode} $<TARGET_FILE:zorvan4>
              ${REZ_STANDIN_ROM} ${CMAKE_BINARY_DIR}/quick_input_${mode})
    set_tests_properties(ui_quick_input_${mode} PROPERTIES LABELS "ui;window" TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()
  add_dependencies(${target} zorvan4 rez_standin_rom)
endif()

# The rewind history on the real snapshot ring under AddressSanitizer and LeakSanitizer (tests
# named "asan.*"): the browser's sources and what they reach, built into a program of their own.
set(rewind_asan_sources
    ${CMAKE_SOURCE_DIR}/ui/rez_state_ui.cpp ${CMAKE_SOURCE_DIR}/platform/rbe_snap_ring.cpp
    ${CMAKE_SOURCE_DIR}/diagnostics/atomic_file.cpp
    ${CMAKE_SOURCE_DIR}/platform/pl_digest.cpp ${CMAKE_SOURCE_DIR}/platform/pl_file.cpp
    ${CMAKE_SOURCE_DIR}/platform/pl_os.cpp)
rez_check_sanitizer(REZ_HAVE_ASAN_UBSAN "-fsanitize=address,undefined")
if(REZ_HAVE_ASAN_UBSAN AND NOT REZ_SANITIZE AND NOT REZ_TSAN)
  add_executable(test_ui_rewind_asan ${CMAKE_CURRENT_LIST_DIR}/asan/state_ui_rewind_test.cpp)
  rez_sanitized_sources(TARGET test_ui_rewind_asan SANITIZER asan SOURCES ${rewind_asan_sources})
  target_include_directories(test_ui_rewind_asan PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(test_ui_rewind_asan PRIVATE SDL2::SDL2 GTest::gtest GTest::gtest_main Threads::Threads
                        ${CMAKE_DL_LIBS})
  gtest_discover_tests(test_ui_rewind_asan
    TEST_PREFIX asan.
    PROPERTIES LABELS "ui;asan" ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1")
  add_dependencies(${target} test_ui_rewind_asan)
else()
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/asan/state_ui_rewind_test.cpp)
endif()

# libFuzzer target over the save-state browser's slot files (state file and thumbnail file),
# run for a fixed time under the "fuzz" label.
find_package(SDL2 REQUIRED)
get_target_property(state_slots_sdl_includes SDL2::SDL2 INTERFACE_INCLUDE_DIRECTORIES)
set(state_slots_sdl_flags)
foreach(dir ${state_slots_sdl_includes})
  list(APPEND state_slots_sdl_flags -I${dir})
endforeach()
rez_fuzz_target(NAME fuzz_state_slots LABEL ui
  HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_state_slots.cpp
  SOURCES ${rewind_asan_sources}
  DEPENDS ${CMAKE_SOURCE_DIR}/ui/rez_state_ui.h ${CMAKE_SOURCE_DIR}/ui/rez_state_ui_internal.h
          ${CMAKE_SOURCE_DIR}/ui/rez_ui_host.h
  COMPILE_FLAGS ${state_slots_sdl_flags}
  LINK_FLAGS -lSDL2 -ldl
  ARGS -max_len=90000)
