# The online entry screens in a real window: a launcher test host linked with the real netplay
# host and lobby client, and the test that runs it against the test lobby server with two
# forked clients, or two test hosts side by side for a room's mods (labels "launcher" and
# "window"; without a display it skips).
if(TARGET launcher_shell AND TARGET netplay AND TARGET test_support)
  add_executable(launcher_testhost_online ${CMAKE_CURRENT_LIST_DIR}/online/launcher_testhost_online.cpp
                 ${CMAKE_CURRENT_SOURCE_DIR}/support/netpeer_http.cpp)
  target_include_directories(launcher_testhost_online PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}
                             ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(launcher_testhost_online PRIVATE launcher_shell launcher netplay)
  target_compile_definitions(launcher_testhost_online PRIVATE REZ_LAUNCHER_ASSETS_DIR="${REZ_LAUNCHER_ASSETS_DIR}")
  if(TARGET launcher_assets)
    add_dependencies(launcher_testhost_online launcher_assets)
  endif()
  add_executable(test_launcher_online ${CMAKE_CURRENT_LIST_DIR}/online/test_online_window.cpp)
  target_include_directories(test_launcher_online PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(test_launcher_online PRIVATE
    REZ_LAUNCHER_TESTHOST_ONLINE="$<TARGET_FILE:launcher_testhost_online>"
    REZ_KEYRING_SCRIPT="${CMAKE_SOURCE_DIR}/tests/net/auth_peer/keyring_session.sh")
  target_link_libraries(test_launcher_online PRIVATE launcher netplay test_support GTest::gtest GTest::gtest_main
                        Threads::Threads)
  add_dependencies(test_launcher_online launcher_testhost_online)
  add_test(NAME launcher_online_window COMMAND test_launcher_online --gtest_filter=-OnlineWindow.LobbyMods*
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(launcher_online_window PROPERTIES LABELS "launcher;window;net" TIMEOUT 1200 RUN_SERIAL TRUE
                       SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  # The room's mods between two launcher windows, each with the real mod runtime.
  add_test(NAME launcher_online_lobby_mods COMMAND test_launcher_online --gtest_filter=OnlineWindow.LobbyMods*
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(launcher_online_lobby_mods PROPERTIES LABELS "launcher;window;net;mods" TIMEOUT 400
                       RUN_SERIAL TRUE SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()
