# The board property test also runs as a program of its own with the board code built under
# AddressSanitizer, so any slot offset that leaves its buffer stops the test (a REZ_SANITIZE=ON
# build instruments everything and needs no extra program).
if(NOT REZ_SANITIZE AND NOT REZ_TSAN AND TARGET machine)
  rez_check_sanitizer(REZ_HAVE_ASAN "-fsanitize=address")
  if(REZ_HAVE_ASAN)
    set(asan_target test_hw_boards_asan)
    add_executable(${asan_target} ${CMAKE_CURRENT_LIST_DIR}/test_board_fuzz.cpp ${REZ_BOARD_SOURCES})
    target_include_directories(${asan_target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
    target_compile_options(${asan_target} PRIVATE -fsanitize=address -fno-omit-frame-pointer)
    target_link_options(${asan_target} PRIVATE -fsanitize=address)
    target_link_libraries(${asan_target} PRIVATE machine GTest::gtest GTest::gtest_main Threads::Threads)
    gtest_discover_tests(${asan_target}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      TEST_PREFIX asan.
      PROPERTIES LABELS "hw;asan" ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1"
      DISCOVERY_TIMEOUT 60)
  else()
    message(STATUS "AddressSanitizer not available: the board property test runs without it")
  endif()
endif()

# The picture units together with the runtime's background capture (the reference unit against
# the span renderer, capture included): a program of its own, because test_hw links the machine
# without the runtime.
if(TARGET test_runner_runtime)
  file(GLOB capture_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/capture/*.cpp)
  add_executable(test_hw_capture ${capture_sources})
  target_include_directories(test_hw_capture PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(test_hw_capture PRIVATE REZ_TESTROMS_DIR="${REZ_TESTROMS_DIR}"
                             REZ_FIXTURES_DIR="${CMAKE_BINARY_DIR}/fixtures")
  target_link_libraries(test_hw_capture PRIVATE test_runner_runtime GTest::gtest GTest::gtest_main
                        Threads::Threads)
  if(TARGET rez_fixtures)
    add_dependencies(test_hw_capture rez_fixtures)
  endif()
  gtest_discover_tests(test_hw_capture
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS hw
    DISCOVERY_TIMEOUT 60)
endif()
