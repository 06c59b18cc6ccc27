# The peers' own tests are Python scripts driving them with independent clients; the
# namespace ones are labelled netns as well and skip (exit 77) where unshare -n is refused.
foreach(case lobby stun proxy natpmp igd binds)
  add_test(NAME netpeers_py_${case} COMMAND ${REZ_NETPEERS_PYTHON} -W ignore ${dir}/test_${case}.py)
  set_tests_properties(netpeers_py_${case} PROPERTIES LABELS netpeers TIMEOUT 120 SKIP_RETURN_CODE 77)
endforeach()
foreach(case netns netns_clients)
  add_test(NAME netpeers_py_${case} COMMAND ${REZ_NETPEERS_PYTHON} -W ignore ${dir}/test_${case}.py)
  set_tests_properties(netpeers_py_${case} PROPERTIES LABELS "netpeers;netns" TIMEOUT 120 SKIP_RETURN_CODE 77)
endforeach()

# The namespace cases of the C++ starter, in a program of their own so that they carry netns.
add_executable(test_netpeers_netns ${dir}/netns/netns_process_test.cpp)
target_include_directories(test_netpeers_netns PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_netpeers_netns PRIVATE test_runner_machine GTest::gtest GTest::gtest_main)
add_test(NAME netpeers_cpp_netns COMMAND test_netpeers_netns WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(netpeers_cpp_netns PROPERTIES LABELS "netpeers;netns" TIMEOUT 120
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
