# The test programs of a Windows build (run under Wine). Included by tests/CMakeLists.txt when
# the target is Windows: it narrows the folder list and each folder's sources.
set(REZ_TEST_FOLDERS platform core hw diagnostics runtime mods)
set(REZ_TEST_EXTRA_LABELS windows)

# Test files that exercise POSIX-only behaviour (signals, fork, pseudo-terminals, file modes):
# the Windows side of the same calls has its own tests in <folder>/windows/.
set(REZ_WINDOWS_SKIP
  platform/pl_crash_test.cpp
  platform/pl_os_test.cpp
  platform/pl_process_test.cpp    # runs POSIX programs; windows/pl_process_win_test.cpp instead
  platform/pl_dialog_desktop_test.cpp  # stand-in shell scripts; windows/pl_dialog_win_test.cpp instead
  platform/test_pl_file.cpp
  platform/pl_utf8_test.cpp       # runs Python through popen
  platform/pl_secret_file_test.cpp  # makes FIFOs and symbolic links, forks
  core/test_cart_testroms.cpp     # runs the driver through fork and waitpid
  hw/test_apu_wav.cpp             # runs the driver through fork and waitpid
  runtime/test_session_log.cpp    # forks writers
  diagnostics/test_atomic_file.cpp     # makes symbolic links and FIFOs
  diagnostics/test_replay_writer.cpp   # makes symbolic links
  diagnostics/test_session.cpp         # makes symbolic links
  diagnostics/test_session_c.cpp       # makes symbolic links, forks
  mods/test_mod_catalog.cpp            # makes FIFOs, checks file modes
  mods/test_mod_manifest.cpp           # makes FIFOs
  mods/test_mod_mesen.cpp              # makes FIFOs
  mods/test_mod_owner_rom.cpp          # makes FIFOs
  mods/test_mod_paths.cpp              # makes symbolic links, checks file modes
  mods/test_mod_install.cpp            # makes FIFOs
  mods/test_mod_commit.cpp             # makes FIFOs
  mods/test_mod_state_file.cpp         # makes FIFOs
  mods/test_mod_transfer.cpp           # installs in a forked guest, makes symbolic links
  mods/test_mod_root_race.cpp          # forks copies of the program, inotify, mount namespaces
)

# Test files whose set-up calls setenv/unsetenv or names SIGPIPE: windows/posix_compat.h is
# included ahead of them.
set(REZ_WINDOWS_COMPAT
  runtime/test_dispatch.cpp
  runtime/test_replay.cpp
  diagnostics/test_json_command.cpp
  diagnostics/test_json_command_port.cpp
  diagnostics/test_line_server_peers.cpp
  diagnostics/test_line_server_socket.cpp
  net/test_rb_env.cpp
  platform/pl_env_test.cpp
)

