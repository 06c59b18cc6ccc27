# rez_folder_library(NAME DIRS dir... DEPS target...)
# Makes the static library NAME from every .c/.cpp directly inside the given folders.
# Headers are included from the project root ("core/cpu6502.h").
# Dependencies that are not (yet) targets are skipped, so a folder can land before its neighbours.
function(rez_folder_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(dir ${ARG_DIRS})
    file(GLOB found CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  foreach(dep ${ARG_DEPS})
    if(TARGET ${dep})
      target_link_libraries(${name} PUBLIC ${dep})
    endif()
  endforeach()
  # Extra settings of a folder (packages it links, generated sources) live beside it.
  foreach(dir ${ARG_DIRS})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/library.cmake)
      include(${CMAKE_SOURCE_DIR}/${dir}/library.cmake)
    endif()
  endforeach()
endfunction()
