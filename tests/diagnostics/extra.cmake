# The replay writer's producer and writer thread share a lock-free ring, so its tests and
# the session's (whose jobs run on that thread) also run under ThreadSanitizer: a program
# of their own, built from those sources with
# -fsanitize=thread (a REZ_TSAN=ON build instruments everything and needs no extra program;
# an AddressSanitizer build cannot mix in a thread-sanitized one).
if(NOT REZ_TSAN AND NOT REZ_SANITIZE)
  rez_check_sanitizer(REZ_HAVE_TSAN "-fsanitize=thread")
  if(REZ_HAVE_TSAN)
    set(tsan_target test_diagnostics_tsan)
    add_executable(${tsan_target}
      ${CMAKE_CURRENT_LIST_DIR}/test_replay_writer.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test_session.cpp)
    rez_sanitized_sources(TARGET ${tsan_target} SANITIZER tsan SOURCES
      ${CMAKE_SOURCE_DIR}/diagnostics/replay_writer.cpp
      ${CMAKE_SOURCE_DIR}/diagnostics/session.cpp
      ${CMAKE_SOURCE_DIR}/diagnostics/session_log.cpp
      ${CMAKE_SOURCE_DIR}/diagnostics/session_report.cpp
      ${CMAKE_SOURCE_DIR}/platform/pl_digest.cpp
      ${CMAKE_SOURCE_DIR}/platform/pl_file.cpp
      ${CMAKE_SOURCE_DIR}/platform/pl_os.cpp
      ${CMAKE_SOURCE_DIR}/platform/pl_zip_write.cpp)
    target_include_directories(${tsan_target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(${tsan_target} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
    gtest_discover_tests(${tsan_target}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      TEST_PREFIX tsan.
      PROPERTIES LABELS "diagnostics;tsan" ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:exitcode=66"
      DISCOVERY_TIMEOUT 60)
  else()
    message(STATUS "ThreadSanitizer not available: the replay writer's TSan tests are not built")
  endif()
endif()

# The request reader of the control port over random lines (libFuzzer, ASan/UBSan); label "fuzz".
rez_fuzz_target(NAME fuzz_json_command LABEL diagnostics
  HARNESS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_json_command.cpp
  SOURCES ${CMAKE_SOURCE_DIR}/diagnostics/json_command.cpp
          ${CMAKE_SOURCE_DIR}/platform/pl_file.cpp
          ${CMAKE_SOURCE_DIR}/platform/pl_os.cpp
  ARGS -max_len=4096)
