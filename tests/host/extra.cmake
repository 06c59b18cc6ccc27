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
                             REZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(test_host_window PRIVATE host GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(test_host_window
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS "host;window"
    DISCOVERY_TIMEOUT 60)
endif()
