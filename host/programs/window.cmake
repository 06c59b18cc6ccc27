# The window program belongs to both program executables: window_install.cpp installs the
# window's calls into the start sequence before main runs.
foreach(program zorvan4 rez_interp)
  if(TARGET ${program})
    target_sources(${program} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/window_install.cpp)
  endif()
endforeach()
