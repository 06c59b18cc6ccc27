# The launcher model suite also runs under AddressSanitizer and UBSan: a program of its own
# built from the launcher's and the platform layer's sources with the sanitizers (a
# REZ_SANITIZE=ON build instruments everything and needs no extra program).
if(NOT REZ_SANITIZE AND NOT REZ_TSAN)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-fsanitize=address,undefined")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=address,undefined")
  check_cxx_source_compiles("int main() { return 0; }" REZ_HAVE_ASAN_UBSAN)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(REZ_HAVE_ASAN_UBSAN)
    file(GLOB launcher_asan_sources CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/launcher/*.cpp ${CMAKE_SOURCE_DIR}/launcher/binds/*.cpp
         ${CMAKE_SOURCE_DIR}/launcher/screens/*.cpp ${CMAKE_SOURCE_DIR}/platform/*.cpp)
    set(asan_target test_launcher_asan)
    add_executable(${asan_target} ${test_sources} ${launcher_asan_sources})
    target_include_directories(${asan_target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
    target_compile_options(${asan_target} PRIVATE -fsanitize=address,undefined
                           -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${asan_target} PRIVATE -fsanitize=address,undefined)
    find_package(SDL2 REQUIRED)
    target_link_libraries(${asan_target} PRIVATE SDL2::SDL2 GTest::gtest GTest::gtest_main
                          Threads::Threads)
    gtest_discover_tests(${asan_target}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      TEST_PREFIX asan.
      PROPERTIES LABELS "launcher;asan"
                 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
      DISCOVERY_TIMEOUT 60)
  else()
    message(STATUS "AddressSanitizer not available: the launcher's sanitized tests are not built")
  endif()
endif()
