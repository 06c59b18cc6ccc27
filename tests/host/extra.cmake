# zlib is the reference for the CRC-32 tests only; the terminal tests open pseudo-terminals.
find_package(ZLIB REQUIRED)
target_link_libraries(${target} PRIVATE ZLIB::ZLIB util)

# Tests that open a window (an OpenGL context under the virtual X server of scripts/test)
# are a program of their own, labelled "window"; without a display they skip.
file(GLOB host_window_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/window/*.cpp)
if(host_window_sources)
  add_executable(test_host_window ${host_window_sources})
  target_include_directories(test_host_window PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(test_host_window PRIVATE REZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             REZ_BINARY_DIR="${CMAKE_BINARY_DIR}" REZ_PYTHON="${REZ_NETPEERS_PYTHON}")
  target_link_libraries(test_host_window PRIVATE host GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(test_host_window
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    TEST_LIST host_window_tests
    DISCOVERY_TIMEOUT 60)
  # List-valued properties do not survive discovery: a script ctest reads after the discovered
  # list sets both labels, and the starts skip the launcher unless a test asks for it. The LAN
  # tests start two copies of the program each and run alone, as every such test does.
  set(host_window_script ${CMAKE_CURRENT_BINARY_DIR}/host_window_properties.cmake)
  file(WRITE ${host_window_script}
    "foreach(t IN LISTS host_window_tests)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"host;window\" ENVIRONMENT PELNOR_NO_LAUNCHER=1)\n"
    "  if(t MATCHES \"^(ModsScreen|LanMatch|LanFaults|LanRooms)\\\\.\")\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES RUN_SERIAL TRUE)\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${host_window_script})
endif()

# libFuzzer target over the settings reader, the shader preset parser and the binding texts,
# run for a fixed time under the "fuzz" label.
find_package(SDL2 REQUIRED)
if(TARGET SDL2::SDL2)
  get_target_property(sdl_includes SDL2::SDL2 INTERFACE_INCLUDE_DIRECTORIES)
  set(sdl_flags)
  foreach(dir ${sdl_includes})
    list(APPEND sdl_flags -I${dir})
  endforeach()
  rez_fuzz_target(NAME fuzz_window_texts LABEL host
    HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_window_texts.cpp
    SOURCES ${CMAKE_SOURCE_DIR}/host/window/rez_settings.cpp ${CMAKE_SOURCE_DIR}/host/window/rez_input.cpp
            ${CMAKE_SOURCE_DIR}/host/window/rez_shader.cpp ${CMAKE_SOURCE_DIR}/diagnostics/input_map.cpp
            ${CMAKE_SOURCE_DIR}/platform/pl_file.cpp ${CMAKE_SOURCE_DIR}/platform/pl_os.cpp
    DEPENDS ${CMAKE_SOURCE_DIR}/host/window/rez_settings.h ${CMAKE_SOURCE_DIR}/host/window/rez_input.h
            ${CMAKE_SOURCE_DIR}/host/window/rez_shader.h
    COMPILE_FLAGS ${sdl_flags}
    LINK_FLAGS -lSDL2 -ldl
    ARGS -max_len=4096)
endif()

# libFuzzer target over the input-script loader (the runtime's cheat parser with it).
rez_fuzz_runtime_sources(input_script_fuzz_sources)
list(APPEND input_script_fuzz_sources ${CMAKE_SOURCE_DIR}/host/rez_headless_output.cpp)
rez_fuzz_target(NAME fuzz_input_script LABEL host ON_DEMAND
  HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_input_script.cpp
  SOURCES ${input_script_fuzz_sources}
  SEED "mkdir -p '@CORPUS@' && printf '# pads\\n10 A+B\\n20 2:START\\n30 L1:=\\n40 X1: L R\\n50 POKE 0300 01\\n60 DISK_EJECT\\n' > '@CORPUS@/seed'"
  LINK_FLAGS -ldl -licuuc -licudata
  SECONDS 120
  ARGS -max_len=2048 -close_fd_mask=3
  TIMEOUT 1800)

# The program tests (program_*.cpp) run the built programs and the stand-in cartridge.
foreach(program rez_interp zorvan4 rez_standin_rom)
  if(TARGET ${program})
    add_dependencies(${target} ${program})
  endif()
endforeach()
