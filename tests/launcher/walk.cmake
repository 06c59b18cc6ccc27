# The launcher walk: the real program (zorvan4) on the stand-in in a window of an X server of
# its own, driven by the UI scripts in walk/ and checked against the goldens in golden/walk
# (labels "launcher", "window" and "slow"; each test has the display to itself).
if(TARGET zorvan4 AND TARGET launcher_testhost)
  add_executable(test_launcher_walk ${CMAKE_CURRENT_LIST_DIR}/walk/test_launcher_walk.cpp)
  target_include_directories(test_launcher_walk PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(test_launcher_walk PRIVATE
    REZ_WALK_PROGRAM="$<TARGET_FILE:zorvan4>"
    REZ_WALK_STANDIN="${REZ_STANDIN_ROM}"
    REZ_WALK_SCRIPTS="${CMAKE_CURRENT_LIST_DIR}/walk"
    REZ_LAUNCHER_TESTHOST="$<TARGET_FILE:launcher_testhost>"
    REZ_LAUNCHER_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden/walk")
  target_link_libraries(test_launcher_walk PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  add_dependencies(test_launcher_walk zorvan4 launcher_testhost)
  if(TARGET rez_standin_rom)
    add_dependencies(test_launcher_walk rez_standin_rom)
  endif()
  gtest_discover_tests(test_launcher_walk
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    TEST_LIST launcher_walk_tests
    DISCOVERY_TIMEOUT 60)
  set(walk_script ${CMAKE_CURRENT_BINARY_DIR}/launcher_walk_properties.cmake)
  file(WRITE ${walk_script}
    "foreach(t IN LISTS launcher_walk_tests)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"launcher;window;slow\" TIMEOUT 600)\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${walk_script})
endif()

# The desktop's dialogs and fonts in the real program on an X server of the test's own:
# "Browse For ROM" through Debian's real zenity (the screen with the dialog kept as a picture,
# the path typed into it), and a Japanese file name and a player name with colour emoji.
if(TARGET zorvan4 AND NOT WIN32)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  foreach(mode dialog text)
    add_test(NAME launcher_desktop_${mode}_walk
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/walk/desktop_walk.py ${mode} $<TARGET_FILE:zorvan4>
              ${REZ_STANDIN_ROM} ${CMAKE_BINARY_DIR}/desktop_${mode}_walk)
    set_tests_properties(launcher_desktop_${mode}_walk PROPERTIES LABELS "launcher;window" TIMEOUT 300
                         SKIP_RETURN_CODE 77)
  endforeach()
endif()
