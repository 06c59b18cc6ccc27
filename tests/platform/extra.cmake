# The terminal tests open pseudo-terminals.
if(NOT WIN32)
  target_link_libraries(${target} PRIVATE util)
endif()
# The child-process tests read their own command line back through CommandLineToArgvW.
if(WIN32)
  target_link_libraries(${target} PRIVATE shell32)
endif()
