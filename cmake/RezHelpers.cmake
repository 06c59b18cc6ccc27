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

# rez_find_clang_fuzzer()
# Sets REZ_CLANGXX and REZ_CLANG_FUZZER_WORKS (cached): whether clang++ can build libFuzzer
# targets with AddressSanitizer. Fuzz targets are compiled with clang++ whatever compiler
# builds the project, and are left out when it cannot.
function(rez_find_clang_fuzzer)
  find_program(REZ_CLANGXX NAMES clang++ clang++-14)
  if(REZ_CLANGXX AND NOT DEFINED REZ_CLANG_FUZZER_WORKS)
    set(probe ${CMAKE_BINARY_DIR}/fuzz_probe.cpp)
    file(WRITE ${probe} "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }\n")
    execute_process(COMMAND ${REZ_CLANGXX} -fsanitize=fuzzer,address ${probe} -o ${CMAKE_BINARY_DIR}/fuzz_probe
                    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
    if(probe_result EQUAL 0)
      set(REZ_CLANG_FUZZER_WORKS ON CACHE INTERNAL "clang++ builds libFuzzer targets")
    else()
      set(REZ_CLANG_FUZZER_WORKS OFF CACHE INTERNAL "clang++ builds libFuzzer targets")
    endif()
  endif()
endfunction()
