# The terminal tests open pseudo-terminals.
if(NOT WIN32)
  target_link_libraries(${target} PRIVATE util)
endif()