# rez_windows_test_sources(folder var): drops the skipped files from the list in var and adds
# the folder's Windows-only tests (<folder>/windows/*.cpp).
function(rez_windows_test_sources folder var)
  set(kept)
  foreach(source ${${var}})
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${source})
    if(NOT rel IN_LIST REZ_WINDOWS_SKIP)
      list(APPEND kept ${source})
    endif()
    if(rel IN_LIST REZ_WINDOWS_COMPAT)
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS
                                  "-include;${CMAKE_CURRENT_SOURCE_DIR}/windows/posix_compat.h")
    endif()
  endforeach()
  file(GLOB windows_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/windows/*.cpp)
  list(APPEND kept ${windows_sources})
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# Single tests that need a POSIX shell or tools (per program, a GoogleTest negative filter).
set(REZ_WINDOWS_EXCLUDE_test_core
  "ProfileReport.HistogramFileAtExit")   # makes its folder with "mkdir -p" through system()
# Still failing under Wine (symbolic links, which Wine's file system does not give a Windows
# program, and path forms): to be ported.
set(REZ_WINDOWS_EXCLUDE_test_mods
  "Assets.LookupRules" "Catalog.RefusedInitialisations" "Commit.StatePathsMustNotBeLinks"
  "Commit.WalkLimitsAndLinks" "EndToEnd.InstallCommitReloadActivateApply"
  "Extract.NeverWritesThroughLinks" "HdSnapshot.DigestAndDescriptor" "HdSnapshot.DirectoryPathLength"
  "HdSnapshot.WalkLimits" "Install.LinkedPackagesFolder" "ZipNames.InsideTest")
set(REZ_WINDOWS_EXCLUDE_test_runtime
  "Replay.ReportWritesAnArchiveWhileRecording")

# The public test-ROM grids (GoogleTest filter patterns per program). The native run plays every
# case of them; under Wine the "windows" label plays one piece in REZ_WINDOWS_GRID_PIECES of each
# grid (GoogleTest's sharding deals the cases out in turn, so the piece holds a few ROMs of every
# area, the capture comparison included) and the rest carries the label "wine_grid", which
# scripts/test-windows-grid runs. Cases that another Windows test already plays under Wine run
# with "wine_grid" alone (REZ_WINDOWS_GRID_ONLY_<program>): windows.cross_build plays AccuracyCoin
# to its end in both builds and compares the totals.
set(REZ_WINDOWS_GRID_test_core "Roms/*")
set(REZ_WINDOWS_GRID_test_hw "Cpu/TestRom.*" "Picture/TestRom.*" "Roms/*")
set(REZ_WINDOWS_GRID_ONLY_test_hw "AccuracyCoin.*")
set(REZ_WINDOWS_GRID_test_hw_capture "Roms/*")
set(REZ_WINDOWS_GRID_PIECES 8 CACHE STRING "Pieces each public test-ROM grid is dealt into under Wine")

# Under Wine every process start is slow, so a test program runs whole, in REZ_WINDOWS_SHARDS
# pieces (GoogleTest's sharding), instead of once per test case: this replaces
# gtest_discover_tests for every test program of the folders above and of their extra.cmake.
set(REZ_WINDOWS_SHARDS 4 CACHE STRING "Pieces each Windows test program runs in under Wine")
function(gtest_discover_tests target)
  cmake_parse_arguments(ARG "" "WORKING_DIRECTORY;TEST_PREFIX;DISCOVERY_TIMEOUT" "PROPERTIES" ${ARGN})
  set(labels windows)
  set(env)
  set(key "")
  foreach(item ${ARG_PROPERTIES})
    if(item STREQUAL "LABELS" OR item STREQUAL "ENVIRONMENT")
      set(key ${item})
    elseif(key STREQUAL "LABELS")
      list(APPEND labels ${item})
    elseif(key STREQUAL "ENVIRONMENT")
      list(APPEND env ${item})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES labels)
  list(REMOVE_ITEM labels "")
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
  # The program's cases outside its grid, in REZ_WINDOWS_SHARDS pieces.
  set(excluded ${REZ_WINDOWS_EXCLUDE_${target}} ${REZ_WINDOWS_GRID_${target}}
      ${REZ_WINDOWS_GRID_ONLY_${target}})
  string(REPLACE ";" ":" excluded "${excluded}")
  math(EXPR last "${REZ_WINDOWS_SHARDS} - 1")
  foreach(shard RANGE ${last})
    set(name windows.${ARG_TEST_PREFIX}${target}.${shard})
    set(filter)
    if(excluded)
      set(filter --gtest_filter=-${excluded})
    endif()
    add_test(NAME ${name} COMMAND ${target} --gtest_brief=1 ${filter} WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 1200
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${REZ_WINDOWS_SHARDS};GTEST_SHARD_INDEX=${shard};${env}")
  endforeach()
  # Its grid: piece 0 with the "windows" label, the others with "wine_grid" instead.
  set(grid_labels ${labels})
  list(REMOVE_ITEM grid_labels windows)
  list(APPEND grid_labels wine_grid)
  if(REZ_WINDOWS_GRID_ONLY_${target})
    string(REPLACE ";" ":" only "${REZ_WINDOWS_GRID_ONLY_${target}}")
    set(name wine_grid.${ARG_TEST_PREFIX}${target}.alone)
    add_test(NAME ${name} COMMAND ${target} --gtest_brief=1 --gtest_filter=${only} WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
    set_tests_properties(${name} PROPERTIES LABELS "${grid_labels}" TIMEOUT 1200 ENVIRONMENT "${env}")
  endif()
  if(REZ_WINDOWS_GRID_${target})
    string(REPLACE ";" ":" grid "${REZ_WINDOWS_GRID_${target}}")
    set(filter --gtest_filter=${grid})
    if(REZ_WINDOWS_EXCLUDE_${target})
      string(REPLACE ";" ":" skipped "${REZ_WINDOWS_EXCLUDE_${target}}")
      set(filter ${filter}-${skipped})
    endif()
    math(EXPR last "${REZ_WINDOWS_GRID_PIECES} - 1")
    foreach(piece RANGE ${last})
      if(piece EQUAL 0)
        set(name windows.${ARG_TEST_PREFIX}${target}.grid0)
        set(piece_labels ${labels})
      else()
        set(name wine_grid.${ARG_TEST_PREFIX}${target}.grid${piece})
        set(piece_labels ${grid_labels})
      endif()
      add_test(NAME ${name} COMMAND ${target} --gtest_brief=1 ${filter} WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
      set_tests_properties(${name} PROPERTIES LABELS "${piece_labels}" TIMEOUT 1200
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${REZ_WINDOWS_GRID_PIECES};GTEST_SHARD_INDEX=${piece};${env}")
    endforeach()
  endif()
endfunction()

# The LAN beacon's tests (its table, its socket on 127.0.0.1, two listeners sharing a port) in
# a program of their own: the rest of the netplay tests run POSIX programs and namespaces.
add_executable(test_netplay_lan ${CMAKE_CURRENT_SOURCE_DIR}/netplay/vnet_lan_beacon_test.cpp)
target_include_directories(test_netplay_lan PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/netplay)
target_link_libraries(test_netplay_lan PRIVATE netplay GTest::gtest GTest::gtest_main Threads::Threads)
gtest_discover_tests(test_netplay_lan WORKING_DIRECTORY ${CMAKE_BINARY_DIR} PROPERTIES LABELS "netplay")

# The Windows build against the native build it was made with (the same rez_interp run by
# both on the same inputs): frame hashes, save states both ways, AccuracyCoin, bad input.
if(REZ_HOST_BUILD_DIR AND TARGET rez_interp AND REZ_WINE)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME windows.cross_build
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/cross_build_check.py
            ${REZ_HOST_BUILD_DIR}/host/programs/rez_interp $<TARGET_FILE:rez_interp>
            ${CMAKE_BINARY_DIR}/rez_wine ${REZ_TESTROMS_DIR} ${CMAKE_BINARY_DIR}/cross_build_check
            ${REZ_STANDIN_ROM})
  set_tests_properties(windows.cross_build PROPERTIES LABELS "windows;cross" TIMEOUT 1800)
endif()

# The window program under Wine on an X display (run the tests under xvfb-run): it presents the
# stand-in and answers control-port screenshots of the game picture and of the window.
if(TARGET zorvan4 AND TARGET rez_standin_rom AND REZ_WINE)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME windows.window_program
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/window_under_wine.py
            ${CMAKE_BINARY_DIR}/rez_wine $<TARGET_FILE:zorvan4> ${REZ_STANDIN_ROM}
            ${CMAKE_BINARY_DIR}/window_under_wine)
  set_tests_properties(windows.window_program PROPERTIES LABELS "windows;window" TIMEOUT 300 SKIP_RETURN_CODE 77)
  # The launcher with a typed emoji (32-bit characters, FreeType's colour glyph) and the
  # Windows file dialog seen open; one window at a time on the shared display.
  add_test(NAME windows.launcher_walk
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/launcher_walk_under_wine.py
            ${CMAKE_BINARY_DIR}/rez_wine $<TARGET_FILE:zorvan4> ${REZ_STANDIN_ROM}
            ${CMAKE_BINARY_DIR}/launcher_walk_under_wine)
  set_tests_properties(windows.launcher_walk PROPERTIES LABELS "windows;window" TIMEOUT 600
                       SKIP_RETURN_CODE 77 RESOURCE_LOCK wine_display)
  set_tests_properties(windows.window_program PROPERTIES RESOURCE_LOCK wine_display)
endif()
