# Extra settings of test_runtime: each file in fuzz/ may add its own (the save-state harness).
file(GLOB runtime_test_parts ${CMAKE_CURRENT_LIST_DIR}/fuzz/*.cmake)
foreach(part ${runtime_test_parts})
  include(${part})
endforeach()
