# The launcher screens' services (file pickers, folder links, emoji display, cover artwork):
# tests without a window in tests/launcher/services (test_launcher_services, label "launcher"),
# and the fuzz target of the emoji display form (label "fuzz").
if(TARGET launcher_shell)
  file(GLOB services_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/services/*.cpp)
  if(services_sources)
    add_executable(test_launcher_services ${services_sources})
    target_include_directories(test_launcher_services PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
    target_compile_definitions(test_launcher_services PRIVATE REZ_PYTHON="${REZ_NETPEERS_PYTHON}")
    target_link_libraries(test_launcher_services PRIVATE launcher_shell launcher GTest::gtest
                          GTest::gtest_main Threads::Threads)
    gtest_discover_tests(test_launcher_services
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      PROPERTIES LABELS launcher
      DISCOVERY_TIMEOUT 60)
  endif()
endif()

# The emoji display form over random bytes (libFuzzer, ASan/UBSan), with the shell's emoji
# scanner, sprite cache and restore; Dear ImGui itself is linked uninstrumented.
if(TARGET launcher_shell)
  rez_fuzz_target(NAME fuzz_emoji_display LABEL launcher
    HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_emoji_display.cpp
    SOURCES ${CMAKE_SOURCE_DIR}/launcher/screens/widgets/emoji_display.cpp
            ${CMAKE_SOURCE_DIR}/launcher/shell/vorel_emoji.cpp
            ${CMAKE_SOURCE_DIR}/launcher/shell/vorel_emoji_freetype.cpp
            ${CMAKE_SOURCE_DIR}/launcher/shell/launcher_widgets.cpp
            ${CMAKE_SOURCE_DIR}/launcher/shell/launcher_fonts.cpp
            ${CMAKE_SOURCE_DIR}/launcher/shell/launcher_background.cpp
            ${CMAKE_SOURCE_DIR}/launcher/shell/launcher_gl.cpp
            ${CMAKE_SOURCE_DIR}/launcher/launcher_theme.cpp
            ${CMAKE_SOURCE_DIR}/launcher/launcher_text.cpp
            ${CMAKE_SOURCE_DIR}/platform/pl_os.cpp
            ${CMAKE_SOURCE_DIR}/platform/pl_file.cpp
    COMPILE_FLAGS -isystem /usr/include/SDL2 -isystem /usr/include/imgui -D_REENTRANT
    LINK_FLAGS -limgui -lstb -lSDL2 -lGL
    ARGS -max_len=512)
endif()

# The network settings reader over random files (libFuzzer, ASan/UBSan); label "fuzz".
rez_fuzz_target(NAME fuzz_network_settings LABEL launcher
  HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_network_settings.cpp
  SOURCES ${CMAKE_SOURCE_DIR}/launcher/screens/online/network_settings.cpp
          ${CMAKE_SOURCE_DIR}/launcher/launcher_text.cpp
          ${CMAKE_SOURCE_DIR}/platform/pl_file.cpp
          ${CMAKE_SOURCE_DIR}/platform/pl_os.cpp
  ARGS -max_len=2048)
